#!/usr/bin/env bash
# Builds Vitreon and its tests with both compilers and runs the tests under Wine: unit tests on the
# current display (a virtual desktop of its own when there is none) and end-to-end tests on
# displays of their own.
#
# The mingw-w64 build runs its unit and end-to-end tests on two OpenGL drivers side by side in one
# ctest run: Wine's own WGL (over the display's GLX), and Mesa's Windows WGL, native in a prefix of
# its own (the tests named "mesa.*"; see tests/CMakeLists.txt, which says what each leaves out).
# Mesa's driver is built from Debian's source by scripts/mesa-wgl.sh the first time, beside the
# program's own builds, and kept in build/mesa-wgl. The same ctest run runs those tests under
# Debian 13's Wine 10 too, on both drivers (the tests named "wine10.*" and "wine10.mesa.*"); the
# tests of the build, the release, the scripts and the documents run once, under Wine 8 or no
# Wine. Wine 10 runs in a sandbox around a Debian 13 root that scripts/wine10-root.sh makes in
# build/wine10/root the first time, also beside the builds. This script holds one session of that
# sandbox for the whole run (scripts/wine10.sh), and ends it, and every process in it, when it
# ends.
# At the same time the clang build runs its unit tests on Wine's driver with undefined behaviour
# trapped, and clang-tidy over src/; it leaves out the end-to-end tests, which judge the program
# from outside, the steady run, which measures the same frame step's memory, the reproducible-build
# and release-archive tests and the test of run.sh beside a user's own Wine prefix, which build
# with the mingw-w64 preset, the documents' link check, which reads the sources alone and so gives
# one verdict in either build, and the second driver's and the second Wine's runs, which exercise
# Mesa's and Wine's code rather than more of the program's (the clang build registers no Wine 10
# tests).
# Arguments go to both ctest runs; a selection that finds nothing in the clang build (-R e2e) is
# no failure there.
#
# Both test presets run a failed test once more: now and then, with some forty Wine processes
# starting at once, one of them ends before running any of its code (seen once here: no output at
# all, 0.01 s). A test that fails twice fails, and ctest's output shows every failed run; one
# that passed only on its second run is named above the closing line, so that a fault that
# fails one run in several still shows.
# Under Wine 10 the end-to-end harness takes a screenshot again when the cube's inside was caught
# half-updated by Wine's presentation (tests/CMakeLists.txt). ctest prints no passing test's
# output, so each retake's line also goes to a file in build/wine10, which the sandbox can write,
# and those lines are listed above the closing line too.
set -euo pipefail
# The tests copy, change and stop the prefixes they run in: only the project's own will do.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh" run test mesa wine10
mkdir -p "$ROOT/build/wine10"
mesa_log="$ROOT/build/mesa-wgl.log"
root_log="$ROOT/build/wine10/root.log"
# Each in a session of its own, so that ending it ends its compilers or its installs too.
setsid "$ROOT/scripts/mesa-wgl.sh" </dev/null >"$mesa_log" 2>&1 &
mesa_build=$!
setsid "$ROOT/scripts/wine10-root.sh" </dev/null >"$root_log" 2>&1 &
root_build=$!
wine10_session=""
wine_prepared=""
# Ends whatever this script started that still runs. Ending the Wine 10 session's bubblewrap ends
# every process in its sandbox, and with them its mounts, displays and locks.
stop_all() {
  kill -- -"$mesa_build" -"$root_build" 2>/dev/null || true
  if [ -n "$wine10_session" ]; then
    kill "$wine10_session" 2>/dev/null || true
    wait "$wine10_session" 2>/dev/null || true
  fi
  [ -z "$wine_prepared" ] || { stop_wine; stop_virtual_desktop; }
}
trap stop_all EXIT

build_project tests
prepare_wine_session
wine_prepared=1
trap stop_all EXIT  # in place of prepare_wine_session's own
build_clang

mesa_status=0
wait "$mesa_build" || mesa_status=$?
cat "$mesa_log"
[ "$mesa_status" -eq 0 ] || { echo "Mesa's Windows WGL could not be built" >&2; exit 1; }
start_mesa_wine

root_status=0
wait "$root_build" || root_status=$?
cat "$root_log"
[ "$root_status" -eq 0 ] || { echo "The Debian 13 root with Wine 10 could not be made" >&2; exit 1; }
session_log="$ROOT/build/wine10/session.log"
"$ROOT/scripts/wine10.sh" session </dev/null >"$session_log" 2>&1 &
wine10_session=$!

start_desktop_keeper "$WINEPREFIX"
start_desktop_keeper "$MESA_WINEPREFIX"
"$ROOT/scripts/wine10.sh" wait "$wine10_session" || { cat "$session_log"; exit 1; }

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
export VITREON_RETAKE_LOG="$ROOT/build/wine10/retakes.log"
: >"$VITREON_RETAKE_LOG"

clang_status=0
ctest --preset clang -j "$(nproc)" "${clang_args[@]}" </dev/null >"$clang_log" 2>&1 &
clang_run=$!
trap 'kill "$clang_run" 2>/dev/null || true; stop_all' EXIT

mingw_status=0
echo "== mingw-w64 build, on Wine 8 and (wine10.*) Wine 10, each on Wine's WGL and (mesa.*) Mesa's"
ctest --preset mingw -j "$(nproc)" "$@" </dev/null 2>&1 | tee "$mingw_log" || mingw_status=$?

wait "$clang_run" || clang_status=$?
echo
echo "== clang build: unit tests with undefined behaviour trapped, and clang-tidy"
cat "$clang_log"

# The Wine 10 session ends here, before the count: anything it left behind fails the run.
kill "$wine10_session" 2>/dev/null || true
wait "$wine10_session" 2>/dev/null || true
wine10_session=""
ended_status=0
"$ROOT/scripts/wine10.sh" ended || ended_status=1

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
cat "$VITREON_RETAKE_LOG"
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

failed=$((failed + ended_status))

echo
echo "$passed passed, $failed failed"
[ "$mingw_status" -eq 0 ] && [ "$clang_status" -eq 0 ] && [ "$ended_status" -eq 0 ]
