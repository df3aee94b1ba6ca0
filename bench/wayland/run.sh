#!/usr/bin/env bash
# Capture in a Wayland session on a headless sway with two outputs, as a user runs the
# app, median of 20 each: the desktop's shortcut (the shortcut portal's Activated) to
# the selection overlay on screen through the compositor's screen copy (goal 300 ms) and
# through the Screenshot portal, the same from `lumecta --capture`, what the desktop's
# Screenshot portal alone takes for the same picture, and the capture program from the
# end of a selection to its PNG line. The X11 figure is bench/capture's.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LUMECTA_BUILD=$(cd "${1:-$HERE/../../build}" && pwd)
exec node "$HERE/run.mjs"
