#!/usr/bin/env bash
# Start-up, memory and bridge figures of the app against a bare WebKitGTK host.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" = "--inside-display" ]; then
  exec node "$HERE/run.mjs"
fi
BUILD=${1:-$HERE/../../build}
export LUMECTA_BUILD=$(cd "$BUILD" && pwd)
# A runtime folder of this run's own, as a desktop session has one: the web process's
# sandbox keeps its bus proxies there.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$HERE/run.sh" --inside-display \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation|CRITICAL|^$' >&2)
