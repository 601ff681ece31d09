#!/usr/bin/env bash
# Runs a test's command under the host's Wine in a prefix of the project's own, whoever starts it:
# ctest gives every test executable of the host's Wine to it (tests/CMakeLists.txt), so a ctest
# run by hand in build/mingw keeps to the project's prefixes as scripts/test.sh's runs do.
#
#   host-wine.sh PREFIX COMMAND...   runs COMMAND with WINEPREFIX=PREFIX, the Wine settings of
#                                    scripts/lib/common.sh, and the caller's WINEPREFIX unused
#
# A Wine user's WINEPREFIX, or ~/.wine when none is set, is theirs: a test there would rewrite
# their registry and stop their programs. So PREFIX must be one that scripts/test.sh made; this
# script never makes one, since Wine would make it at its default depth of 24.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX COMMAND..." >&2; exit 2; }
prefix=$1
shift
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ ! -f "$prefix/system.reg" ]; then
  echo "host-wine: no Wine prefix in $prefix: ./scripts/test.sh makes it" >&2
  exit 1
fi
export WINEPREFIX="$prefix"
exec "$@"
