#!/usr/bin/env bash
# Makes build/wine10/root: a Debian 13 ("trixie") root with Wine 10 and the display and input tools
# that the tests use, from the Debian archive that the system already installs from. The tests run
# under Wine 10 inside it, through scripts/wine10.sh. It is made once: a stamp naming the suite
# and the packages lets a later run find it and do nothing.
#
# No privileges: mmdebstrap builds the root in a user namespace of its own (as an ordinary user,
# over the subordinate ids that /etc/subuid and /etc/subgid give them) and hands it over as a
# tarball on a pipe, which tar unpacks as the caller, so every file of the root is the caller's
# and `rm -rf build` removes it. Root takes the same path. Nothing is mounted on the host, and
# the system's apt configuration is left as it is.
#
# The root is unpacked beside its place and moved there only once Wine runs in it, with its stamp
# written: a run that was interrupted leaves at most that half-made folder, which the next run
# deletes, never a root that looks whole.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET="$ROOT/build/wine10/root"
PARTIAL="$TARGET.partial"
SUITE=trixie
# Wine and its 64-bit loader; Xvfb with Mesa's GLX and software renderers; the compositing
# manager; xdotool, xprop, xwininfo and xdpyinfo; ImageMagick's painting and screenshots; Python
# for the end-to-end harness, and mingw-w64's objdump for its look at the exe's imports; pgrep for
# Wine's desktop process; a window manager, without which Wine 10 writes no window state to X.
PACKAGES=(wine wine64 xvfb xcompmgr xdotool x11-utils imagemagick libgl1-mesa-dri libglx-mesa0
          libgl1 python3 binutils-mingw-w64-x86-64 procps openbox)

stamp="suite: $SUITE; packages: ${PACKAGES[*]}; made by mmdebstrap"
[ -f "$TARGET/.vitreon-stamp" ] && [ "$(cat "$TARGET/.vitreon-stamp")" = "$stamp" ] && exit 0

fail() {
  echo "wine10-root: $*" >&2
  exit 1
}

for tool in mmdebstrap bwrap; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: ./scripts/install-deps.sh wine10 installs it"
done
source "$ROOT/scripts/userns.sh"
why=$(userns_check root) || fail "$why"

source "$ROOT/scripts/debian-archive.sh"
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list.d/*.sources or \
/etc/apt/sources.list, so Debian 13 cannot be fetched"

started=$SECONDS
log_dir="$ROOT/build/wine10"
mkdir -p "$log_dir"
echo "== Debian 13 with Wine 10: making it in $TARGET, from $uri"
rm -rf "$PARTIAL"
mkdir -p "$PARTIAL"
# The devices are left out: the sandbox brings its own /dev. Recommends are not installed, as
# mmdebstrap does by default.
include=$(IFS=,; echo "${PACKAGES[*]}")
{ mmdebstrap --mode=unshare --variant=minbase --include="$include" "$SUITE" - "$uri" |
    tar -C "$PARTIAL" -x --no-same-owner --no-same-permissions --exclude='./dev/*'; } \
  2>"$log_dir/mmdebstrap.log" ||
  { tail -n 20 "$log_dir/mmdebstrap.log" >&2
    fail "mmdebstrap of $SUITE from $uri failed (see $log_dir/mmdebstrap.log)"; }

# Wine needs a /proc to find itself, which bubblewrap gives it, and a HOME: without one it looks
# the caller up in the root's /etc/passwd, and an ordinary user's uid is not there.
wine_version=$(bwrap --bind "$PARTIAL" / --proc /proc --dev-bind /dev /dev --tmpfs /tmp \
               --unshare-user --unshare-pid --unshare-net --die-with-parent \
               /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp WINEDEBUG=-all wine --version 2>&1) ||
  fail "the root's Wine does not run: $wine_version"
echo "$stamp" >"$PARTIAL/.vitreon-stamp"
rm -rf "$TARGET"
mv "$PARTIAL" "$TARGET"
echo "Made the Debian 13 root with $wine_version in $((SECONDS - started)) s"
