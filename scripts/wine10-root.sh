#!/usr/bin/env bash
# Makes build/wine10/root: a Debian 13 ("trixie") root with Wine 10 and the display and input tools
# that the tests use, from the Debian archive that the system already installs from. The tests run
# under Wine 10 inside it, through scripts/wine10.sh. It is made once: a stamp naming the suite
# and the packages lets a later run find it and do nothing.
#
# Nothing is mounted on the host. debootstrap mounts /proc and /sys in the root it makes (and may
# bind the host's devices there), so it runs in a mount namespace of its own, which ends with it
# even when it is killed: `rm -rf build` stays safe whatever happens. apt-get in a chroot needs no
# mounts at all. The system's apt configuration is left as it is; only the root's own is written.
# debootstrap needs root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET="$ROOT/build/wine10/root"
SUITE=trixie
# Wine and its 64-bit loader; Xvfb with Mesa's GLX and software renderers; the compositing
# manager; xdotool, xprop, xwininfo and xdpyinfo; ImageMagick's painting and screenshots; Python
# for the end-to-end harness, and mingw-w64's objdump for its look at the exe's imports; pgrep for
# Wine's desktop process; a window manager, without which Wine 10 writes no window state to X.
PACKAGES=(wine wine64 xvfb xcompmgr xdotool x11-utils imagemagick libgl1-mesa-dri libglx-mesa0
          libgl1 python3 binutils-mingw-w64-x86-64 procps openbox)

stamp="suite: $SUITE; packages: ${PACKAGES[*]}"
[ -f "$TARGET/.vitreon-stamp" ] && [ "$(cat "$TARGET/.vitreon-stamp")" = "$stamp" ] && exit 0

fail() {
  echo "wine10-root: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "making the Debian 13 root needs root (debootstrap and chroot)"
for tool in debootstrap bwrap; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: ./scripts/install-deps.sh wine10 installs it"
done

source "$(dirname "${BASH_SOURCE[0]}")/debian-archive.sh"
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list.d/*.sources or \
/etc/apt/sources.list, so Debian 13 cannot be fetched"

started=$SECONDS
log_dir="$ROOT/build/wine10"
mkdir -p "$log_dir"
# A root that was made whole for this suite (its stamp is written last) only lacks packages added
# to the list since: apt-get installs them in it, in far less time than a new root takes.
if [ -f "$TARGET/.vitreon-stamp" ] && [[ "$(cat "$TARGET/.vitreon-stamp")" == "suite: $SUITE;"* ]]
then
  echo "== Debian 13 with Wine 10: adding the packages it lacks to $TARGET"
  rm "$TARGET/.vitreon-stamp"
else
  echo "== Debian 13 with Wine 10: making it once in $TARGET, from $uri"
  # A root that a failed or interrupted run left half made is made again from nothing; never with
  # anything mounted in it, whose files rm would reach.
  ! grep -qF " $TARGET/" /proc/self/mountinfo ||
    fail "something is mounted under $TARGET (see /proc/self/mountinfo): unmount it first"
  rm -rf "$TARGET"
  unshare --mount --propagation private \
    debootstrap --variant=minbase "$SUITE" "$TARGET" "$uri" >"$log_dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$log_dir/debootstrap.log" >&2
      fail "debootstrap of $SUITE from $uri failed (see $log_dir/debootstrap.log)"; }
fi

# A chroot has no /proc: apt and dpkg work without it, and services must not start in it.
printf '#!/bin/sh\nexit 101\n' >"$TARGET/usr/sbin/policy-rc.d"
chmod +x "$TARGET/usr/sbin/policy-rc.d"
in_root() {
  chroot "$TARGET" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}
{ in_root apt-get update -q &&
  in_root apt-get install -y -q --no-install-recommends "${PACKAGES[@]}" &&
  in_root apt-get clean; } >"$log_dir/apt.log" 2>&1 ||
  { tail -n 20 "$log_dir/apt.log" >&2
    fail "installing Wine 10 and the test tools in the root failed (see $log_dir/apt.log)"; }

# Wine needs a /proc to find itself, which a chroot lacks: bubblewrap gives it one of its own.
wine_version=$(bwrap --bind "$TARGET" / --proc /proc --dev /dev --tmpfs /tmp --unshare-pid \
               --unshare-net --die-with-parent /usr/bin/env -i PATH=/usr/bin:/bin WINEDEBUG=-all \
               wine --version 2>&1) ||
  fail "the root's Wine does not run: $wine_version"
echo "$stamp" >"$TARGET/.vitreon-stamp"
echo "Made the Debian 13 root with $wine_version in $((SECONDS - started)) s"
