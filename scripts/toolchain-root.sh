#!/usr/bin/env bash
# Usage: scripts/toolchain-root.sh [make | build SOURCE DIR | run [BIND...] -- CMD | packages |
#                                   suite]
#
# With no argument, or with make, it makes build/toolchain/root, a Debian 12 root with the
# compilers a release is built with, unless the root is there. scripts/release.sh builds every
# release in it.
#   build SOURCE DIR        Builds vitreon.exe of SOURCE in the root, into DIR, as a release is.
#   run [BIND...] -- CMD    Runs CMD in the root, with bubblewrap's BIND options.
#   packages                Lists the root's packages, "name version" a line.
#   suite                   Names the root's Debian release and point release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/temporary.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARGET="$ROOT/build/toolchain/root"
SUITE=bookworm
# The cross compiler with mingw-w64's headers, import libraries and binutils; CMake and make; the
# python3 that lays the stripped exe out for a signature and whose zlib compresses the archives.
PACKAGES=(g++-mingw-w64-x86-64-posix cmake make python3)

source "$ROOT/scripts/lib/debian-root.sh"

fail() {
  echo "toolchain-root: $*" >&2
  exit 1
}

case "${1:-make}" in
  make)
    debian_root_make "$TARGET" "$SUITE" "Debian 12 with the release's toolchain" \
      x86_64-w64-mingw32-g++-posix --version -- "${PACKAGES[@]}" ||
      fail "no root with the release's toolchain was made"
    ;;
  build)
    [ $# -eq 3 ] || fail "usage: $0 build SOURCE_DIR BUILD_DIR"
    source_dir=$(cd "$2" && pwd)
    mkdir -p "$3"
    build_dir=$(cd "$3" && pwd)
    # The sources read-only and the build folder writable, both at their own paths, which the
    # build's cache holds.
    binds=(--ro-bind "$source_dir" "$source_dir" --bind "$build_dir" "$build_dir")
    "$0" run "${binds[@]}" -- cmake --preset mingw -S "$source_dir" -B "$build_dir" \
      -DBUILD_TESTING=OFF >/dev/null
    "$0" run "${binds[@]}" -- cmake --build "$build_dir" --target vitreon --parallel "$(nproc)"
    ;;
  run)
    shift
    debian_root_current "$TARGET" "$SUITE" "${PACKAGES[@]}" ||
      fail "no root with the release's toolchain in $TARGET: scripts/toolchain-root.sh makes it"
    # The toolchain file of a release commit before 1.1.4 asks for Wine, which runs the tests. A
    # release build runs none, and the root has no Wine: a stand-in that fails.
    debian_root_run "$TARGET" --ro-bind "$TARGET/usr/bin/false" /usr/bin/wine "$@"
    ;;
  packages)
    debian_root_current "$TARGET" "$SUITE" "${PACKAGES[@]}" ||
      fail "no root with the release's toolchain in $TARGET: scripts/toolchain-root.sh makes it"
    # The root's own dpkg-query and sort, in its own locale: nothing of the host's.
    debian_root_run "$TARGET" -- sh -c "dpkg-query -W -f='\${Package} \${Version}\n' | sort"
    ;;
  suite)
    debian_root_current "$TARGET" "$SUITE" "${PACKAGES[@]}" ||
      fail "no root with the release's toolchain in $TARGET: scripts/toolchain-root.sh makes it"
    echo "$SUITE (Debian $(cat "$TARGET/etc/debian_version"))"
    ;;
  *) fail "usage: $0 [make | build SOURCE_DIR BUILD_DIR | run [BIND...] -- COMMAND... |" \
       "packages | suite]" ;;
esac
