#!/usr/bin/env bash
# Two hundred pictures through the quick window with automatic classification on and the
# own service and the provider stand-ins in the loop; the app must not crash. PICTURES=n
# runs another count.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
