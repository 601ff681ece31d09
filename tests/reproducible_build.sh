#!/usr/bin/env bash
# Builds vitreon.exe again from a copy of the sources in another folder, the way the README's
# commands build it, and checks that it is byte for byte the exe under test: anyone can then check
# a downloaded exe against a build of their own.
set -euo pipefail
source_dir=$1
built=$2

copy=$(mktemp -d /tmp/vitreon-rebuild.XXXXXX)
trap 'rm -rf "$copy"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
cmake --preset mingw -S "$copy" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$copy/build/mingw" --target vitreon --parallel "$(nproc)" >/dev/null

if cmp "$built" "$copy/build/mingw/vitreon.exe"; then
  echo "vitreon.exe built in $copy is identical: $(sha256sum <"$built" | cut -d' ' -f1)"
else
  echo "vitreon.exe built in another folder differs from $built" >&2
  exit 1
fi
