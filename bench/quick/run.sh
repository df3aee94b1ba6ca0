#!/usr/bin/env bash
# Quick window figures: recognition overhead from screenshot to clipboard, and code
# decoding time in the web view. Runs the real app under Xvfb with the own service and
# the provider stand-ins on loopback.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" = "--inside-display" ]; then
  exec node "$HERE/run.mjs"
fi
BUILD=${1:-$HERE/../../build}
export LUMECTA_BUILD=$(cd "$BUILD" && pwd)
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$HERE/run.sh" --inside-display \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation|CRITICAL|^$' >&2)
