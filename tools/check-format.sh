#!/bin/sh
# Fails, naming the files, when a C++ source of the repository is not laid out as its
# .clang-format says. `./dev format` lays them out.
cd "$(dirname "$0")/.." || exit 2
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed (./dev test installs it)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find src tests bench fuzz tools -name '*.cpp' -o -name '*.h')
fi
bad=""
for f in $files; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not laid out as .clang-format says:"
  for f in $bad; do echo "  $f"; done
  echo "run: ./dev format"
  exit 1
fi
echo "every C++ source is laid out as .clang-format says"
