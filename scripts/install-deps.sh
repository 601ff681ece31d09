#!/usr/bin/env bash
# Usage: scripts/install-deps.sh SET...
#
# Installs the Debian packages that the named sets need and this machine lacks, through sudo
# unless it runs as root. It installs nothing when all of them are there. These are the sets.
#   run         Building vitreon.exe and running it under Wine.
#   test        The tests, on top of run.
#   release     The root of the release's toolchain, and signing.
#   mesa        Building Mesa's Windows OpenGL driver (scripts/mesa-wgl.sh).
#   other-wine  The root and sandbox of the other Debian release's Wine.
#   other-host  The fresh system of scripts/other-host.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/temporary.sh"

sets="run, test, release, mesa, other-wine, other-host"
[ $# -gt 0 ] || { echo "usage: $0 SET... (sets: $sets)" >&2; exit 2; }

# The LLVM version of the clang build and its analysis: 19 on the Debian releases known here, and
# on any other host the newest from 19 up that apt knows, as the build takes the newest it finds
# (cmake/clang-mingw-w64-x86_64.cmake). The layout check needs clang-format 19 itself, which
# such a host may lack: the check is then skipped, and says why.
llvm_version() {
  local codename release
  source "$(dirname "${BASH_SOURCE[0]}")/lib/debian-release.sh"
  codename=$(host_codename)
  for release in "${KNOWN_RELEASES[@]}"; do
    [ "${release%% *}" != "$codename" ] || { echo 19; return; }
  done
  apt-cache search --names-only '^clang-[0-9]+$' | sed -n 's/^clang-\([0-9]*\) .*/\1/p' |
    awk '$1 >= 19' | sort -n | tail -n 1
}

packages=()
for set in "$@"; do
  case "$set" in
    run) packages+=(
      cmake make                      # the build
      g++-mingw-w64-x86-64-posix      # the cross compiler, Windows headers and import libraries
      wine wine64                     # runs the Windows executables
      xvfb xcompmgr                   # a virtual desktop that blends per-pixel alpha
      x11-utils xdotool imagemagick   # looking at windows, real input, painting, screenshots
      python3                         # the build lays the stripped exe out for a signature
    ) ;;
    test)
      llvm=$(llvm_version)
      [ -n "$llvm" ] || {
        echo "$0: apt knows no clang-N package from 19 up: run 'sudo apt-get update' first" >&2
        exit 1
      }
      packages+=(
        "clang-$llvm" "lld-$llvm" "llvm-$llvm"  # the second build: compiler, linker, archiver
        "clang-tidy-$llvm"            # static analysis of src/
        shellcheck                    # the check of the shell scripts
        googletest                    # unit-test sources, built with the cross compiler
        python3                       # the end-to-end tests
        openbox                       # a window manager on the window test's desktop
        procps                        # ps and pgrep, for memory readings and Wine's desktop
        git                           # the release test snapshots the tree as one commit
        openssl                       # the release test's throwaway certificates and time stamps
        osslsigncode gnupg            # the release test signs with them and checks the signatures
        gdb                           # the release test reads the exe with its debug file
      )
      # The layout check of the C and C++ code, which takes clang-format 19 alone.
      if [ "$llvm" = 19 ] || apt-cache show clang-format-19 >/dev/null 2>&1; then
        packages+=(clang-format-19)
      fi
      ;;
    release) packages+=(
      mmdebstrap debian-archive-keyring  # makes the toolchain's root from Debian's archive
      uidmap                          # the subordinate ids mmdebstrap maps for an ordinary user
      bubblewrap                      # the sandbox the release is built and zipped in
      git                             # the commit: the entries' time, and whether the tree is dirty
      python3                         # the release's name, and the README's line for its exe
      osslsigncode                    # signs the exe, when the publisher gives a key
      gnupg                           # signs SHA256SUMS, when the publisher names a key
    ) ;;
    mesa) packages+=(
      dpkg-dev xz-utils patch         # apt-get source, dpkg-source and Debian's patches
      g++-mingw-w64-x86-64-posix      # the cross compilers
      meson ninja-build pkg-config    # Mesa's build
      bison flex python3-mako         # its parsers and code generators, with Debian's python3
    ) ;;
    other-wine) packages+=(
      mmdebstrap debian-archive-keyring  # makes the root from Debian's archive, checked
      uidmap                          # the subordinate ids mmdebstrap maps for an ordinary user
      bubblewrap                      # the sandbox around it, with no mounts on the host
    ) ;;
    other-host) packages+=(
      mmdebstrap debian-archive-keyring  # makes the system from Debian's archive, checked
      uidmap                          # maps an ordinary user's subordinate ids into it
      slirp4netns                     # a route to the archive from its own network namespace
      git                             # the commit it clones
    ) ;;
    *) echo "$0: no set named '$set' (sets: $sets)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  # Sets may share a package.
  [[ " ${missing[*]} " != *" $package "* ]] || continue
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
