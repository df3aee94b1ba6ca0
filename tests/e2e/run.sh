#!/usr/bin/env bash
# Runs the end-to-end tests against the real app: one Xvfb display with a light
# window manager and a session bus, shared by every test file.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" = "--inside-display" ]; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  # LUMECTA_E2E_FILES (space-separated test files, as paths or as names in this folder) runs only those files.
  files=()
  for name in ${LUMECTA_E2E_FILES:-}; do
    if [ -f "$name" ]; then files+=("$name"); else files+=("$HERE/$name"); fi
  done
  [ ${#files[@]} -gt 0 ] || files=("$HERE"/*.test.mjs)
  node --test --test-concurrency=1 --test-timeout=120000 "${files[@]}"
  status=$?
  kill "$wm" 2>/dev/null
  exit $status
fi

BUILD=${1:-$HERE/../../build}
export LUMECTA_BUILD=$(cd "$BUILD" && pwd)
# The accessibility bus keeps its socket in the runtime folder (the home's cache folder
# without one). A folder of this run's own keeps runs side by side from removing each
# other's socket.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$HERE/run.sh" --inside-display \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry|is-controlled-by-automation' >&2)
