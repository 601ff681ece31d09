#!/usr/bin/env bash
# Makes build/wine10/root: a Debian 13 ("trixie") root with Wine 10 and the display and input tools
# that the tests use, from the Debian archive that the system already installs from. The tests run
# under Wine 10 inside it, through scripts/wine10.sh. It is made once, without privileges, as
# scripts/debian-root.sh makes every root: a stamp naming the suite and the packages lets a later
# run find it and do nothing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Wine and its 64-bit loader; Xvfb with Mesa's GLX and software renderers; the compositing
# manager; xdotool, xprop, xwininfo and xdpyinfo; ImageMagick's painting and screenshots; Python
# for the end-to-end harness, and mingw-w64's objdump for its look at the exe's imports; pgrep for
# Wine's desktop process; a window manager, without which Wine 10 writes no window state to X.
PACKAGES=(wine wine64 xvfb xcompmgr xdotool x11-utils imagemagick libgl1-mesa-dri libglx-mesa0
          libgl1 python3 binutils-mingw-w64-x86-64 procps openbox)

source "$ROOT/scripts/debian-root.sh"
# Wine needs a /proc to find itself, which the sandbox gives it.
debian_root_make "$ROOT/build/wine10/root" trixie "Debian 13 with Wine 10" \
  env WINEDEBUG=-all wine --version -- "${PACKAGES[@]}" ||
  { echo "wine10-root: no Debian 13 root with Wine 10 was made" >&2; exit 1; }
