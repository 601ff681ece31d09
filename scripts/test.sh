#!/usr/bin/env bash
# Usage: scripts/test.sh [--without-other-wine] [CTEST ARGUMENTS...]
#
# Builds Vitreon and its tests with both compilers and runs every test. The tests run under this
# host's Wine and under the other Debian release's Wine, in a sandbox. The script ends with the
# line "N passed, N failed, N skipped" and exits with 0 only when no test failed.
#
#   --without-other-wine  Leaves out the tests under the other release's Wine, for a machine
#                         where this user may not make user namespaces.
#   -h, --help            Prints this and runs nothing.
#
# Every other argument goes to each ctest run. These are the most useful.
#   -R REGEX              Runs only the tests whose names match. A selection that matches no
#                         test in any run fails.
#   -E REGEX              Leaves out the tests whose names match.
#   -L REGEX              Runs only the tests whose labels match (wine8, wine10).
#   -V                    Prints every test's output (ctest --help lists the rest).
# docs/testing.md says what runs where, and how to run one test by hand.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"

other=1
args=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --without-other-wine | --without-wine10) other="" ;;
    *) args+=("$arg") ;;
  esac
done

# The tests copy, change and stop the prefixes they run in: only the project's own will do.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$ROOT/scripts/lib/userns.sh"
# CMake's and ctest's presets are read from the working directory.
cd "$ROOT"

# The other release, and the major version of its Wine, which names its tests; or why there is
# none.
left_out=""
other_dir="$ROOT/build/other-wine"
if release=$("$ROOT/scripts/lib/debian-release.sh" other); then
  other_wine=${release##* }
  release="Debian $(cut -d' ' -f2 <<<"$release") ($(cut -d' ' -f1 <<<"$release"))"
  [ -n "$other" ] || left_out="Left out: every test under Wine $other_wine of $release (label \
wine$other_wine), as --without-other-wine asked."
else
  echo "test.sh: $release; the tests run under this host's own Wine alone"
  left_out="Left out: every test under another Debian release's Wine, for $release."
  other=""
  other_wine=""
fi

# The release tests build in the toolchain's root, with or without the other Wine.
sets=(run test mesa release)
[ -z "$other" ] || sets+=(other-wine)

# build/ is whoever made it's. Root in a clone of an ordinary user's installs the packages and
# runs the rest as that user; a clone whose owner has no account here leaves it root's.
owner=$(stat -c %u "$ROOT")
if [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ]; then
  if account=$(getent passwd "$owner"); then
    IFS=: read -r owner_name _ _ owner_group _ owner_home _ <<<"$account"
    echo "test.sh: this clone is $owner_name's: the packages are installed as root, and the" \
         "rest runs as $owner_name, so that build/ stays theirs"
    "$ROOT/scripts/install-deps.sh" "${sets[@]}"
    # Root's temporary folder may be one that only root can write, as libpam-tmpdir's.
    exec setpriv --reuid="$owner" --regid="$owner_group" --init-groups \
      env -u TMPDIR -u TMP HOME="$owner_home" USER="$owner_name" LOGNAME="$owner_name" \
      "$ROOT/scripts/test.sh" "$@"
  fi
  echo "test.sh: this clone is uid $owner's, who has no account here: it runs as root, and" \
       "what it makes in build/ is root's"
fi
# The style checks list the tree's files with git, and the release tests read its history: a tree
# exported without its .git would fail them minutes later, each in its own way. A shallow clone
# runs, and the release tests say that they were skipped for it.
if ! top=$(git -C "$ROOT" rev-parse --show-toplevel 2>/dev/null) ||
   [ "$top" != "$(cd "$ROOT" && pwd -P)" ]; then
  echo "test.sh: $ROOT is no git clone of its own, and the tests read its files and history" \
       "with git: run them in a clone (git clone)" >&2
  exit 1
fi
# Files of another user in build/ are ones this run could not write or replace, and Wine refuses a
# prefix that is not the caller's. The other host's system (scripts/other-host.sh) has users of
# its own, and no test uses it.
foreign=$(find "$ROOT/build" -path "$ROOT/build/other-host" -prune -o ! -user "$(id -u)" -print \
  -quit 2>/dev/null) || true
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
  # shellcheck disable=SC2016 # the inner shell expands its own pid and argument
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
# The last thing this script does, after everything it started has ended: the lock goes. From
# here on every exit lets it go, a refusal's too: the flock process would otherwise hold it for a
# moment after this script has ended, and a run started right after would be stopped.
release_lock() {
  kill -KILL "$lock_holder" 2>/dev/null || true
  # The flock process lets the lock go a moment after its command ends: a run that comes right
  # after this one must find it free.
  flock -w 5 "$lock" true 2>/dev/null || true
}
trap release_lock EXIT
echo "test.sh pid $$, since $(date -u '+%F %T UTC')" >"$lock"

"$ROOT/scripts/install-deps.sh" "${sets[@]}"
host_wine=$(wine --version 2>/dev/null | sed -n 's/^wine-\([0-9]*\)\..*/\1/p')
[ -n "$host_wine" ] || { echo "test.sh: 'wine --version' names no Wine" >&2; exit 1; }
if [ -n "$other_wine" ] && [ "$other_wine" = "$host_wine" ]; then
  # The build then registers no test under another Wine (tests/CMakeLists.txt).
  left_out="Left out: every test under Wine $other_wine of $release, for it is this host's too."
  other=""
  other_wine=""
fi
if [ -n "$other" ]; then
  # Only a root still to be made needs mmdebstrap's subordinate ids.
  need=root
  [ ! -f "$other_dir/root/.vitreon-stamp" ] || need=""
  why=$(userns_check $need) || {
    echo "test.sh: $why; or run the tests without the other release's Wine:" \
      "./scripts/test.sh --without-other-wine" >&2
    exit 1
  }
fi

mkdir -p "$other_dir" "$ROOT/build/mingw" "$ROOT/build/clang"
mesa_log="$ROOT/build/mesa-wgl.log"
root_log="$other_dir/root.log"
mingw_log="$ROOT/build/mingw/ctest.log"
other_log="$ROOT/build/mingw/ctest-wine$other_wine.log"
clang_log="$ROOT/build/clang/ctest.log"
# An earlier run's logs go, so that none is taken for this run's. Beside each log, ctest's JUnit
# file holds each test's output, where a skipped test says why.
rm -f "$mingw_log" "$mingw_log.run" "$other_log" "$clang_log" "${mingw_log%.log}.xml" \
  "${other_log%.log}.xml" "${clang_log%.log}.xml"
# The temporary folder of the tests and of the host's Wine servers (the sockets of Debian's
# Wine are in TMPDIR): build/tmp, on the clone's filesystem wherever the system's is, and emptied
# when the run ends, however it ends. What an interrupted run left there is nobody's now.
tests_tmp="$ROOT/build/tmp"
rm -rf "$tests_tmp"
mkdir -p "$tests_tmp"
# Each in a session of its own, so that ending it ends its compilers, its installs or its tests.
setsid "$ROOT/scripts/mesa-wgl.sh" </dev/null >"$mesa_log" 2>&1 &
mesa_build=$!
root_build=""
if [ -n "$other" ]; then
  setsid "$ROOT/scripts/other-wine-root.sh" </dev/null >"$root_log" 2>&1 &
  root_build=$!
fi
# For what starts from here on; the two builds above keep to the caller's temporary folder. Under
# Wine 10 it is given as TMP, as for every command (wine_temporary_folder).
export TMPDIR="$tests_tmp"
wine_temporary_folder
runs=()
live=""
other_session=""
wine_prepared=""
# Ends whatever this script started that still runs. A test run is interrupted first, so that the
# end-to-end harness ends its displays and prefixes as it does on Ctrl-C; ending the other Wine's
# session's bubblewrap ends every process in its sandbox, and with them its mounts, displays and
# locks.
stop_all() {
  local status=$? group log unfinished=("$mingw_log" "$mingw_log.run" "$other_log" "$clang_log")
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
  if [ -n "$other_session" ]; then
    kill "$other_session" 2>/dev/null || true
    wait "$other_session" 2>/dev/null || true
  fi
  [ -z "$wine_prepared" ] || { stop_wine; stop_virtual_desktop; }
  rm -rf "$tests_tmp" || true
  mkdir -p "$tests_tmp"
  [ -z "$counted" ] || return 0
  # The live output of the host's run ends with its run, within a second; it must not echo the
  # marks below after this script's own last line.
  [ -z "$live" ] || wait "$live" 2>/dev/null || true
  for log in "${unfinished[@]}"; do
    [ ! -f "$log" ] || echo "test.sh ended before its count (exit status $status): this log is" \
                            "not whole" >>"$log"
  done
  echo "test.sh ended before its count (exit status $status): no test count"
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

# Starts one ctest run in a session of its own, its output in a log, its JUnit file beside the log
# it ends in (ctest.log.run's is ctest.xml), and its pid in $run. Its tests get the default
# handling of SIGINT, which a background job of a script otherwise ignores, so that stop_all can
# interrupt them.
start_run() {
  local log=$1 junit=${1%.run}
  junit=${junit%.log}.xml
  shift
  setsid env --default-signal=INT ctest --output-junit "$junit" "$@" </dev/null >"$log" 2>&1 &
  run=$!
  runs+=("$run")
}

# The clang run leaves out what its test preset's filter names. A -E of the caller's would replace
# that filter, so the caller's pattern is joined to it instead.
clang_exclude='^(wine[0-9]+\.(e2e|SteadyRun|mesa)|e2e|build|release|scripts|docs|style)\.'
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
# In the other Wine's folder, which its sandbox can write too.
export VITREON_RETAKE_LOG="$other_dir/retakes.log"
: >"$VITREON_RETAKE_LOG"

# The host's run lists no test of the other Wine: listing those runs their executables in the
# sandbox. A release with no other Wine registers none.
{ [ -z "$left_out" ] || echo "$left_out"; } >"$mingw_log"
echo "== mingw-w64 build, on the host's Wine $host_wine (wine$host_wine.*) and no Wine, each on" \
     "Wine's WGL and (wine$host_wine.mesa.*) Mesa's"
[ -z "$left_out" ] || echo "$left_out"
not_other=()
[ -z "$other_wine" ] || not_other=(-LE "^wine$other_wine\$")
# Made before the run starts, so that the live output follows it from its first line.
: >"$mingw_log.run"
VITREON_WITHOUT_OTHER_WINE=1 start_run "$mingw_log.run" --preset mingw -j "$(nproc)" \
  "${not_other[@]}" "${selected[@]}" "${args[@]}"
mingw_run=$run
tail -n +1 -f --pid="$mingw_run" "$mingw_log.run" &
live=$!
start_run "$clang_log" --preset clang -j "$(nproc)" "${clang_args[@]}" "${selected[@]}"
clang_run=$run

other_run=""
if [ -n "$other" ]; then
  root_status=0
  wait "$root_build" || root_status=$?
  root_build=""
  cat "$root_log"
  if [ "$root_status" -eq 0 ]; then
    session_log="$other_dir/session.log"
    "$ROOT/scripts/lib/other-wine.sh" session </dev/null >"$session_log" 2>&1 &
    other_session=$!
    if "$ROOT/scripts/lib/other-wine.sh" wait "$other_session"; then
      start_run "$other_log" --preset mingw -j "$(nproc)" -L "^wine$other_wine\$" \
        "${selected[@]}" "${args[@]}"
      other_run=$run
    else
      cat "$session_log"
      echo "The session of the other release's Wine $other_wine did not start" >&2
    fi
  else
    echo "The root of $release could not be made" >&2
  fi
  [ -n "$other_run" ] || echo "No test under Wine $other_wine ran: see above" >"$other_log"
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
if [ -n "$other" ]; then
  other_status=1
  if [ -n "$other_run" ]; then
    other_status=0
    wait "$other_run" || other_status=$?
  fi
  labels+=("Wine $other_wine")
  statuses+=("$other_status")
  logs+=("$other_log")
  echo
  echo "== mingw-w64 build, under Wine $other_wine of $release in its sandbox" \
       "(wine$other_wine.*), on Wine's WGL and (wine$other_wine.mesa.*) Mesa's"
  cat "$other_log"
fi
clang_status=0
wait "$clang_run" || clang_status=$?
labels+=(clang)
statuses+=("$clang_status")
logs+=("$clang_log")
echo
echo "== clang build: unit tests with undefined behaviour trapped (wine$host_wine.*), and" \
     "clang-tidy"
cat "$clang_log"
runs=()

# The other Wine's session ends here, before the count: anything it left behind fails the run.
ended_status=0
if [ -n "$other_session" ]; then
  kill "$other_session" 2>/dev/null || true
  wait "$other_session" 2>/dev/null || true
  other_session=""
  "$ROOT/scripts/lib/other-wine.sh" ended || ended_status=1
fi

# The failed and total counts of ctest's "N% tests passed, F tests failed out of T" line.
read_counts() {
  sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" |
    tail -n 1
}
# The tests that failed a run and then passed the one ctest gave them again: each line of ctest's
# names a test and how one run of it ended, and a test's last line is its verdict.
read_second_run_passes() {
  sed -n 's/.*Test *#[0-9]*: \([^ ]*\) [ .]*\(\*\*\*\)\{0,1\}\([A-Za-z]*\).*/\1 \3/p' "$1" |
    awk '$2 != "Passed" { failed[$1] = 1 } { last[$1] = $2 }
         END { for (name in last) if (last[name] == "Passed" && failed[name]) print name }' |
    sort
}
# The tests of a run (its log, its JUnit file, its label) whose verdict was a skip, which ctest
# counts among those passed, one a line, each with its reason: the last line of its output that
# begins with "Skipped" or "Not run here", or else its last line. The verdict is the log's: the
# JUnit file calls a test whose executable is missing "notrun" too.
read_skips() {
  python3 - "$@" <<'EOF_PY'
import re, sys, xml.etree.ElementTree as tree
verdicts = {}
with open(sys.argv[1], errors="replace") as log:
    for line in log:
        found = re.search(r"Test +#[0-9]+: (\S+) [ .]*(?:\*\*\*)?([A-Za-z]*)", line)
        if found:
            verdicts[found.group(1)] = found.group(2)
outputs = {}
try:
    for case in tree.parse(sys.argv[2]).getroot().iter("testcase"):
        outputs[case.get("name")] = (case.findtext("system-out") or "").splitlines()
except (OSError, tree.ParseError):
    pass
for name in sorted(name for name, verdict in verdicts.items() if verdict == "Skipped"):
    lines = [line.strip() for line in outputs.get(name, []) if line.strip()]
    said = [line for line in lines
            if line.startswith(("Skipped", "Not run here"))] or lines
    reason = re.sub(r"^(Skipped|Not run here)\W*", "", said[-1]) if said else ""
    print(f"Skipped, in the {sys.argv[3]} run: {name}: {reason or 'it gave no reason'}")
EOF_PY
}
passed=0
failed=0
skipped=0
ran=0
unlisted=""
for i in "${!logs[@]}"; do
  second_runs=$(read_second_run_passes "${logs[i]}" | paste -sd ' ')
  [ -z "$second_runs" ] || echo "Passed only on a second run, in the ${labels[i]} run: $second_runs"
done
cat "$VITREON_RETAKE_LOG"
for i in "${!logs[@]}"; do
  counts=$(read_counts "${logs[i]}")
  skips=$(read_skips "${logs[i]}" "${logs[i]%.log}.xml" "${labels[i]}")
  run_skipped=0
  if [ -n "$skips" ]; then
    echo "$skips"
    run_skipped=$(wc -l <<<"$skips")
  fi
  run_failed=0
  if [ -n "$counts" ]; then
    run_failed=${counts% *}
    ran=$((ran + ${counts#* }))
    passed=$((passed + ${counts#* } - run_failed - run_skipped))
  elif [ "${statuses[i]}" -ne 0 ]; then
    # A run that ended before it counted a test (one that could not list them) is a failure,
    # and says nothing of the selection.
    echo "The ${labels[i]} run ended with exit status ${statuses[i]} before it counted a test:" \
         "see ${logs[i]}"
    unlisted=1
  fi
  # A run that failed with no test counted as failed still counts.
  [ "${statuses[i]}" -eq 0 ] || [ "$run_failed" -gt 0 ] || run_failed=1
  failed=$((failed + run_failed))
  skipped=$((skipped + run_skipped))
done

failed=$((failed + ended_status))
# A selection that finds nothing in one run is no failure there, but one that finds nothing at
# all is a mistyped name or pattern, and would pass without testing anything.
unmatched=""
if [ ${#args[@]} -gt 0 ] && [ "$ran" -eq 0 ] && [ -z "$unlisted" ]; then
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
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$mingw_status" -eq 0 ] && [ "$clang_status" -eq 0 ] &&
  [ "${other_status:-0}" -eq 0 ]
