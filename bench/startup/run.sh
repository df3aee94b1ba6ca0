#!/usr/bin/env bash
# Start-up, memory and bridge figures of the app against a bare WebKitGTK host.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" = "--inside-display" ]; then
  exec node "$HERE/run.mjs"
fi
BUILD=${1:-$HERE/../../build}
export LUMECTA_BUILD=$(cd "$BUILD" && pwd)
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$HERE/run.sh" --inside-display \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation|CRITICAL|^$' >&2)
