#!/usr/bin/env bash
# Builds vitreon.exe again from a copy of the sources in another folder, the way the README's
# commands build it, and checks that it is byte for byte the exe under test, and its debug file
# the one beside it: anyone can then check a downloaded exe against a build of their own.
set -euo pipefail
source_dir=$1
built=$2
built_debug="$(dirname "$built")/vitreon.debug"

copy=$(mktemp -d "${TMPDIR:-${TMP:-/tmp}}/vitreon-rebuild.XXXXXX")
trap 'rm -rf "$copy"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
cmake --preset mingw -S "$copy" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$copy/build/mingw" --target vitreon --parallel "$(nproc)" >/dev/null

# The built file, and its twin from the other folder.
compare() {
  if cmp "$1" "$2"; then
    echo "$(basename "$2") built in $copy is identical: $(sha256sum <"$1" | cut -d' ' -f1)"
  else
    echo "$(basename "$2") built in another folder differs from $1" >&2
    return 1
  fi
}
status=0
compare "$built" "$copy/build/mingw/vitreon.exe" || status=1
compare "$built_debug" "$copy/build/mingw/vitreon.debug" || status=1
exit "$status"
