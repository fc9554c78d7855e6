#!/usr/bin/env bash
# `cmake --install` into a temporary prefix lays out the program and the simulated adapter, the
# menu entry and the software-centre metadata under the application's id, the icon in the
# hicolor theme, the autostart entry, the manual pages and the package's documents, and writes
# nothing outside the prefix. Both desktop entries pass desktop-file-validate, the metainfo
# appstreamcli (when installed), the manual pages man's warnings, and the release notes and the
# Debian changelog name the version being built.
#   usage: install_layout.sh CMAKE BUILD_DIR CONFIGURED_PREFIX
set -euo pipefail
cmake=$1 build=$2 configured=$3
app_id=org.lifi_menu.LiFiMenu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lifi-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Staged under DESTDIR, so that a destination that ignores the prefix shows up beside it instead
# of landing in the real file system.
root=$tmp/root
prefix=$root/prefix
DESTDIR=$root "$cmake" --install "$build" --prefix /prefix >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

status=0
fail() { printf '%s\n' "$@"; status=1; }

autostart=$prefix/etc/xdg/autostart/lifi-menu.desktop
# A /usr build keeps it in /etc, as the package does.
[ "$configured" = /usr ] && autostart=$root/etc/xdg/autostart/lifi-menu.desktop
menu=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
icons=$prefix/share/icons/hicolor/scalable/apps
man1=$prefix/share/man/man1
doc=$prefix/share/doc/lifi-menu
sim=$prefix/libexec/lifi-menu/beamctl-sim

for file in "$prefix/bin/lifi-menu" "$sim" "$menu" "$metainfo" "$icons/lifi-menu.svg" "$autostart" \
            "$man1/lifi-menu.1.gz" "$man1/beamctl-sim.1.gz" "$doc/copyright" "$doc/changelog.gz"; do
  [ -f "$file" ] || fail "missing: ${file#"$root"}"
done
# The link's pictures that notifications name, under the program's own names.
for icon in offline acquiring no-adapter signal-none signal-weak signal-ok signal-good \
            signal-excellent; do
  [ -f "$prefix/share/icons/hicolor/scalable/status/lifi-menu-$icon.svg" ] ||
    fail "missing: the status icon lifi-menu-$icon"
done
for exe in "$prefix/bin/lifi-menu" "$sim"; do
  [ -x "$exe" ] || fail "${exe#"$prefix/"} is not executable"
done
outside=$(cd "$root" && find . -path ./prefix -prune -o -type f -print)
if [ "$configured" != /usr ] && [ -n "$outside" ]; then
  fail "written outside the prefix:" "$outside"
fi

# Desktop entries: valid, starting the installed program, showing an installed icon.
grep -qs '<svg' "$icons/lifi-menu.svg" || fail "icon is not SVG"
grep -qsx 'Exec=lifi-menu' "$autostart" || fail "autostart entry starts something else"
for entry in "$menu" "$autostart"; do
  [ -f "$entry" ] || continue
  # Hints are advice; errors and warnings fail.
  out=$(desktop-file-validate "$entry" 2>&1) || { fail "$out"; continue; }
  if grep -qv '^[^:]*: hint:' <<<"$out" && [ -n "$out" ]; then fail "$out"; fi
  exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$prefix/bin/$exec_cmd" ] || fail "${entry#"$root"} starts $exec_cmd, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$icons/$icon.svg" ] || fail "${entry#"$root"} shows icon '$icon', which is not installed"
done

# Software-centre metadata: valid, pointing at what is installed, its newest release the one
# being built.
if [ -f "$metainfo" ]; then
  if command -v appstreamcli >/dev/null; then
    # --no-net: the screenshot's address is the project's site, not this machine's business.
    out=$(appstreamcli validate --strict --no-net "$metainfo" 2>&1) || fail "$out"
  else
    echo "appstreamcli not installed: the metainfo is not validated"
  fi
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
  [ -f "$prefix/share/applications/$launchable" ] ||
    fail "the metainfo launches '$launchable', which is not installed"
  binary=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")
  [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides '$binary', which is not installed"
  newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2) || true
  [ "$newest" = "$version" ] || fail "the metainfo's newest release is '$newest', the build is $version"
fi

# Manual pages: they render without a warning, with the usual sections; every option and
# variable that beamctl-sim --help names is in its page.
render() { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1"; }
for page in "$man1/lifi-menu.1.gz" "$man1/beamctl-sim.1.gz"; do
  [ -f "$page" ] || continue
  name=${page##*/}
  warnings=$(render "$page" 2>&1 >/dev/null) || fail "$name does not render"
  [ -z "$warnings" ] || fail "$name: $warnings"
  text=$(render "$page" 2>/dev/null) || true
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS"; do
    grep -qx "$section" <<<"$text" || fail "$name has no $section section"
  done
done
if [ -x "$sim" ] && [ -f "$man1/beamctl-sim.1.gz" ]; then
  text=$(render "$man1/beamctl-sim.1.gz" 2>/dev/null) || true
  for word in $("$sim" --help | grep -oE -- '--[a-z-]+|BEAMCTL_SIM_[A-Z_]+' | sort -u); do
    grep -qwF -- "$word" <<<"$text" || fail "beamctl-sim(1) does not document $word"
  done
fi

# Package documents: the Debian changelog's newest entry is this version; the copyright file
# states the licence of the repository's LICENSE.
if [ -f "$doc/changelog.gz" ] && command -v dpkg-parsechangelog >/dev/null; then
  entry=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) || true
  [ "$entry" = "$version" ] || fail "the Debian changelog's newest entry is '$entry', the build is $version"
fi
words() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
licence=$(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | words) || true
# The text of the stand-alone "License: Expat" paragraph, without its indent and " ." lines.
stated=$(awk '/^License: Expat$/ { text = ""; inside = 1; next }
              inside && /^ / { text = text $0 "\n"; next }
              { inside = 0 }
              END { printf "%s", text }' "$doc/copyright" 2>/dev/null | sed 's/^ \.$//' | words) || true
[ -n "$licence" ] && [ "$licence" = "$stated" ] || fail "the copyright file does not state LICENSE's terms"

[ $status -eq 0 ] && echo "install layout OK"
exit $status
