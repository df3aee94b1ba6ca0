#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack into <build>/packages and
# prints their paths, one per line.
#   make_packages.sh <build-dir> [--if-stale]
# With --if-stale the packages are left as they are when each is newer than every
# binary and packaging file it is made from (the end-to-end tests use this after CTest
# has made them).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:?usage: make_packages.sh <build-dir> [--if-stale]}" && pwd)
OUT="$BUILD/packages"

packages() { find "$OUT" -maxdepth 1 -name '*.deb' | sort; }

if [ "${2:-}" = --if-stale ] && [ "$(packages | wc -l)" -eq 3 ]; then
  oldest=$(ls -tr $(packages) | head -1)
  newer=$(find "$BUILD"/bin/{lumecta,screencapture,lumecta-service,lumecta-providers} "$ROOT/packaging" \
            "$ROOT/assets/icons/hicolor" "$ROOT/service/README.md" -newer "$oldest" -type f | head -1)
  if [ -z "$newer" ]; then
    packages
    exit 0
  fi
fi

rm -f "$OUT"/*.deb
# CPack writes its progress on standard output; only its failures matter here.
if ! log=$(cpack --config "$BUILD/CPackConfig.cmake" -B "$OUT" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
packages
