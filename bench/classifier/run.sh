#!/usr/bin/env bash
# Image classifier in the real web view: model load time, and the time to classify a
# 1920 x 1080 picture, median of 20: alone, and with the decoding the user waits for too.
# Goal for each: <= 100 ms.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$HERE/../lib/in_app.sh" "$HERE/run.mjs" "${1:-$HERE/../../build}"
