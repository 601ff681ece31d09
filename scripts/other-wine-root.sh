#!/usr/bin/env bash
# Makes build/other-wine/root: a root of the other Debian release than the host's
# (scripts/debian-release.sh: Debian 13 "trixie" with Wine 10 on a Debian 12 host, Debian 12
# "bookworm" with Wine 8 on a Debian 13 one), with its Wine and the display and input tools that
# the tests use, from the Debian archive that the system already installs from. The tests run
# under that Wine inside it, through scripts/other-wine.sh. It is made once: a stamp naming the
# suite and the packages lets a later run find it and do nothing.
#
# No privileges: mmdebstrap builds the root in a user namespace of its own (as an ordinary user,
# over the subordinate ids that /etc/subuid and /etc/subgid give them) and hands it over as a
# tarball on a pipe, which tar unpacks as the caller, so every file of the root is the caller's
# and `rm -rf build` removes it. Root takes the same path. Nothing is mounted on the host, and
# the system's apt configuration is left as it is.
#
# The root is unpacked beside its place and moved there only once Wine runs in it, with its stamp
# written: a run that was interrupted leaves at most that half-made folder, which the next run
# deletes, never a root that looks whole. The Wine prefixes beside it were made by the Wine of the
# root it replaces, and go with it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIR="$ROOT/build/other-wine"
TARGET="$DIR/root"
PARTIAL="$TARGET.partial"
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

source "$ROOT/scripts/debian-release.sh"
other=$(other_release) || fail "$other, so there is no other release's Wine to run the tests under"
read -r SUITE VERSION WINE <<<"$other"
release="Debian $VERSION ($SUITE) with Wine $WINE"

stamp="suite: $SUITE; packages: ${PACKAGES[*]}; made by mmdebstrap"
[ -f "$TARGET/.vitreon-stamp" ] && [ "$(cat "$TARGET/.vitreon-stamp")" = "$stamp" ] && exit 0

for tool in mmdebstrap bwrap; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: ./scripts/install-deps.sh other-wine installs it"
done
source "$ROOT/scripts/userns.sh"
why=$(userns_check root) || fail "$why"

source "$ROOT/scripts/debian-archive.sh"
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list.d/*.sources or \
/etc/apt/sources.list, so $release cannot be fetched"

started=$SECONDS
mkdir -p "$DIR"
echo "== $release: making it in $TARGET, from $uri"
rm -rf "$PARTIAL"
mkdir -p "$PARTIAL"
# The devices are left out: the sandbox brings its own /dev. Recommends are not installed, as
# mmdebstrap does by default.
include=$(IFS=,; echo "${PACKAGES[*]}")
{ mmdebstrap --mode=unshare --variant=minbase --include="$include" "$SUITE" - "$uri" |
    tar -C "$PARTIAL" -x --no-same-owner --no-same-permissions --exclude='./dev/*'; } \
  2>"$DIR/mmdebstrap.log" ||
  { tail -n 20 "$DIR/mmdebstrap.log" >&2
    fail "mmdebstrap of $SUITE from $uri failed (see $DIR/mmdebstrap.log)"; }

# Wine needs a /proc to find itself, which bubblewrap gives it, and a HOME: without one it looks
# the caller up in the root's /etc/passwd, and an ordinary user's uid is not there.
wine_version=$(bwrap --bind "$PARTIAL" / --proc /proc --dev-bind /dev /dev --tmpfs /tmp \
               --unshare-user --unshare-pid --unshare-net --die-with-parent \
               /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp WINEDEBUG=-all wine --version 2>&1) ||
  fail "the root's Wine does not run: $wine_version"
echo "$stamp" >"$PARTIAL/.vitreon-stamp"
rm -rf "$TARGET" "$DIR/prefix" "$DIR/prefix-mesa"
mv "$PARTIAL" "$TARGET"
echo "Made the root of Debian $VERSION ($SUITE) with $wine_version in $((SECONDS - started)) s"
