#!/usr/bin/env bash
# The local recognition server (requests per second, p50 and p99 with 4 clients at once)
# and the command line (per picture, against the tesseract command), both on 1920 × 1080
# screenshots. Runs the real app under Xvfb.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
