#!/usr/bin/env bash
# Usage: scripts/run.sh
#
# Builds vitreon.exe and runs it under Wine, in the project's own Wine prefix (build/wineprefix).
# With DISPLAY set, the program runs on that display until you press Esc in its window.
# Without DISPLAY, it runs for a few seconds on a virtual X display of its own, and the script
# saves a screenshot to build/screenshot.png.
# The script exits with 1 when the program crashes or ends before its window shows a frame rate.
# Wine's output goes to build/run.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

"$ROOT/scripts/install-deps.sh" run
build_project
exe="$BUILD_DIR/vitreon.exe"
# What Wine says while the program runs: the line of a crash comes from Wine itself, whatever
# WINEDEBUG says.
log="$ROOT/build/run.log"
title=""

program=""

# Starts the program in the background, its pid in $program. A command started so ignores the
# terminal's Ctrl+C: the script's exit ends it.
start() {
  wine "$exe" </dev/null >/dev/null 2>"$log" &
  program=$!
}

end_program() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
}

# Keeps the latest frame-rate text of the program's window in $title, once it shows one.
look() {
  local now
  now=$(xdotool search --class vitreon.exe getwindowname %@ 2>/dev/null | grep FPS |
    head -n 1 || true)
  [ -z "$now" ] || title=$now
}

# Says so and exits with 1 when Wine reported an unhandled exception.
tell_unhandled() {
  local line
  line=$(grep -m 1 Unhandled "$log" || true)
  if [ -n "$line" ]; then
    echo "Vitreon crashed. Wine said: $line" >&2
    exit 1
  fi
}

# For a program that has ended, with the exit code $1: says so and exits with 1 when it crashed
# or had not shown a frame rate.
tell_ended() {
  tell_unhandled
  if [ -z "$title" ]; then
    echo "Vitreon ended with exit code $1 before its window showed a frame rate" \
         "(what Wine said is in $log)." >&2
    exit 1
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  trap 'end_program; stop_wine' EXIT
  start_wine
  echo "Vitreon is on $DISPLAY: drag the cube with the mouse, press Esc to close it."
  start
  while still_running "$program"; do
    look
    sleep 0.2
  done
  status=0
  wait "$program" || status=$?
  program=""
  tell_ended "$status"
  [ "$status" -eq 0 ] || echo "Vitreon ended with exit code $status." >&2
  exit $status
fi

cleanup() { end_program; stop_wine; stop_virtual_desktop; }
trap cleanup EXIT
start_virtual_desktop
start_wine
start
# The frame-rate text shows after the first second; a busy machine may take longer for it.
seconds=${VITREON_RUN_SECONDS:-4}
started=$SECONDS
while still_running "$program"; do
  look
  elapsed=$((SECONDS - started))
  if { [ -n "$title" ] && [ "$elapsed" -ge "$seconds" ]; } || [ "$elapsed" -ge 30 ]; then
    break
  fi
  sleep 0.1
done
shot="$ROOT/build/screenshot.png"
if still_running "$program"; then
  import -window root -crop 512x512+0+0 "$shot"
  end_program
  wait "$program" 2>/dev/null || true
  program=""
  tell_unhandled
  if [ -z "$title" ]; then
    echo "Vitreon's window showed no frame rate within 30 s (what Wine said is in $log)." >&2
    exit 1
  fi
else
  status=0
  wait "$program" || status=$?
  program=""
  tell_ended "$status"
  echo "Vitreon ended by itself with exit code $status after it showed $title." >&2
  exit 1
fi
echo "Vitreon ran on a virtual desktop ($title)."
echo "Screenshot of the top-left of that desktop: $shot"
