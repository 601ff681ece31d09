#!/usr/bin/env bash
# Usage: scripts/mesa-wgl.sh
#
# Builds Mesa's own Windows OpenGL driver from Debian 12's mesa source package, and keeps its two
# DLLs in build/mesa-wgl/. The tests run under Wine with these DLLs as a second OpenGL driver.
# A later run finds the DLLs there and builds nothing. scripts/test.sh runs this script itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/temporary.sh"

# Where the source comes from, and why the system's apt configuration stays untouched:
# docs/testing.md ("The commands").

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/build/mesa-wgl"
WORK="$ROOT/build/mesa"

# What the driver is made of: Windows as the only platform, softpipe as the only driver (there is
# no LLVM for Windows here, so no llvmpipe), and none of the other APIs or compressors. The stamp
# holds these, so a change here rebuilds.
MESON_OPTIONS=(
  --buildtype=release -Db_ndebug=true
  -Dplatforms=windows -Dgallium-drivers=swrast -Dvulkan-drivers= -Dllvm=disabled
  -Dglx=disabled -Degl=disabled -Dgbm=disabled -Dgles1=disabled -Dgles2=disabled
  -Dshared-glapi=disabled -Dzlib=disabled -Dzstd=disabled
)
TARGET=src/gallium/targets/libgl-gdi/opengl32.dll
DLLS=(opengl32.dll libgallium_wgl.dll)

stamp_options="options: ${MESON_OPTIONS[*]}"
if [ -f "$OUT/stamp" ] && grep -qxF "$stamp_options" "$OUT/stamp" &&
   [ -f "$OUT/opengl32.dll" ] && [ -f "$OUT/libgallium_wgl.dll" ]; then
  exit 0
fi

fail() {
  echo "mesa-wgl: $*" >&2
  exit 1
}

echo "== Mesa's Windows OpenGL driver: building it once into $OUT"
started=$SECONDS
"$ROOT/scripts/install-deps.sh" mesa

source "$(dirname "${BASH_SOURCE[0]}")/lib/debian-archive.sh"
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list.d/*.sources or \
/etc/apt/sources.list, so Mesa's source cannot be fetched"

apt_dir="$WORK/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' \
  "$uri" >"$apt_dir/sources.list"
echo "Adding a deb-src entry for bookworm main, from the system's own archive, in" \
  "$apt_dir/sources.list (used by this script alone; the system's apt sources are left as they are)"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt-get "${apt_options[@]}" update -q >"$apt_dir/update.log" 2>&1 ||
  fail "apt-get update of the deb-src entry failed (see $apt_dir/update.log)"

rm -rf "$WORK/download" "$WORK/source"
mkdir -p "$WORK/download"
(cd "$WORK/download" && apt-get "${apt_options[@]}" source --download-only mesa) \
  >"$WORK/download.log" 2>&1 ||
  fail "Debian's mesa source package could not be downloaded (see $WORK/download.log)"
# Run as root, apt hands its partial folders to its own _apt user for the download; they are the
# caller's, under build/, and a later run's check of build/ must find nothing of another user's.
[ "$(id -u)" -ne 0 ] || chown -R 0:0 "$apt_dir"
dsc=$(find "$WORK/download" -maxdepth 1 -name "mesa_*.dsc" -print -quit)
[ -n "$dsc" ] || fail "no mesa_*.dsc was downloaded (see $WORK/download.log)"
version=$(sed -n 's/^Version: //p' "$dsc")
echo "Unpacking mesa $version"
# apt-get checked the three files against the archive's signed index; dpkg-source checks the
# tarball and the diff against the .dsc once more. It cannot check the .dsc's own signature, whose
# keys are in debian-keyring, and says so in its log.
dpkg-source -x "$dsc" "$WORK/source" >"$WORK/unpack.log" 2>&1 ||
  fail "dpkg-source could not unpack $dsc (see $WORK/unpack.log)"
rm -f "$WORK"/mesa_*.orig.tar.*  # dpkg-source's copy of the tarball beside the tree

# The package is source format 1.0: dpkg-source leaves Debian's patches for the build to apply.
if [ -f "$WORK/source/debian/patches/series" ]; then
  while read -r patch _; do
    case "$patch" in '' | '#'*) continue ;; esac
    patch -d "$WORK/source" -p1 -N -s <"$WORK/source/debian/patches/$patch" ||
      fail "Debian's patch $patch does not apply"
  done <"$WORK/source/debian/patches/series"
fi

# There is no x86_64-w64-mingw32-pkg-config: the host's pkg-config with a libdir of nothing finds
# no Linux library for the Windows build.
cat >"$WORK/cross.ini" <<'EOF'
[binaries]
c = 'x86_64-w64-mingw32-gcc-posix'
cpp = 'x86_64-w64-mingw32-g++-posix'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
windres = 'x86_64-w64-mingw32-windres'
pkg-config = 'pkg-config'

[properties]
pkg_config_libdir = ''

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'

[built-in options]
c_link_args = ['-static']
cpp_link_args = ['-static']
EOF

# Meson and Mesa's code generators need Debian's own python3, which has mako: a python3 earlier on
# PATH (pyenv, a virtualenv) would hide it.
export PATH="/usr/bin:/bin:$PATH"
rm -rf "$WORK/build"
meson setup "$WORK/build" "$WORK/source" --cross-file "$WORK/cross.ini" "${MESON_OPTIONS[@]}" \
  >"$WORK/setup.log" 2>&1 ||
  { tail -n 30 "$WORK/setup.log" >&2; fail "meson setup failed (see $WORK/setup.log)"; }
ninja -C "$WORK/build" "$TARGET" >"$WORK/build.log" 2>&1 ||
  { tail -n 30 "$WORK/build.log" >&2; fail "the build failed (see $WORK/build.log)"; }

mkdir -p "$OUT"
rm -f "$OUT/stamp"
for dll in "${DLLS[@]}"; do
  path=$(find "$WORK/build/src/gallium/targets" -name "$dll" -type f | head -n 1)
  [ -n "$path" ] || fail "the build made no $dll"
  x86_64-w64-mingw32-strip -o "$OUT/$dll" "$path"
done
printf 'mesa %s\n%s\n' "$version" "$stamp_options" >"$OUT/stamp"
echo "Built Mesa $version's opengl32.dll and libgallium_wgl.dll in $((SECONDS - started)) s"
