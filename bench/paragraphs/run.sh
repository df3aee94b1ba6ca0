#!/usr/bin/env bash
# Paragraph builder on 500 realistic mixed-language lines, in Node.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec node "$HERE/run.mjs"
