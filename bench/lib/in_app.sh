#!/usr/bin/env bash
# Runs a Node benchmark script that drives the real app, on its own Xvfb display with a
# private session bus:   bench/lib/in_app.sh <script.mjs> [build-dir]
# The script finds the build through LUMECTA_BUILD, as the end-to-end harness does.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" = "--inside-display" ]; then
  exec node "$2"
fi
SCRIPT=${1:?usage: $0 <script.mjs> [build-dir]}
BUILD=${2:-$HERE/../../build}
export LUMECTA_BUILD=$(cd "$BUILD" && pwd)
# The accessibility bus keeps its socket in the runtime folder: one of this run's own.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$HERE/in_app.sh" --inside-display "$SCRIPT" \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation|CRITICAL|^$' >&2)
