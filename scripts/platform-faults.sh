#!/usr/bin/env bash
# Shows each fault of docs/platform-faults.md again: under the host's Wine 8 and, when the Debian
# 13 root and its prefix exist (scripts/test.sh makes them), under its Wine 10. For each fault and
# Wine it prints one line, "still there" or "gone" with its counts, or "not told" when the run
# that must not show the fault went wrong too (tests/faults/platform_faults.py). A "gone" tells a
# maintainer that the fault's workaround can go.
#
#   platform-faults.sh [SHOTS]    SHOTS screenshots of the layered window for each Wine (800)
#
# It installs what is missing of the test set's packages (through sudo when not root), builds
# the tests' small programs and needs no root otherwise. Everything runs on virtual desktops of
# its own, each in its own copy of the project's prefix, which end with it; it stops no
# wineserver but that of a prefix it made itself. No test runs it.
set -euo pipefail

# Only the project's own prefix is copied: a copy shares its files through hard links.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shots=${1:-800}
started=$SECONDS

"$ROOT/scripts/install-deps.sh" run test
build_project tests >/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start_wine
  stop_wine
fi
FAULTS=(python3 "$ROOT/tests/faults/platform_faults.py" "$BUILD_DIR/tests" "$shots")

VITREON_WINE=8 "${FAULTS[@]}"
if [ -f "$ROOT/build/wine10/root/.vitreon-stamp" ] && [ -f "$ROOT/build/wine10/prefix/system.reg" ]
then
  # The root's own Python, in the sandbox.
  FAULTS[0]=/usr/bin/python3
  VITREON_WINE=10 "$ROOT/scripts/wine10.sh" run prefix "${FAULTS[@]}"
else
  echo "Wine 10: not tried: no Debian 13 root with its prefix in build/wine10" \
       "(scripts/test.sh makes them)"
fi
echo "Took $((SECONDS - started)) s"
