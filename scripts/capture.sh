#!/usr/bin/env bash
# Usage: scripts/capture.sh
#
# Makes the README's pictures, docs/vitreon.png and docs/vitreon.gif, from a real run under Wine.
# The program runs on a virtual X display of its own, and real mouse input drags its window away
# from the screen's corner. The animation shows one quarter turn of the cube, so that it loops
# without a seam.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

"$ROOT/scripts/install-deps.sh" run
build_project
exe="$BUILD_DIR/vitreon.exe"
docs="$ROOT/docs"
frames=$(mktemp -d)

cleanup() {
  [ -z "${program:-}" ] || kill "$program" 2>/dev/null || true
  stop_wine
  stop_virtual_desktop
  rm -rf "$frames"
}
trap cleanup EXIT
start_virtual_desktop
start_wine

start_program "$exe"

# The window starts in the screen's corner; carry it by the cube to where desktop shows all
# round it, then take the pointer out of the way.
CROP=352 MARGIN=48
xdotool mousemove 128 128 mousedown 1
for step in $(seq 8); do
  sleep 0.03
  xdotool mousemove $((128 + MARGIN * step / 8)) $((128 + MARGIN * step / 8))
done
sleep 0.1
xdotool mouseup 1 mousemove 1200 1000
sleep 1

mkdir -p "$docs"
import -window root -crop "${CROP}x${CROP}+0+0" +repage "$docs/vitreon.png"

# Frames as fast as the screenshots come for 4.5 s, each shown until the next was taken.
QUARTER_TURN_MS=4500
start=$(date +%s%3N)
times=()
while :; do
  now=$(date +%s%3N)
  [ $((now - start)) -lt $QUARTER_TURN_MS ] || break
  import -window root -crop "${CROP}x${CROP}+0+0" +repage "$frames/$(printf %03d ${#times[@]}).png"
  times+=($((now - start)))
done
times+=("$QUARTER_TURN_MS")
args=()
for ((i = 0; i + 1 < ${#times[@]}; i++)); do
  # Delays in hundredths of a second, rounded from the start so they add up to the quarter turn.
  delay=$(( (times[i + 1] + 5) / 10 - (times[i] + 5) / 10 ))
  args+=(-delay "$delay" "$frames/$(printf %03d "$i").png")
done
convert -loop 0 "${args[@]}" -layers Optimize "$docs/vitreon.gif"

echo "Saved $docs/vitreon.png and $docs/vitreon.gif (${#times[@]} frames)."
