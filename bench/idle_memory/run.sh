#!/usr/bin/env bash
# Memory of the app at rest after work: PSS after rounds of captures through the quick
# window, each followed by a minute of idle. Runs the real app under Xvfb with the own
# service and the provider stand-ins on loopback.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
