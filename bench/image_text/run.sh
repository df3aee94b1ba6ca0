#!/usr/bin/env bash
# PDF import speed with the web process's peak memory, and the time to re-sort a full
# list of 50 tiles, in the real app under Xvfb.
#   bench/image_text/run.sh <build-dir>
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
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$HERE/run.sh" --inside-display \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation|CRITICAL|^$' >&2)
