#!/usr/bin/env bash
# Builds Vitreon and its tests and runs every test under Wine: unit tests on the current display
# (a virtual desktop of its own when there is none) and end-to-end tests on displays of their own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

prepare_wine_session

ctest --preset mingw -j "$(nproc)" "$@" </dev/null
