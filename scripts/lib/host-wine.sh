#!/usr/bin/env bash
# Runs a test's command under the host's Wine, in a prefix of the project's own, whoever starts it.
# ctest gives every test executable of the host's Wine to it (tests/CMakeLists.txt). So a ctest
# run by hand in build/mingw keeps to the project's prefixes, as scripts/test.sh's runs do.
#
#   host-wine.sh PREFIX COMMAND...
#
# It runs COMMAND with WINEPREFIX=PREFIX and the Wine settings of scripts/lib/common.sh, and it
# leaves the caller's WINEPREFIX unused. A Wine user's WINEPREFIX, or ~/.wine when none is set, is
# theirs. A test there would rewrite their registry and stop their programs. So PREFIX must be one
# that scripts/test.sh made. This script never makes one, since Wine would make it at its default
# depth of 24.
#
# A GoogleTest case needs an X display, unless its suite matches the extended regular expression
# in VITREON_DISPLAY_FREE. Without a display, Wine gives the case no window, and the case would
# fail on that. So where DISPLAY is unset, as in a console without X, such a case is not run.
# Either refusal exits with 77, which ctest counts as a skip, and names the command that runs the
# test.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX COMMAND..." >&2; exit 2; }
prefix=$1
shift
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ ! -f "$prefix/system.reg" ]; then
  echo "host-wine: no Wine prefix in $prefix: ./scripts/test.sh makes it" >&2
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  for arg in "$@"; do
    case "$arg" in
      --gtest_filter=*) case_name=${arg#*=} ;;
      *) continue ;;
    esac
    if ! grep -qE "${VITREON_DISPLAY_FREE:-^$}" <<<"$case_name"; then
      # Its name in ctest, as tests/CMakeLists.txt registers it.
      test_name=$case_name
      [ "${VITREON_DRIVER:-}" != mesa ] || test_name="mesa.$test_name"
      [ -z "${VITREON_WINE:-}" ] || test_name="wine$VITREON_WINE.$test_name"
      echo "host-wine: $case_name needs an X display, and DISPLAY is unset:" \
           "./scripts/test.sh -R '^${test_name//./\\.}\$' runs it on a virtual one" >&2
      exit 77
    fi
  done
fi
export WINEPREFIX="$prefix"
exec "$@"
