#!/usr/bin/env bash
# Capture in a Wayland session: from `lumecta --capture` reaching the running app to the
# selection overlay on screen, median of 20, on a headless sway with two outputs, beside
# what the desktop's Screenshot portal alone takes for the same picture. The X11 figure
# is bench/capture's.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LUMECTA_BUILD=$(cd "${1:-$HERE/../../build}" && pwd)
exec node "$HERE/run.mjs"
