# shellcheck shell=bash
# Shared by the run and test scripts: the build, a Wine prefix of the project's own, and a virtual
# desktop when there is no display. Source it; it refuses a temporary folder that cannot be used
# (temporary.sh), defines functions and sets no options.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR="$ROOT/build/mingw"

source "$(dirname "${BASH_SOURCE[0]}")/temporary.sh"

# Wine 10.0 aborts at start whenever TMPDIR is set, to any folder, /tmp included
# (docs/platform-faults.md). Under it the folder is given as TMP instead, which Wine's programs
# and Python's tempfile read too. Every command that runs Wine needs it before its first Wine
# process, its clean-up's included: it is called as this file is sourced, and again by start_wine
# and stop_wine, for a Wine that install-deps.sh has just installed.
wine_temporary_folder() {
  [ -n "${TMPDIR+set}" ] || return 0
  case "$(wine --version 2>/dev/null)" in
    wine-10.*)
      [ -z "$TMPDIR" ] || export TMP="$TMPDIR"
      unset TMPDIR
      ;;
  esac
}
wine_temporary_folder

# The prefix the scripts run Wine in: build/wineprefix, which they make and own, or one that the
# user names for the project in VITREON_WINEPREFIX. A WINEPREFIX of the caller's is theirs, for
# their own programs, and is never used: Wine users often export one.
if [ -n "${VITREON_WINEPREFIX:-}" ]; then
  export WINEPREFIX="$VITREON_WINEPREFIX"
  WINEPREFIX_OWNED=""
else
  export WINEPREFIX="$ROOT/build/wineprefix"
  WINEPREFIX_OWNED=1
fi
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, a crash ends the process instead of opening the crash dialog, and
# no menu entries or file associations in the user's home (~/.config/menus,
# ~/.local/share/applications), which Wine's desktop otherwise writes as it starts.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe=d;winemenubuilder.exe=d"

# Builds the program and its benchmark with the mingw-w64 preset; `build_project tests` builds the
# tests too, which need the packages of install-deps.sh's test set. The switch changes no flag of
# the program's own build: the exe comes out the same either way.
# shellcheck disable=SC2120 # the switch is optional: most commands build without the tests
build_project() {
  local testing=OFF
  [ "${1:-}" != tests ] || testing=ON
  cmake --preset mingw -S "$ROOT" -DBUILD_TESTING="$testing" >/dev/null
  cmake --build --preset mingw --parallel "$(nproc)"
}

# The second build, with clang and lld and undefined behaviour trapped, for the tests alone.
build_clang() {
  cmake --preset clang -S "$ROOT" >/dev/null
  cmake --build --preset clang --parallel "$(nproc)"
}

# Makes the prefix once, then, in a prefix of the project's own, keeps one wineserver running for
# all the Wine processes to come. It is warmed with a trivial command before anything else runs:
# otherwise Wine's service processes start later and inherit the output pipes of whoever started
# them. In a prefix the user named, their own programs may be running: its server is left to end
# by itself, as it does once the last process in the prefix has ended.
start_wine() {
  wine_temporary_folder
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making the Wine prefix in $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 120 wineboot -i >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
  fi
  # Wine offers OpenGL only the formats whose X visual has the screen's depth. At depth 24 the
  # pbuffer's 8-bit-alpha format has a 24-bit visual while the X server makes the pbuffer 32 bits
  # deep, and Mesa's software renderer then fails to put its pixels there when the context is let
  # go (an X error that ends the program on exit). At depth 32 the two agree.
  if ! grep -q '"ScreenDepth"="32"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v ScreenDepth /d 32 /f \
      >/dev/null 2>&1 </dev/null || true
    # Waits for the server to save the registry; in a prefix the user named it may serve their
    # programs still, and saves it when they end.
    [ -z "$WINEPREFIX_OWNED" ] || timeout 60 wineserver -w || true
  fi
  [ -z "$WINEPREFIX_OWNED" ] || wineserver -p 2>/dev/null || true  # one may be running already
  # A Wine that cannot start says so here, in its own words, rather than as a program that ended
  # before it drew. What it says goes to a file, which goes at once: a pipe would be held open by
  # its services, and the clone is read-only in the other Wine's sandbox.
  local said status=0 line
  said=$(mktemp)
  timeout 60 wine cmd /c exit >"$said" 2>&1 </dev/null || status=$?
  line=$(grep '^wine: ' "$said" | tail -n 1 || true)
  rm -f "$said"
  [ "$status" -ne 0 ] || return 0
  [ "$status" -ne 124 ] || line="it gave no answer within 60 s"
  echo "Wine did not start in $WINEPREFIX (exit code $status)${line:+: $line}" >&2
  return 1
}

# Starts the exe under Wine in the background, its pid in $program, and waits up to 10 s for its
# first frame-rate text.
start_program() {
  wine "$1" </dev/null >/dev/null 2>&1 &
  # shellcheck disable=SC2034 # for the scripts that source this file
  program=$!
  for _ in $(seq 100); do
    xdotool search --class vitreon.exe getwindowname %@ 2>/dev/null | grep -q FPS && return
    sleep 0.1
  done
}

# Mesa's Windows WGL as a second OpenGL driver, built into build/mesa-wgl by scripts/mesa-wgl.sh:
# a copy of the project's prefix with Mesa's opengl32.dll and libgallium_wgl.dll in its system32,
# and opengl32 set to native in its own registry, so every process in it gets Mesa's driver
# whatever WINEDLLOVERRIDES says of other DLLs.
MESA_WINEPREFIX="$ROOT/build/wineprefix-mesa"
MESA_DLL_DIR="$ROOT/build/mesa-wgl"
MESA_WINE_STARTED=""

# Makes the Mesa prefix from the project's (start_wine first) once, puts the built DLLs into its
# system32 whenever they differ, and keeps a wineserver of its own running for it, warmed.
start_mesa_wine() {
  local system32="$MESA_WINEPREFIX/drive_c/windows/system32" dll
  if [ ! -f "$MESA_WINEPREFIX/mesa-override" ]; then
    echo "Making the Wine prefix for Mesa's driver in $MESA_WINEPREFIX"
    rm -rf "$MESA_WINEPREFIX"
    cp -a "$WINEPREFIX" "$MESA_WINEPREFIX"
    WINEPREFIX="$MESA_WINEPREFIX" timeout 60 wine reg add 'HKCU\Software\Wine\DllOverrides' \
      /v opengl32 /d native /f >/dev/null 2>&1 </dev/null || true
    WINEPREFIX="$MESA_WINEPREFIX" timeout 60 wineserver -w || true
    grep -q '^"opengl32"="native"' "$MESA_WINEPREFIX/user.reg" ||
      { echo "the Mesa prefix did not take the opengl32 override" >&2; return 1; }
    touch "$MESA_WINEPREFIX/mesa-override"
  fi
  for dll in opengl32.dll libgallium_wgl.dll; do
    cmp -s "$MESA_DLL_DIR/$dll" "$system32/$dll" || cp "$MESA_DLL_DIR/$dll" "$system32/$dll"
  done
  MESA_WINE_STARTED=1
  WINEPREFIX="$MESA_WINEPREFIX" wineserver -p 2>/dev/null || true
  WINEPREFIX="$MESA_WINEPREFIX" timeout 60 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# Ends the wineservers of the project's own prefixes, and with them every process in those. A
# prefix the user named is never stopped: wineserver -k would end their programs too.
stop_wine() {
  wine_temporary_folder
  [ -z "$WINEPREFIX_OWNED" ] || wineserver -k 2>/dev/null || true
  [ -z "$MESA_WINE_STARTED" ] || WINEPREFIX="$MESA_WINEPREFIX" wineserver -k 2>/dev/null || true
}

# Wine's desktop process inherits the standard error of whichever process starts it, and lasts as
# long as the desktop is in use: started from a test, it would hold that test's output open until
# the last test ended. The test scripts start it instead, once for each prefix (each has its own
# wineserver and so its own desktop), with the desktop_keeper.exe of the test build, which holds
# it until the session ends.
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

VIRTUAL_PIDS=()
VIRTUAL_DISPLAY=""
VIRTUAL_XVFB=""

XVFB_ARGS=(-screen 0 1280x1024x24 -nolisten tcp)

# Starts Xvfb with a compositing manager and a painted desktop, and points DISPLAY at it.
start_virtual_desktop() {
  local n=90 started=""
  while [ -z "$started" ]; do
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" "${XVFB_ARGS[@]}" >/dev/null 2>&1 &
    local pid=$!
    local tries=0
    while kill -0 "$pid" 2>/dev/null && ! DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; do
      tries=$((tries + 1))
      [ $tries -lt 100 ] || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      started=1
      VIRTUAL_PIDS+=("$pid")
      VIRTUAL_DISPLAY=$n
      VIRTUAL_XVFB=$pid
    else
      # Another server took this number first.
      kill "$pid" 2>/dev/null || true
      n=$((n + 1))
      [ $n -lt 200 ] || { echo "no virtual display could be started" >&2; return 1; }
    fi
  done
  export DISPLAY=":$n"
  # Until xcompmgr has made its window on the root, taking the screen's compositing over, the
  # layered window's transparent pixels show black; one that ended before that is started again.
  local compositor attempt
  for attempt in 1 2 3; do
    xcompmgr -a >/dev/null 2>&1 &
    compositor=$!
    VIRTUAL_PIDS+=("$compositor")
    for _ in $(seq 600); do
      still_running "$compositor" || break
      ! xwininfo -root -children 2>/dev/null | grep -qF '"xcompmgr"' || break 2
      sleep 0.05
    done
    [ "$attempt" -lt 3 ] ||
      echo "xcompmgr did not take the screen's compositing over: the cube may show on black" >&2
  done
  local desktop="$ROOT/build/desktop.png"
  [ -f "$desktop" ] || convert -size 1280x1024 gradient:'#3a6ea5-#1d3557' "$desktop"
  # display exits 1 even when it painted the root window.
  timeout 10 display -window root "$desktop" >/dev/null 2>&1 || true
}

# Whether a process still runs; one that ended but was not waited for yet is not running. Read
# from /proc, for run.sh's packages do not include ps.
still_running() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]
}

# Ends what start_virtual_desktop started, and waits for it: Xvfb removes its lock file as it ends,
# and a lock left behind makes later runs skip that display number. A lock left all the same is
# removed when it names our own server.
stop_virtual_desktop() {
  local pid
  for pid in "${VIRTUAL_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${VIRTUAL_PIDS[@]}"; do
    for _ in $(seq 50); do still_running "$pid" || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ -n "$VIRTUAL_DISPLAY" ]; then
    local lock="/tmp/.X$VIRTUAL_DISPLAY-lock"
    [ "$(tr -d ' \n' 2>/dev/null <"$lock")" != "$VIRTUAL_XVFB" ] || rm -f "$lock"
  fi
  VIRTUAL_PIDS=()
  VIRTUAL_DISPLAY=""
  VIRTUAL_XVFB=""
}

# Readies Wine on the current display, or on a virtual desktop of its own when there is none; all
# that it starts is stopped when the script exits.
prepare_wine_session() {
  trap 'stop_wine; stop_virtual_desktop' EXIT
  [ -n "${DISPLAY:-}" ] || start_virtual_desktop
  start_wine
}
