#!/usr/bin/env bash
# Makes a release of the checked-out commit: builds vitreon.exe with the mingw-w64 preset and
# writes dist/ afresh with
#   vitreon-<version>-windows-x64.zip        vitreon.exe, LICENSE and README.txt
#   vitreon-<version>-windows-x64-debug.zip  vitreon.debug, the exe's debug information
#   SHA256SUMS                               the checksums of both archives and of the two files
#                                            in them, for sha256sum -c
# The version is the one in CMakeLists.txt's project(), and CHANGELOG.md must have an entry for
# it. Two runs from one commit give the same archives, byte for byte, in any folder and at any
# time: their entries carry the commit's time and nothing of the files they were made from. A
# tree with uncommitted changes still gives archives, named ...-dirty-..., that are no release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

version=$(sed -n 's/^project(Vitreon VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt's project()" >&2; exit 1; }
if ! grep -Eq "^## \[${version//./\\.}\] - [0-9]{4}-[0-9]{2}-[0-9]{2}\$" "$ROOT/CHANGELOG.md"; then
  echo "release.sh: CHANGELOG.md has no entry for $version, the version in CMakeLists.txt." >&2
  echo "Add one, headed '## [$version] - YYYY-MM-DD', before making the release." >&2
  exit 1
fi

"$ROOT/scripts/install-deps.sh" run release

if ! commit=$(git -C "$ROOT" rev-parse --verify -q HEAD); then
  echo "release.sh: $ROOT is not a git checkout; the archive takes its time from the commit." >&2
  exit 1
fi
commit_time=$(git -C "$ROOT" log -1 --format=%ct "$commit")
name="vitreon-$version"
made_from=$commit
if [ -n "$(git -C "$ROOT" status --porcelain)" ]; then
  name="vitreon-$version-dirty"
  made_from="$commit, with changes that were not committed: no release"
  echo "The tree has uncommitted changes: the archive is named $name-windows-x64.zip and is no release."
fi
archive="$name-windows-x64.zip"
debug_archive="$name-windows-x64-debug.zip"

build_project

dist="$ROOT/dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# CRLF line ends, which every Notepad shows as lines.
sed -e "s/@VERSION@/$version/g" -e "s/@ARCHIVE@/$archive/g" \
  -e "s/@DEBUG_ARCHIVE@/$debug_archive/g" -e "s/@COMMIT@/$made_from/g" \
  -e 's/$/\r/' "$ROOT/release/README.txt" >"$stage/README.txt"
sed -e 's/$/\r/' "$ROOT/LICENSE" >"$stage/LICENSE"

exe="$stage/vitreon.exe"
cp "$BUILD_DIR/vitreon.exe" "$exe"
cp "$BUILD_DIR/vitreon.debug" "$stage/vitreon.debug"

rm -rf "$dist"
mkdir -p "$dist"
# Debian's own python3: its zlib decides the compressed bytes, and another python3 may come first
# on PATH.
/usr/bin/python3 "$ROOT/scripts/zip_release.py" "$dist/$archive" "$commit_time" \
  "$exe" "$stage/README.txt" "$stage/LICENSE"
/usr/bin/python3 "$ROOT/scripts/zip_release.py" "$dist/$debug_archive" "$commit_time" \
  "$stage/vitreon.debug"
# Bare names, so that one check works beside the downloaded archives and again after unpacking.
{
  (cd "$dist" && sha256sum "$archive" "$debug_archive")
  (cd "$stage" && sha256sum vitreon.exe vitreon.debug)
} >"$dist/SHA256SUMS"

echo "Made dist/$archive and dist/$debug_archive from commit $commit:"
cat "$dist/SHA256SUMS"
