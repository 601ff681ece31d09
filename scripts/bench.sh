#!/usr/bin/env bash
# Builds Vitreon and runs its benchmark under Wine: the pixel work of a frame against a plain copy
# of its bytes, and the frame rate against the same loop without that work. It uses the current
# display when DISPLAY is set, otherwise a virtual desktop of its own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/install-deps.sh" run
build_project
prepare_wine_session

echo "$(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
timeout 180 wine "$BUILD_DIR/vitreon-bench.exe" </dev/null
