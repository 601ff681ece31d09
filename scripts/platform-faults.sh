#!/usr/bin/env bash
# Shows each fault of docs/platform-faults.md again: under the host's Wine and, when the other
# Debian release's root and its prefix exist (scripts/test.sh makes them), under its Wine. For
# each fault and Wine it prints one line, "still there" or "gone" with its counts, or "not told"
# when the run that must not show the fault went wrong too (tests/faults/platform_faults.py). A
# "gone" tells a maintainer that the fault's workaround can go.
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

# Under the host's Wine, whichever it is: the harness asks `wine --version`.
"${FAULTS[@]}"
other_wine="$ROOT/build/other-wine"
if [ -f "$other_wine/root/.vitreon-stamp" ] && [ -f "$other_wine/prefix/system.reg" ] &&
   other=$("$ROOT/scripts/debian-release.sh" other); then
  # The root's own Python, in the sandbox.
  FAULTS[0]=/usr/bin/python3
  VITREON_WINE=${other##* } "$ROOT/scripts/other-wine.sh" run prefix "${FAULTS[@]}"
else
  echo "The other Debian release's Wine: not tried: no root with its prefix in $other_wine" \
       "(scripts/test.sh makes them)"
fi
echo "Took $((SECONDS - started)) s"
