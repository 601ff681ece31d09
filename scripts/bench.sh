#!/usr/bin/env bash
# Usage: scripts/bench.sh [--driver wine|mesa]
#
# Builds Vitreon and runs its benchmark under Wine. The benchmark times the pixel work of a frame
# against a plain copy of its bytes, and the frame rate against the same loop without that work.
# It uses the current display when DISPLAY is set, and otherwise a virtual X display of its own.
#
#   --driver wine   Runs it on Wine's own OpenGL driver (the default).
#   --driver mesa   Runs it on Mesa's Windows OpenGL driver, which scripts/mesa-wgl.sh builds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

driver=wine
while [ $# -gt 0 ]; do
  case "$1" in
    --driver) driver=${2:-}; shift 2 || shift ;;
    --driver=*) driver=${1#*=}; shift ;;
    *) echo "usage: $0 [--driver wine|mesa]" >&2; exit 2 ;;
  esac
done
case "$driver" in
  wine | mesa) ;;
  *) echo "unknown driver '$driver': wine or mesa" >&2; exit 2 ;;
esac

"$ROOT/scripts/install-deps.sh" run
[ "$driver" = wine ] || "$ROOT/scripts/mesa-wgl.sh"
build_project
prepare_wine_session
prefix=$WINEPREFIX
[ "$driver" = wine ] || { start_mesa_wine; prefix=$MESA_WINEPREFIX; }

echo "$(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "OpenGL driver: $driver"
WINEPREFIX="$prefix" timeout 180 wine "$BUILD_DIR/vitreon-bench.exe" </dev/null
