#!/usr/bin/env bash
# Runs the tests' commands under the other Debian release's Wine, in a sandbox around the root that
# scripts/other-wine-root.sh makes in build/other-wine/root. On a Debian 12 host that Wine is
# Debian 13's Wine 10, and on a Debian 13 host it is Debian 12's Wine 8.
#
#   other-wine.sh session         Runs the sandbox in the foreground until it is ended. test.sh
#                                 starts it in the background, and ends it when it ends.
#   other-wine.sh wait PID        Waits until the session whose bubblewrap has that pid is ready,
#                                 or says why it never will be.
#   other-wine.sh ended           Fails when an ended session left anything behind.
#   other-wine.sh ready           Succeeds when a session is ready for commands to join it.
#   other-wine.sh run PREFIX CMD  Runs CMD in the session, with WINEPREFIX=build/other-wine/PREFIX.
#                                 With no session, it runs CMD in a sandbox of its own. With no
#                                 root or no prefix there, it exits with 77, a skip for ctest.
#
# The session is one bubblewrap sandbox. The root is its /, and it has a user namespace, /proc,
# /tmp, /dev/shm, a network and System V IPC of its own. It sees the host's devices, the project
# read-only at its own path, and build/other-wine writable over it. It needs no privileges. Its
# user namespace maps the caller's own uid and gid and no other, so whatever it writes is the
# caller's. The host's /dev is bound rather than a new one made. A new one would need a devpts
# mounted as uid 0, and bubblewrap would then nest a second user namespace, which a joining
# command could not enter with the others.
#
# Nothing is mounted on the host. The sandbox's mounts live in its own namespace and end with it,
# so `rm -rf build` stays safe even after an interrupted run. Its X servers, their locks and
# sockets, and Wine's server sockets are in its own /tmp. Its abstract sockets are in its own
# network namespace, so they never meet the host's. The session holds a display for the unit
# tests, and nothing else but one warm wineserver, with its desktop held, for each of its two
# prefixes. Wine's WGL is in build/other-wine/prefix, and Mesa's Windows WGL in
# build/other-wine/prefix-mesa.
#
# A command joins the session with nsenter, user namespace first, keeping its own uid, since Wine's
# clients must share the process namespace and /tmp of their wineserver. The session's first
# process is its pid 1. When that process ends, the kernel ends every process in the sandbox,
# those that joined it too. Bubblewrap ends the session when whoever started it ends, however that
# ends.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DIR="$ROOT/build/other-wine"
SANDBOX_ROOT="$DIR/root"
# The host pid of the session's pid 1, written by `wait` once the session is ready.
SESSION_FILE="$DIR/session"
# In the sandbox's own /tmp, so that no earlier session's mark can be taken for this one's.
READY_MARK=/tmp/vitreon-other-wine-ready
UNIT_DISPLAY=:90

source "$ROOT/scripts/lib/common.sh"

fail() {
  echo "other-wine: $*" >&2
  exit 1
}

# The sandbox, before its command.
SANDBOX=(bwrap --bind "$SANDBOX_ROOT" / --proc /proc --dev-bind /dev /dev --tmpfs /tmp
         --tmpfs /dev/shm --ro-bind "$ROOT" "$ROOT" --bind "$DIR" "$DIR"
         --unshare-user --unshare-pid --unshare-net --unshare-ipc --die-with-parent)

need_root() {
  [ -f "$SANDBOX_ROOT/.vitreon-stamp" ] ||
    fail "no root of the other Debian release in $SANDBOX_ROOT: scripts/other-wine-root.sh makes it"
}

# The host pid of the session's pid 1, when a session is ready.
session_pid() {
  local pid
  pid=$(cat "$SESSION_FILE" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ -e "/proc/$pid/root$READY_MARK" ] && echo "$pid"
}

case "${1:-}" in
  session)
    need_root
    rm -f "$SESSION_FILE"
    # The e2e harness hard-links its copy of a prefix into its temporary folder, so both are in
    # build/other-wine, one mount. What an interrupted run left there is nobody's now.
    rm -rf "$DIR/tmp"
    mkdir -p "$DIR/tmp"
    # The caller's temporary folder is not in the sandbox, or read-only there, and Wine 10 aborts
    # with TMPDIR set (see run below): the sandbox's own /tmp serves.
    exec "${SANDBOX[@]}" --unsetenv TMPDIR --info-fd 3 "$ROOT/scripts/lib/other-wine.sh" \
      inside-session 3>"$SESSION_FILE.info"
    ;;

  inside-session)
    # The session's side, in the sandbox: the same prefix set-up as for the host's Wine
    # (common.sh), on a display of its own.
    export WINEPREFIX="$DIR/prefix" MESA_WINEPREFIX="$DIR/prefix-mesa"
    export DISPLAY=$UNIT_DISPLAY
    wine --version
    Xvfb "$DISPLAY" "${XVFB_ARGS[@]}" >/dev/null 2>&1 &
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start in the sandbox"
    xcompmgr -a >/dev/null 2>&1 &
    convert -size 1280x1024 gradient:'#3a6ea5-#1d3557' /tmp/desktop.png
    # display exits 1 even when it painted the root window.
    timeout 10 display -window root /tmp/desktop.png >/dev/null 2>&1 || true
    start_wine
    start_mesa_wine
    start_desktop_keeper "$WINEPREFIX"
    start_desktop_keeper "$MESA_WINEPREFIX"
    touch "$READY_MARK"
    echo "the session of $(wine --version) is ready"
    # Held until the sandbox is ended from outside.
    exec sleep infinity
    ;;

  wait)
    # Given the pid of the session's bubblewrap, as its starter knows it.
    [ $# -eq 2 ] || fail "usage: $0 wait SESSION_PID"
    for _ in $(seq 1800); do
      still_running "$2" || fail "the other Wine's session ended before it was ready"
      # The info file may not be there yet, or still be an earlier session's: its pid 1 must be
      # this bubblewrap's child.
      pid=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$SESSION_FILE.info" 2>/dev/null) || pid=""
      if [ -n "$pid" ] && [ "$(cut -d' ' -f4 "/proc/$pid/stat" 2>/dev/null)" = "$2" ] &&
         [ -e "/proc/$pid/root$READY_MARK" ]; then
        echo "$pid" >"$SESSION_FILE"
        exit 0
      fi
      sleep 0.1
    done
    fail "the other Wine's session was not ready after 180 s"
    ;;

  ended)
    # After the session has ended, nothing of it may be left: no mount of the project's on the
    # host, nothing in the root's own /tmp, no process in its process namespace, and no file in
    # build/other-wine that is not the caller's. The kernel ends the processes when the session's
    # pid 1 ends; they are given a few seconds to go.
    ns=$(sed -n 's/.*"pid-namespace": *\([0-9]*\).*/\1/p' "$SESSION_FILE.info" 2>/dev/null)
    [ -n "$ns" ] || fail "no session's namespaces are known (in $SESSION_FILE.info)"
    for _ in $(seq 50); do
      left=()
      for process in /proc/[0-9]*; do
        [ "$(readlink "$process/ns/pid" 2>/dev/null)" != "pid:[$ns]" ] ||
          left+=("process ${process#/proc/}: $(tr '\0' ' ' <"$process/cmdline" 2>/dev/null)")
      done
      [ ${#left[@]} -gt 0 ] || break
      sleep 0.1
    done
    ! grep -qF " $ROOT/" /proc/self/mountinfo ||
      left+=("mounts: $(grep -F " $ROOT/" /proc/self/mountinfo)")
    [ -z "$(ls -A "$SANDBOX_ROOT/tmp" 2>/dev/null)" ] ||
      left+=("in $SANDBOX_ROOT/tmp: $(find "$SANDBOX_ROOT/tmp" -mindepth 1 -maxdepth 1 \
        -printf '%f ')")
    foreign=$(find "$DIR" ! -user "$(id -u)" -print -quit 2>/dev/null)
    [ -z "$foreign" ] || left+=("files of another user, such as $foreign")
    [ ${#left[@]} -eq 0 ] || fail "the ended session left: $(printf '%s; ' "${left[@]}")"
    ;;

  ready)
    session_pid >/dev/null
    ;;

  run)
    [ $# -ge 3 ] || fail "usage: $0 run PREFIX COMMAND..."
    prefix=$2
    shift 2
    # The working directory is set inside: nsenter would take one from the host's side. The
    # temporary folder is given as TMP, which Python's tempfile reads too: Wine 10.0 aborts every
    # process started with TMPDIR set ("free(): invalid pointer"), whatever folder it names.
    command=(/usr/bin/env -C "$PWD" -u TMPDIR -u TEMP TMP="$DIR/tmp" WINEPREFIX="$DIR/$prefix"
             "DISPLAY=$UNIT_DISPLAY" "$@")
    if pid=$(session_pid); then
      exec nsenter --target "$pid" --user --preserve-credentials --mount --pid --net --ipc \
        --root -- "${command[@]}"
    fi
    # Without a session, in a sandbox of its own that ends with the command: enough to list a
    # test executable's cases, or for an end-to-end test, which brings its own display and
    # wineserver. Never the host's Wine instead.
    # What is not made yet cannot run here: a skip, which names the command that makes it.
    [ -f "$SANDBOX_ROOT/.vitreon-stamp" ] || {
      echo "other-wine: no root of the other Debian release in $SANDBOX_ROOT:" \
           "./scripts/test.sh makes it" >&2
      exit 77
    }
    [ -f "$DIR/$prefix/system.reg" ] || {
      echo "other-wine: no prefix in $DIR/$prefix: ./scripts/test.sh makes it" >&2
      exit 77
    }
    mkdir -p "$DIR/tmp"
    exec "${SANDBOX[@]}" "${command[@]}"
    ;;

  *) fail "usage: $0 session | wait SESSION_PID | ended | ready | run PREFIX COMMAND..." ;;
esac
