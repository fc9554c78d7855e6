#!/usr/bin/env bash
# `cmake --install` into a temporary prefix lays out the program, its menu entry, its icon in the
# hicolor theme and its autostart entry, and writes nothing outside the prefix; both entries pass
# desktop-file-validate.   usage: install_layout.sh CMAKE BUILD_DIR CONFIGURED_PREFIX
set -euo pipefail
cmake=$1 build=$2 configured=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lifi-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Staged under DESTDIR, so that a destination that ignores the prefix shows up beside it instead
# of landing in the real file system.
root=$tmp/root
prefix=$root/prefix
DESTDIR=$root "$cmake" --install "$build" --prefix /prefix >/dev/null

autostart=$prefix/etc/xdg/autostart/lifi-menu.desktop
# A /usr build keeps it in /etc, as the package does.
[ "$configured" = /usr ] && autostart=$root/etc/xdg/autostart/lifi-menu.desktop

status=0
for file in "$prefix/bin/lifi-menu" "$prefix/share/applications/org.lifi_menu.LiFiMenu.desktop" \
            "$prefix/share/icons/hicolor/scalable/apps/lifi-menu.svg" "$autostart"; do
  [ -f "$file" ] || { echo "missing: ${file#"$root"}"; status=1; }
done
[ -x "$prefix/bin/lifi-menu" ] || { echo "bin/lifi-menu is not executable"; status=1; }
outside=$(cd "$root" && find . -path ./prefix -prune -o -type f -print)
if [ "$configured" != /usr ] && [ -n "$outside" ]; then
  echo "written outside the prefix:"; echo "$outside"; status=1
fi
grep -qs '<svg' "$prefix/share/icons/hicolor/scalable/apps/lifi-menu.svg" || { echo "icon is not SVG"; status=1; }
grep -qsx 'Icon=lifi-menu' "$prefix/share/applications/org.lifi_menu.LiFiMenu.desktop" || { echo "menu entry names another icon"; status=1; }
grep -qsx 'Exec=lifi-menu' "$autostart" || { echo "autostart entry starts something else"; status=1; }

for entry in "$prefix/share/applications/org.lifi_menu.LiFiMenu.desktop" "$autostart"; do
  [ -f "$entry" ] || continue
  # Hints are advice; errors and warnings fail.
  out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; status=1; continue; }
  if grep -qv '^[^:]*: hint:' <<<"$out" && [ -n "$out" ]; then echo "$out"; status=1; fi
done
[ $status -eq 0 ] && echo "install layout OK"
exit $status
