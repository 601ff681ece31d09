#!/usr/bin/env bash
# Builds Vitreon and runs it under Wine. On a display (DISPLAY set) it runs until you press Esc.
# Without one it runs for a few seconds on a virtual desktop of its own and saves a screenshot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh" run
build_project
exe="$BUILD_DIR/vitreon.exe"

if [ -n "${DISPLAY:-}" ]; then
  start_wine
  echo "Vitreon is on $DISPLAY: drag the cube with the mouse, press Esc to close it."
  status=0
  wine "$exe" || status=$?
  stop_wine
  exit $status
fi

cleanup() { stop_wine; stop_virtual_desktop; }
trap cleanup EXIT
start_virtual_desktop
start_wine
wine "$exe" </dev/null >/dev/null 2>&1 &
program=$!
sleep "${VITREON_RUN_SECONDS:-4}"
shot="$ROOT/build/screenshot.png"
import -window root -crop 512x512+0+0 "$shot"
title=$(xdotool search --class vitreon.exe getwindowname %@ 2>/dev/null | grep FPS |
  head -n 1 || true)
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "Vitreon ran on a virtual desktop (${title:-no frame-rate text yet})."
echo "Screenshot of the top-left of that desktop: $shot"
