#!/usr/bin/env bash
# PDF import speed with the web process's peak memory, and the time to re-sort a full
# list of 50 tiles, in the real app under Xvfb.
#   bench/image_text/run.sh <build-dir>
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
