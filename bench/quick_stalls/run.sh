#!/usr/bin/env bash
# The quick window's main thread while it works: the longest task the page's thread runs
# for the first code picture, the first classified picture and later pictures of 1200 to
# 1600 px without a code. Runs the real app under Xvfb with the own service and the
# provider stand-ins on loopback.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
