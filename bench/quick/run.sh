#!/usr/bin/env bash
# Quick window figures: recognition overhead from screenshot to clipboard, and code
# decoding time in the web view. Runs the real app under Xvfb with the own service and
# the provider stand-ins on loopback.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
