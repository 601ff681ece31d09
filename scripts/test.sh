#!/usr/bin/env bash
# Builds Vitreon and its tests with both compilers and runs the tests under Wine: unit tests on the
# current display (a virtual desktop of its own when there is none) and end-to-end tests on
# displays of their own.
#
# The mingw-w64 build runs every test on two OpenGL drivers side by side in one ctest run: Wine's
# own WGL (over the display's GLX), and Mesa's Windows WGL, native in a prefix of its own (the
# tests named "mesa.*"; see tests/CMakeLists.txt). Mesa's driver is built from Debian's source by
# scripts/mesa-wgl.sh the first time, beside the program's own builds, and kept in build/mesa-wgl.
# At the same time the clang build runs its unit tests on Wine's driver with undefined behaviour
# trapped, and clang-tidy over src/; it leaves out the end-to-end tests, which judge the program
# from outside, the steady run, which measures the same frame step's memory, the reproducible-build
# and release-archive tests and the test of run.sh beside a user's own Wine prefix, which build
# with the mingw-w64 preset, the documents' link check, which reads the sources alone and so gives
# one verdict in either build, and the second driver's run, which exercises Mesa's code rather
# than more of the program's.
# Arguments go to both ctest runs; a selection that finds nothing in the clang build (-R e2e) is
# no failure there.
#
# Both test presets run a failed test once more: now and then, with some forty Wine processes
# starting at once, one of them ends before running any of its code (seen once here: no output at
# all, 0.01 s). A test that fails twice fails, and ctest's output shows every failed run; one
# that passed only on its second run is named above the closing line, so that a fault that
# fails one run in several still shows.
set -euo pipefail
# The tests copy, change and stop the prefixes they run in: only the project's own will do.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh" run test mesa
mkdir -p "$ROOT/build"
mesa_log="$ROOT/build/mesa-wgl.log"
# In a session of its own, so that ending it ends its compilers too.
setsid "$ROOT/scripts/mesa-wgl.sh" </dev/null >"$mesa_log" 2>&1 &
mesa_build=$!
trap 'kill -- -"$mesa_build" 2>/dev/null || true' EXIT

build_project tests
prepare_wine_session
trap 'kill -- -"$mesa_build" 2>/dev/null || true; stop_wine; stop_virtual_desktop' EXIT
build_clang

mesa_status=0
wait "$mesa_build" || mesa_status=$?
cat "$mesa_log"
[ "$mesa_status" -eq 0 ] || { echo "Mesa's Windows WGL could not be built" >&2; exit 1; }
start_mesa_wine

# Wine's desktop process inherits the standard error of whichever process starts it, and lasts as
# long as the desktop is in use: started from a test, it would hold that test's output open until
# the last test ended. It is started here instead, once for each prefix (each has its own
# wineserver and so its own desktop), and held until the session ends.
start_desktop_keeper() {
  WINEPREFIX="$1" wine "$BUILD_DIR/tests/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &
  local pid
  for _ in $(seq 100); do
    for pid in $(pgrep -f 'explorer.exe /desktop'); do
      grep -qzx "WINEPREFIX=$1" "/proc/$pid/environ" 2>/dev/null && return
    done
    sleep 0.1
  done
}
start_desktop_keeper "$WINEPREFIX"
start_desktop_keeper "$MESA_WINEPREFIX"

# The clang run leaves out what its test preset's filter names. A -E of the caller's would replace
# that filter, so the caller's pattern is joined to it instead.
clang_exclude='^(e2e|SteadyRun|build|release|scripts|docs|mesa)\.'
clang_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -E | --exclude-regex) clang_exclude+="|${args[i + 1]:-}"; i=$((i + 1)) ;;
    --exclude-regex=*) clang_exclude+="|${args[i]#*=}" ;;
    *) clang_args+=("${args[i]}") ;;
  esac
done
clang_args+=(-E "$clang_exclude")
[ $# -eq 0 ] || clang_args+=(--no-tests=ignore)
mingw_log="$ROOT/build/mingw/ctest.log"
clang_log="$ROOT/build/clang/ctest.log"

clang_status=0
ctest --preset clang -j "$(nproc)" "${clang_args[@]}" </dev/null >"$clang_log" 2>&1 &
clang_run=$!
trap 'kill "$clang_run" 2>/dev/null || true; stop_wine; stop_virtual_desktop' EXIT

mingw_status=0
echo "== mingw-w64 build, on Wine's WGL and (mesa.*) on Mesa's WGL"
ctest --preset mingw -j "$(nproc)" "$@" </dev/null 2>&1 | tee "$mingw_log" || mingw_status=$?

wait "$clang_run" || clang_status=$?
echo
echo "== clang build: unit tests with undefined behaviour trapped, and clang-tidy"
cat "$clang_log"

# The failed and total counts of ctest's "N% tests passed, F tests failed out of T" line.
read_counts() {
  sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1
}
# The tests that failed a run and then passed the one ctest gave them again: each line of ctest's
# names a test and how one run of it ended, and a test's last line is its verdict.
read_second_run_passes() {
  sed -n 's/.*Test *#[0-9]*: \([^ ]*\) [ .]*\(\*\*\*\)\{0,1\}\([A-Za-z]*\).*/\1 \3/p' "$1" |
    awk '$2 != "Passed" { failed[$1] = 1 } { last[$1] = $2 }
         END { for (name in last) if (last[name] == "Passed" && failed[name]) print name }' |
    sort
}
passed=0
failed=0
for run in "mingw-w64 $mingw_log" "clang $clang_log"; do
  second_runs=$(read_second_run_passes "${run#* }" | paste -sd ' ')
  [ -z "$second_runs" ] || echo "Passed only on a second run, in the ${run%% *} build: $second_runs"
done
for run in "$mingw_status $mingw_log" "$clang_status $clang_log"; do
  status=${run%% *}
  counts=$(read_counts "${run#* }")
  run_failed=0
  if [ -n "$counts" ]; then
    run_failed=${counts% *}
    passed=$((passed + ${counts#* } - run_failed))
  fi
  # A run that failed with no test counted as failed (one that could not be listed) still counts.
  [ "$status" -eq 0 ] || [ "$run_failed" -gt 0 ] || run_failed=1
  failed=$((failed + run_failed))
done

echo
echo "$passed passed, $failed failed"
[ "$mingw_status" -eq 0 ] && [ "$clang_status" -eq 0 ]
