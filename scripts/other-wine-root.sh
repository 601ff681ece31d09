#!/usr/bin/env bash
# Usage: scripts/other-wine-root.sh
#
# Makes build/other-wine/root, a root of the other Debian release with its Wine, for the tests
# that run under that Wine. On Debian 12 the other release is Debian 13 with Wine 10, and on
# Debian 13 it is Debian 12 with Wine 8. A later run finds the root there and does nothing.
# scripts/test.sh runs this script itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/temporary.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIR="$ROOT/build/other-wine"
TARGET="$DIR/root"
# Wine and its 64-bit loader; Xvfb with Mesa's GLX and software renderers; the compositing
# manager; xdotool, xprop, xwininfo and xdpyinfo; ImageMagick's painting and screenshots; Python
# for the end-to-end harness, and mingw-w64's objdump for its look at the exe's imports; pgrep for
# Wine's desktop process; a window manager, without which Wine 10 writes no window state to X.
PACKAGES=(wine wine64 xvfb xcompmgr xdotool x11-utils imagemagick libgl1-mesa-dri libglx-mesa0
          libgl1 python3 binutils-mingw-w64-x86-64 procps openbox)

fail() {
  echo "other-wine-root: $*" >&2
  exit 1
}

source "$ROOT/scripts/lib/debian-release.sh"
other=$(other_release) || fail "$other, so there is no other release's Wine to run the tests under"
read -r SUITE VERSION WINE <<<"$other"

source "$ROOT/scripts/lib/debian-root.sh"
debian_root_current "$TARGET" "$SUITE" "${PACKAGES[@]}" && exit 0
rm -rf "$DIR/prefix" "$DIR/prefix-mesa"
# Wine needs a /proc to find itself, which the sandbox gives it.
debian_root_make "$TARGET" "$SUITE" "Debian $VERSION ($SUITE) with Wine $WINE" \
  env WINEDEBUG=-all wine --version -- "${PACKAGES[@]}" ||
  fail "no root of Debian $VERSION with Wine $WINE was made"
