#!/usr/bin/env bash
# Runs the sign/text load generator against a service on loopback.
#   bench/service/run.sh <build-dir> [--connections N] [--requests N] [--seconds S]
set -euo pipefail
BUILD=${1:?usage: bench/service/run.sh <build-dir>}
shift
if [ ! -x "$BUILD/bin/lumecta_service_bench" ]; then
  cmake --build "$BUILD" --target lumecta_service_bench -j2 >/dev/null
fi
exec "$BUILD/bin/lumecta_service_bench" --connections 4 --requests 20000 --seconds 10 "$@"
