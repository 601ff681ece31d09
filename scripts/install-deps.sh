#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the run and the tests need and this machine
# lacks. Installs nothing when all of it is there.
# With the argument `mesa`, installs instead what scripts/mesa-wgl.sh needs to build Mesa's Windows
# OpenGL driver from Debian's source package.
set -euo pipefail

packages=(
  cmake make                      # the build
  g++-mingw-w64-x86-64-posix      # the cross compiler, Windows headers and import libraries
  clang-19 lld-19 llvm-19         # the second build: compiler, linker, archiver
  clang-tidy-19                   # static analysis of src/ in the tests
  googletest                      # unit-test sources, built with the cross compiler
  wine wine64                     # runs the Windows executables
  xvfb xcompmgr                   # a virtual desktop that blends per-pixel alpha
  x11-utils x11-xserver-utils xdotool imagemagick  # looking at windows, real input, screenshots
  python3                         # the end-to-end tests
  procps                          # ps, for the end-to-end tests' memory readings
)
if [ "${1:-}" = mesa ]; then
  packages=(
    dpkg-dev xz-utils patch         # apt-get source, dpkg-source and Debian's patches
    g++-mingw-w64-x86-64-posix      # the cross compilers
    meson ninja-build pkg-config    # Mesa's build
    bison flex python3-mako         # its parsers and code generators, with Debian's python3
  )
fi

missing=()
for package in "${packages[@]}"; do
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
