#!/usr/bin/env python3
"""Draws the house of src/: its rooms (the folders, and main.cpp), one floor above another, and
the includes between them as arrows, with Graphviz. Each room is drawn on the floor the layout
below gives it; an arrow that runs back up a floor, and a circle of files that include each
other, are drawn in red and listed under the picture.

    tools/house.py [--revision REV] OUTPUT.png      (./dev house runs it)
    tools/house.py --check                          (the suite runs it: no drawing; fails on
                                                     an arrow back up a floor or a circle)

Without --revision the working tree is read; with it, that commit (the includes as they were).
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# From the ground up: a room uses only rooms on the floors below it.
FLOORS = [
    ["core", "desktop"],
    ["system"],
    ["ui"],
    ["app"],
    ["main.cpp"],
]
SOURCE = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def files(root, revision):
    """Every file under src/ with its text (None for a picture or other binary)."""
    if revision:
        names = subprocess.run(["git", "-C", root, "ls-tree", "-r", "--name-only", revision, "src/"],
                               check=True, capture_output=True, text=True).stdout.split()
        for name in names:
            blob = subprocess.run(["git", "-C", root, "show", f"{revision}:{name}"],
                                  check=True, capture_output=True).stdout
            yield name[len("src/"):], blob.decode("utf-8", "replace")
    else:
        base = os.path.join(root, "src")
        for folder, _, entries in os.walk(base):
            for entry in entries:
                path = os.path.join(folder, entry)
                with open(path, "rb") as f:
                    yield os.path.relpath(path, base), f.read().decode("utf-8", "replace")


def room_of(path):
    return path.split("/", 1)[0]


def circles(edges):
    """The strongly connected sets of more than one file (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in list(edges):
        if v not in index:
            visit(v)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--revision")
    parser.add_argument("--title")
    args = parser.parse_args()
    if not args.check and not args.output:
        parser.error("the picture's file name is missing")
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                          capture_output=True, text=True).stdout.strip()

    texts = dict(files(root, args.revision))
    lines = collections.Counter()
    counts = collections.defaultdict(collections.Counter)
    folders = collections.defaultdict(set)
    edges = collections.defaultdict(set)  # file -> files it includes
    for path, text in texts.items():
        room = room_of(path)
        kind = "interface files" if path.endswith(".ui") else \
            "pictures" if path.endswith(".svg") else \
            "source files" if path.endswith(SOURCE) else None
        if kind is None:
            continue
        counts[room][kind] += 1
        if "/" in path[len(room) + 1:]:
            folders[room].add(path[len(room) + 1:].rsplit("/", 1)[0] + "/")
        if kind == "source files":
            lines[room] += text.count("\n")
            for included in INCLUDE.findall(text):
                if included in texts:
                    edges[path].add(included)

    floor = {room: level for level, rooms in enumerate(FLOORS) for room in rooms}
    rooms = sorted(counts, key=lambda r: (floor.get(r, len(FLOORS)), r))
    arrows = collections.Counter()
    for source, targets in edges.items():
        for target in targets:
            if room_of(source) != room_of(target):
                arrows[(room_of(source), room_of(target))] += 1
    # A .cpp and its .h are one room of their own in the count of circles.
    def unit(path):
        return path.rsplit(".", 1)[0]
    unit_edges = collections.defaultdict(set)
    for source, targets in edges.items():
        for target in targets:
            if unit(source) != unit(target):
                unit_edges[unit(source)].add(unit(target))
    loops = circles(unit_edges)
    upward = sorted(pair for pair in arrows
                    if floor.get(pair[0], -1) < floor.get(pair[1], -1))

    out = ['digraph house {', 'rankdir=TB; newrank=true; nodesep=0.35; ranksep=0.55;',
           'node [shape=box style="rounded,filled" fillcolor="#dce6f2" color="#5a6b80" '
           'fontname="DejaVu Sans" fontsize=11];',
           'edge [color="#5a6b80" fontname="DejaVu Sans" fontsize=9 arrowsize=0.7];']
    title = args.title or (f"src/ at {args.revision}" if args.revision else "src/")
    looped = {room_of(f) for loop in loops for f in loop}
    for room in rooms:
        what = ", ".join(f"{n} {kind if n > 1 else kind[:-1]}"
                         for kind, n in sorted(counts[room].items()))
        inside = " ".join(sorted(folders[room]))
        label = f"<<b>{room}{'' if room.endswith('.cpp') else '/'}</b>"
        label += f"<br/>{lines[room]} lines; {what}"
        if inside:
            label += f"<br/>{inside}"
        label += ">"
        colour = ' color="#c0392b" penwidth=2' if room in looped else ""
        out.append(f'"{room}" [label={label}{colour}];')
    for level in range(len(FLOORS) + 1):
        same = [r for r in rooms if floor.get(r, len(FLOORS)) == level]
        if same:
            out.append("{rank=same; " + " ".join(f'"{r}";' for r in same) + "}")
    # Floors are drawn from the top down: main.cpp first, the ground last.
    for level in range(len(FLOORS) - 1, 0, -1):
        upper = [r for r in rooms if floor.get(r) == level]
        lower = [r for r in rooms if floor.get(r) == level - 1]
        if upper and lower:
            out.append(f'"{upper[0]}" -> "{lower[0]}" [style=invis weight=0];')
    for (source, target), n in sorted(arrows.items()):
        up = (source, target) in upward
        style = ' color="#c0392b" penwidth=2 constraint=false' if up else ""
        out.append(f'"{source}" -> "{target}" [label="{n}"{style}];')
    notes = [f"{len(rooms)} rooms on {len({floor.get(r, len(FLOORS)) for r in rooms})} floors, "
             f"{len(arrows)} arrows (the number: includes)",
             "arrows back up a floor: " + (", ".join(f"{a} -> {b}" for a, b in upward) or "none"),
             "circles of files: " + ("; ".join(" <-> ".join(loop) for loop in loops) or "none")]
    out.append('labelloc=b; labeljust=l; fontname="DejaVu Sans"; fontsize=12; label="'
               + "\\l".join([title] + notes) + '\\l";')
    out.append("}")
    if args.check:
        print("\n".join(notes))
        # A room that no floor names has no place in the house yet: it is reported too.
        unplaced = [r for r in rooms if r not in floor]
        if unplaced:
            print("rooms on no floor: " + ", ".join(unplaced))
        sys.exit(1 if upward or loops or unplaced else 0)
    subprocess.run(["dot", "-Tpng", "-Gdpi=96", "-o", args.output], input="\n".join(out),
                   text=True, check=True)
    print("\n".join(notes))


if __name__ == "__main__":
    main()
