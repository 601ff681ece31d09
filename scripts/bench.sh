#!/usr/bin/env bash
# Builds Vitreon and runs its benchmark under Wine: the pixel work of a frame against a plain copy
# of its bytes, and the frame rate against the same loop without that work. It uses the current
# display when DISPLAY is set, otherwise a virtual desktop of its own.
#
# --driver wine (the default) runs it on Wine's own WGL; --driver mesa on Mesa's Windows WGL over
# softpipe, built by scripts/mesa-wgl.sh on first use, in the prefix build/wineprefix-mesa.
set -euo pipefail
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
