#!/usr/bin/env bash
# Preparation of a 4000 x 3000 JPEG photograph in the app's own web view.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
