#!/usr/bin/env bash
# Builds vitreon.exe again from a copy of the sources in another folder, the way the README's
# commands build it, and checks that it is byte for byte the exe under test, and its debug file
# the one beside it: anyone can then check a downloaded exe against a build of their own. Then it
# configures and builds that copy once more, which must make nothing and leave nothing in the
# temporary folder: every command configures before it builds.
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

# Every target this time, then the same again with a temporary folder of its own to look into.
cmake --build "$copy/build/mingw" --parallel "$(nproc)" >/dev/null
caller_tmp="$copy/caller-tmp"
mkdir "$caller_tmp"
again=$(export TMPDIR="$caller_tmp" TMP="$caller_tmp"
  cmake --preset mingw -S "$copy" -DBUILD_TESTING=OFF 2>&1 &&
    cmake --build "$copy/build/mingw" --parallel "$(nproc)" 2>&1) ||
  { echo "$again" >&2; echo "the built copy did not configure and build again" >&2; exit 1; }
if made=$(grep -E '(Building|Linking) ' <<<"$again"); then
  echo "a configure and build of the built copy made these again:" >&2
  echo "$made" >&2
  status=1
fi
if left=$(find "$caller_tmp" -mindepth 1 | grep .); then
  echo "a configure and build of the built copy left these in its temporary folder:" >&2
  echo "$left" >&2
  status=1
fi
exit "$status"
