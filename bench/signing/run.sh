#!/usr/bin/env bash
# Signing speed and data-URL throughput.
#   bench/signing/run.sh <build-dir>
# Builds lumecta_bench_signing if needed, pins it to one core, signs for a few
# seconds, then reads a fresh 20 MB file as a data URL and compares with
# `base64 -w0` of the same file.
set -euo pipefail
BUILD=${1:?usage: $0 <build-dir>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN="$BUILD/bin/lumecta_bench_signing"

if [[ ! -x "$BIN" ]]; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target lumecta_bench_signing -j2 >/dev/null
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
head -c 20000000 /dev/urandom > "$WORK/picture.bin"

PIN=()
command -v taskset >/dev/null && PIN=(taskset -c 0)
"${PIN[@]}" "$BIN" --seconds "${BENCH_SECONDS:-3}" --file "$WORK/picture.bin"
