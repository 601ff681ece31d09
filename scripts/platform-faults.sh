#!/usr/bin/env bash
# Usage: scripts/platform-faults.sh [SHOTS]
#
# Shows again the faults of docs/platform-faults.md that a program can show, under the host's Wine
# and under the other Debian release's Wine. For each fault and Wine it prints one line, with its
# counts. The line says "still there", "gone", or "not told" when the run without the fault went
# wrong too. A "gone" tells a maintainer that the fault's workaround can go.
# SHOTS is the number of screenshots of the layered window for each Wine (800 by default).
# No test runs this script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"

# Only the project's own prefix is copied: a copy shares its files through hard links.
unset VITREON_WINEPREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
shots=${1:-800}
started=$SECONDS

"$ROOT/scripts/install-deps.sh" run test other-wine
build_project tests >/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start_wine
  stop_wine
fi
FAULTS=(python3 "$ROOT/tests/faults/platform_faults.py" "$BUILD_DIR/tests" "$shots")

# Under the host's Wine, whichever it is: the harness asks `wine --version`.
"${FAULTS[@]}"

source "$ROOT/scripts/lib/userns.sh"
other_wine="$ROOT/build/other-wine"
session=""
end_session() {
  [ -z "$session" ] || { kill "$session" 2>/dev/null || true; wait "$session" 2>/dev/null || true; }
}
trap end_session EXIT
# Only a root still to be made needs mmdebstrap's subordinate ids.
need=root
[ ! -f "$other_wine/root/.vitreon-stamp" ] || need=""
if ! other=$("$ROOT/scripts/lib/debian-release.sh" other 2>&1); then
  echo "The other Debian release's Wine: not tried: $other"
elif ! why=$(userns_check $need); then
  echo "The other Debian release's Wine: not tried: $why"
else
  mkdir -p "$other_wine"
  # After the host's shots, which a build beside them would make busier; a later run finds it made.
  "$ROOT/scripts/mesa-wgl.sh" </dev/null >"$ROOT/build/mesa-wgl.log" 2>&1 ||
    { cat "$ROOT/build/mesa-wgl.log" >&2; echo "Mesa's Windows WGL was not built" >&2; exit 1; }
  "$ROOT/scripts/other-wine-root.sh" >"$other_wine/root.log" 2>&1 ||
    { cat "$other_wine/root.log" >&2; echo "The other release's root was not made" >&2; exit 1; }
  # The session makes the other Wine's prefixes, as it does for test.sh's runs.
  "$ROOT/scripts/lib/other-wine.sh" session </dev/null >"$other_wine/session.log" 2>&1 &
  session=$!
  if ! "$ROOT/scripts/lib/other-wine.sh" wait "$session"; then
    cat "$other_wine/session.log" >&2
    echo "The other Wine's session did not start" >&2
    exit 1
  fi
  # The root's own Python, in the sandbox.
  FAULTS[0]=/usr/bin/python3
  VITREON_WINE=${other##* } "$ROOT/scripts/lib/other-wine.sh" run prefix "${FAULTS[@]}"
fi
echo "Took $((SECONDS - started)) s"
