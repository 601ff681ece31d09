#!/usr/bin/env bash
# Builds Vitreon and its tests with both compilers and runs every test, as an ordinary user: root
# only installs missing packages, through sudo. What runs where, and why, is in docs/testing.md.
#
#   test.sh [--without-wine10] [CTEST ARGUMENTS...]     (test.sh --help says more)
#
# Three ctest runs go side by side: the mingw-w64 build's tests under the host's Wine 8 and the
# runs of no Wine, its Wine 10 tests (label wine10) in the sandbox of scripts/wine10.sh, and the
# clang build's. Mesa's Windows WGL (scripts/mesa-wgl.sh) and the Debian 13 root with Wine 10
# (scripts/wine10-root.sh) are made beside the builds the first time. The Wine 8 run starts once
# Mesa's driver is there and never waits for the root; the Wine 10 run starts once the root is
# made and the sandbox session, which this script holds for the whole run, is ready. The Wine 10
# tests need user namespaces: where this user may not make them, the script says so before it
# builds anything, and --without-wine10 runs the rest, saying on its closing lines what it left
# out.
#
# The arguments go to every run; a selection that finds nothing in one of them is no failure
# there, but one that finds nothing in any of them is. Each preset runs a failed test once more,
# and one that passed only on its second run is named above the closing line, as is every
# screenshot the Wine 10 harness took again.
#
# It refuses, before anything else, what would spoil a run or the clone: a build/ holding files of
# another user, which this one could not write (it says whose, and the command that makes them
# this user's), and a second run in the same clone while one goes on. Run as root in a clone that
# an ordinary user owns, it installs the packages and then runs the rest as that user, so that
# build/ stays theirs.
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
Usage: scripts/test.sh [--without-wine10] [CTEST ARGUMENTS...]

Builds Vitreon and its tests with both compilers and runs them: the mingw-w64 build under Wine 8
and Wine 10, each on Wine's WGL and Mesa's, and the clang build (docs/testing.md).

  --without-wine10  leave out every Wine 10 test (label wine10), for a machine where this user
                    may not make user namespaces; the closing lines say that they were left out
  -h, --help        print this and run nothing

Every other argument goes to each of the three ctest runs, for example:
  -R REGEX          only the tests whose names match; a selection that matches no test in any
                    run fails
  -E REGEX          leave out the tests whose names match
  -L REGEX          only the tests whose labels match
  --output-on-failure, -V, --timeout SECONDS, ...: see ctest --help
EOF_USAGE
}

wine10=1
args=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --without-wine10) wine10="" ;;
    *) args+=("$arg") ;;
  esac
done

# The tests copy, change and stop the prefixes they run in: only the project's own will do.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/userns.sh"
# CMake's and ctest's presets are read from the working directory.
cd "$ROOT"

sets=(run test mesa)
[ -z "$wine10" ] || sets+=(wine10)

# build/ is whoever made it's. Root in a clone of an ordinary user's installs the packages and
# runs the rest as that user; a clone whose owner has no account here leaves it root's.
owner=$(stat -c %u "$ROOT")
if [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ]; then
  if account=$(getent passwd "$owner"); then
    IFS=: read -r owner_name _ _ owner_group _ owner_home _ <<<"$account"
    echo "test.sh: this clone is $owner_name's: the packages are installed as root, and the" \
         "rest runs as $owner_name, so that build/ stays theirs"
    "$ROOT/scripts/install-deps.sh" "${sets[@]}"
    exec setpriv --reuid="$owner" --regid="$owner_group" --init-groups \
      env HOME="$owner_home" USER="$owner_name" LOGNAME="$owner_name" "$ROOT/scripts/test.sh" "$@"
  fi
  echo "test.sh: this clone is uid $owner's, who has no account here: it runs as root, and" \
       "what it makes in build/ is root's"
fi
# Files of another user in build/ are ones this run could not write or replace, and Wine refuses a
# prefix that is not the caller's.
foreign=$(find "$ROOT/build" ! -user "$(id -u)" -print -quit 2>/dev/null) || true
if [ ! -e "$ROOT/build" ] && [ ! -w "$ROOT" ]; then
  echo "test.sh: this clone is $(stat -c %U "$ROOT")'s, and a run as $(id -un) cannot make" \
       "build/ in it. To make it $(id -un)'s: sudo chown -R $(id -un): '$ROOT'" >&2
  exit 1
fi
if [ -n "$foreign" ]; then
  fix="chown -R $(id -un): '$ROOT/build'"
  [ "$(id -u)" -eq 0 ] || fix="sudo $fix"
  echo "test.sh: build/ holds files of $(stat -c %U "$foreign") (such as $foreign), which this" \
       "run as $(id -un) cannot write. To make them all $(id -un)'s: $fix" >&2
  exit 1
fi

# One run at a time in a clone: two would share build/, its prefixes and its logs. The lock is
# held by a flock process of its own, whose command waits for this script to end, however it
# ends, and which this script ends as it exits: a descriptor of this script's would be inherited
# by everything it starts, and a server left running would keep it. It ignores the interrupt that
# reaches the whole terminal's group, so that the lock lasts while the run cleans up.
mkdir -p "$ROOT/build"
lock="$ROOT/build/test.lock"
exec {lock_reply}< <(
  trap '' INT TERM
  exec 2>/dev/null
  flock -n -o -E 75 "$lock" \
    sh -c 'echo held $$; exec tail --pid="$1" -f /dev/null >/dev/null' - $$ || echo "$?"
)
read -r held lock_holder <&"$lock_reply" || held=""
exec {lock_reply}<&-
if [ "$held" != held ]; then
  if [ "$held" = 75 ]; then
    echo "test.sh: another run is going on in this clone ($(cat "$lock" 2>/dev/null)): wait for" \
         "it to end; two runs would share build/ and spoil each other" >&2
  else
    echo "test.sh: could not lock $lock (flock: ${held:-no answer})" >&2
  fi
  exit 1
fi
echo "test.sh pid $$, since $(date -u '+%F %T UTC')" >"$lock"

"$ROOT/scripts/install-deps.sh" "${sets[@]}"
if [ -n "$wine10" ]; then
  # Only a root still to be made needs mmdebstrap's subordinate ids.
  need=root
  [ ! -f "$ROOT/build/wine10/root/.vitreon-stamp" ] || need=""
  why=$(userns_check $need) || { echo "test.sh: $why" >&2; exit 1; }
fi

mkdir -p "$ROOT/build/wine10" "$ROOT/build/mingw" "$ROOT/build/clang"
mesa_log="$ROOT/build/mesa-wgl.log"
root_log="$ROOT/build/wine10/root.log"
mingw_log="$ROOT/build/mingw/ctest.log"
wine10_log="$ROOT/build/mingw/ctest-wine10.log"
clang_log="$ROOT/build/clang/ctest.log"
# An earlier run's logs go, so that none is taken for this run's.
rm -f "$mingw_log" "$mingw_log.run" "$wine10_log" "$clang_log"
# The temporary folder of the tests and of the Wine 8 servers (the sockets of Debian's Wine are
# in TMPDIR): build/tmp, on the clone's filesystem wherever the system's is, and emptied when the
# run ends, however it ends. What an interrupted run left there is nobody's now.
tests_tmp="$ROOT/build/tmp"
rm -rf "$tests_tmp"
mkdir -p "$tests_tmp"
# Each in a session of its own, so that ending it ends its compilers, its installs or its tests.
setsid "$ROOT/scripts/mesa-wgl.sh" </dev/null >"$mesa_log" 2>&1 &
mesa_build=$!
root_build=""
if [ -n "$wine10" ]; then
  setsid "$ROOT/scripts/wine10-root.sh" </dev/null >"$root_log" 2>&1 &
  root_build=$!
fi
# For what starts from here on; the two builds above keep to the caller's temporary folder.
export TMPDIR="$tests_tmp"
runs=()
wine10_session=""
wine_prepared=""
# Ends whatever this script started that still runs. A test run is interrupted first, so that the
# end-to-end harness ends its displays and prefixes as it does on Ctrl-C; ending the Wine 10
# session's bubblewrap ends every process in its sandbox, and with them its mounts, displays and
# locks.
stop_all() {
  local status=$? group log unfinished=("$mingw_log" "$mingw_log.run" "$wine10_log" "$clang_log")
  # A build that still runs leaves a log that is not whole either.
  ! still_running "$mesa_build" || unfinished+=("$mesa_log")
  [ -z "$root_build" ] || ! still_running "$root_build" || unfinished+=("$root_log")
  for group in "${runs[@]}"; do kill -INT -- -"$group" 2>/dev/null || true; done
  # ctest ends at once; its tests are waited for while they clean up.
  for group in "${runs[@]}"; do
    for _ in $(seq 150); do pgrep -g "$group" >/dev/null || break; sleep 0.1; done
    kill -KILL -- -"$group" 2>/dev/null || true
  done
  kill -- -"$mesa_build" ${root_build:+-"$root_build"} 2>/dev/null || true
  if [ -n "$wine10_session" ]; then
    kill "$wine10_session" 2>/dev/null || true
    wait "$wine10_session" 2>/dev/null || true
  fi
  [ -z "$wine_prepared" ] || { stop_wine; stop_virtual_desktop; }
  rm -rf "$tests_tmp" || true
  mkdir -p "$tests_tmp"
  [ -z "$counted" ] || return 0
  for log in "${unfinished[@]}"; do
    [ ! -f "$log" ] || echo "test.sh ended before its count (exit status $status): this log is" \
                            "not whole" >>"$log"
  done
  echo "test.sh ended before its count (exit status $status): no test count"
}
# The last thing this script does, after everything it started has ended: the lock goes.
release_lock() {
  kill -KILL "$lock_holder" 2>/dev/null || true
}
counted=""
trap 'stop_all; release_lock' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build_project tests
prepare_wine_session
wine_prepared=1
trap 'stop_all; release_lock' EXIT  # in place of prepare_wine_session's own
build_clang

mesa_status=0
wait "$mesa_build" || mesa_status=$?
cat "$mesa_log"
[ "$mesa_status" -eq 0 ] || { echo "Mesa's Windows WGL could not be built" >&2; exit 1; }
start_mesa_wine
start_desktop_keeper "$WINEPREFIX"
start_desktop_keeper "$MESA_WINEPREFIX"

# Starts one ctest run in a session of its own, its output in a log, and its pid in $run. Its
# tests get the default handling of SIGINT, which a background job of a script otherwise ignores,
# so that stop_all can interrupt them.
start_run() {
  local log=$1
  shift
  setsid env --default-signal=INT ctest "$@" </dev/null >"$log" 2>&1 &
  run=$!
  runs+=("$run")
}

# The clang run leaves out what its test preset's filter names. A -E of the caller's would replace
# that filter, so the caller's pattern is joined to it instead.
clang_exclude='^(e2e|SteadyRun|build|release|scripts|docs|mesa)\.'
clang_args=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -E | --exclude-regex) clang_exclude+="|${args[i + 1]:-}"; i=$((i + 1)) ;;
    --exclude-regex=*) clang_exclude+="|${args[i]#*=}" ;;
    *) clang_args+=("${args[i]}") ;;
  esac
done
clang_args+=(-E "$clang_exclude")
selected=()
[ ${#args[@]} -eq 0 ] || selected=(--no-tests=ignore)
export VITREON_RETAKE_LOG="$ROOT/build/wine10/retakes.log"
: >"$VITREON_RETAKE_LOG"

# The Wine 8 run lists no Wine 10 test: listing those runs their executables in the sandbox.
left_out=""
[ -n "$wine10" ] ||
  left_out="Left out: every Wine 10 test (label wine10), as --without-wine10 asked."
{ [ -z "$left_out" ] || echo "$left_out"; } >"$mingw_log"
echo "== mingw-w64 build, on Wine 8 and no Wine, each on Wine's WGL and (mesa.*) Mesa's"
[ -z "$left_out" ] || echo "$left_out"
# Made before the run starts, so that the live output follows it from its first line.
: >"$mingw_log.run"
VITREON_WITHOUT_WINE10=1 start_run "$mingw_log.run" --preset mingw -j "$(nproc)" -LE '^wine10$' \
  "${selected[@]}" "${args[@]}"
mingw_run=$run
tail -n +1 -f --pid="$mingw_run" "$mingw_log.run" &
live=$!
start_run "$clang_log" --preset clang -j "$(nproc)" "${clang_args[@]}" "${selected[@]}"
clang_run=$run

wine10_run=""
if [ -n "$wine10" ]; then
  root_status=0
  wait "$root_build" || root_status=$?
  root_build=""
  cat "$root_log"
  if [ "$root_status" -eq 0 ]; then
    session_log="$ROOT/build/wine10/session.log"
    "$ROOT/scripts/wine10.sh" session </dev/null >"$session_log" 2>&1 &
    wine10_session=$!
    if "$ROOT/scripts/wine10.sh" wait "$wine10_session"; then
      start_run "$wine10_log" --preset mingw -j "$(nproc)" -L '^wine10$' "${selected[@]}" \
        "${args[@]}"
      wine10_run=$run
    else
      cat "$session_log"
      echo "The Wine 10 session did not start" >&2
    fi
  else
    echo "The Debian 13 root with Wine 10 could not be made" >&2
  fi
  [ -n "$wine10_run" ] || echo "No Wine 10 test ran: see above" >"$wine10_log"
fi

mingw_status=0
wait "$mingw_run" || mingw_status=$?
wait "$live" || true
cat "$mingw_log.run" >>"$mingw_log"
rm -f "$mingw_log.run"
# Each run's label, status and log, in the order of the closing lines.
labels=(mingw-w64)
statuses=("$mingw_status")
logs=("$mingw_log")
if [ -n "$wine10" ]; then
  wine10_status=1
  if [ -n "$wine10_run" ]; then
    wine10_status=0
    wait "$wine10_run" || wine10_status=$?
  fi
  labels+=("Wine 10")
  statuses+=("$wine10_status")
  logs+=("$wine10_log")
  echo
  echo "== mingw-w64 build, on Wine 10 (wine10.*), on Wine's WGL and (wine10.mesa.*) Mesa's"
  cat "$wine10_log"
fi
clang_status=0
wait "$clang_run" || clang_status=$?
labels+=(clang)
statuses+=("$clang_status")
logs+=("$clang_log")
echo
echo "== clang build: unit tests with undefined behaviour trapped, and clang-tidy"
cat "$clang_log"
runs=()

# The Wine 10 session ends here, before the count: anything it left behind fails the run.
ended_status=0
if [ -n "$wine10_session" ]; then
  kill "$wine10_session" 2>/dev/null || true
  wait "$wine10_session" 2>/dev/null || true
  wine10_session=""
  "$ROOT/scripts/wine10.sh" ended || ended_status=1
fi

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
ran=0
for i in "${!logs[@]}"; do
  second_runs=$(read_second_run_passes "${logs[i]}" | paste -sd ' ')
  [ -z "$second_runs" ] || echo "Passed only on a second run, in the ${labels[i]} run: $second_runs"
done
cat "$VITREON_RETAKE_LOG"
for i in "${!logs[@]}"; do
  counts=$(read_counts "${logs[i]}")
  run_failed=0
  if [ -n "$counts" ]; then
    run_failed=${counts% *}
    ran=$((ran + ${counts#* }))
    passed=$((passed + ${counts#* } - run_failed))
  fi
  # A run that failed with no test counted as failed (one that could not be listed) still counts.
  [ "${statuses[i]}" -eq 0 ] || [ "$run_failed" -gt 0 ] || run_failed=1
  failed=$((failed + run_failed))
done

failed=$((failed + ended_status))
# A selection that finds nothing in one run is no failure there, but one that finds nothing at
# all is a mistyped name or pattern, and would pass without testing anything.
unmatched=""
if [ ${#args[@]} -gt 0 ] && [ "$ran" -eq 0 ]; then
  unmatched="No test ran: the selection ($(printf '%s ' "${args[@]}" | sed 's/ $//')) matched"
  unmatched+=" no test in any run"
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
      -R | --tests-regex) unmatched+="; -R '${args[i + 1]:-}' matched no test" ;;
    esac
  done
  failed=$((failed + 1))
fi

counted=1
echo
[ -z "$left_out" ] || echo "$left_out"
[ -z "$unmatched" ] || echo "$unmatched"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$mingw_status" -eq 0 ] && [ "$clang_status" -eq 0 ] &&
  [ "${wine10_status:-0}" -eq 0 ]
