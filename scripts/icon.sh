#!/usr/bin/env bash
# Usage: scripts/icon.sh
#
# Makes the exe's file icon, src/app/vitreon.ico, from a real frame of the program under Wine.
# The build only embeds the icon that this script made, so run it by hand when the picture
# changes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

"$ROOT/scripts/install-deps.sh" run
build_project
exe="$BUILD_DIR/vitreon.exe"
icon="$ROOT/src/app/vitreon.ico"
work=$(mktemp -d)
KEY='#00ff00'

cleanup() {
  [ -z "${program:-}" ] || kill "$program" 2>/dev/null || true
  stop_wine
  stop_virtual_desktop
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_desktop
convert -size 1280x1024 "xc:$KEY" "$work/key.png"
# display exits 1 even when it painted the root window.
timeout 10 display -window root "$work/key.png" >/dev/null 2>&1 || true
start_wine

start_program "$exe"
sleep 1

# The angle follows the machine's uptime, so the frame's view is whatever it is when taken. Over
# one quarter turn (4.5 s), keep the frame where the cube stands widest: seen along a diagonal,
# two faces alike, rather than one face flat on.
best="" best_width=0
for i in $(seq -w 0 44); do
  import -window root -crop 256x256+0+0 +repage "$work/$i.png"
  width=$(convert "$work/$i.png" -transparent "$KEY" -trim -format '%w' info:)
  if [ "$width" -gt "$best_width" ]; then best="$work/$i.png" best_width=$width; fi
  sleep 0.1
done
corner=$(convert "$best" -format '%[hex:p{0,0}]' info:)
[ "$corner" = "00FF00" ] ||
  { echo "the desktop does not show through the window's corner" >&2; exit 1; }

# The window stands in the screen's corner. The cube, cut out and centred on the frame's square
# at its own size, becomes the icon's sizes; no PNG dates, so the same frame makes the same file.
convert "$best" -transparent "$KEY" -trim +repage -background none -gravity center \
  -extent 256x256 -strip -define png:exclude-chunks=date,time \
  -define icon:auto-resize=256,48,32,16 "$icon"
echo "Saved $icon from a frame of the running program."
