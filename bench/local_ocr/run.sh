#!/usr/bin/env bash
# On-device recognition (local_ocr) as the app runs it.
#   bench/local_ocr/run.sh <build-dir>
# 1. Quality and speed on the measuring set: screen pictures rendered by headless
#    Chromium from bench/local_ocr/set (made once per change of the set's sources,
#    kept in the build folder), recognised one after the other in one process with
#    the default language list, scored per category (error rate in reading order and
#    counting only what was read), with the median time per picture and the first call.
# 2. Picture bombs: files a few megabytes long that decode to billions of pixels,
#    each handed to a fresh process, with the time to the answer and the peak memory.
set -euo pipefail
BUILD=${1:?usage: $0 <build-dir>}
BUILD=$(cd "$BUILD" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE="$ROOT/bench/local_ocr"
BIN="$BUILD/bin/lumecta_bench_local_ocr"

if [[ ! -x "$BIN" ]]; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target lumecta_bench_local_ocr -j2 >/dev/null
fi

SET="$BUILD/bench/local_ocr_set"
stamp=$(cat "$HERE"/set/*.mjs <(chromium --version 2>/dev/null) | sha256sum | cut -c1-16)
if [[ "$(cat "$SET/stamp" 2>/dev/null)" != "$stamp" ]]; then
  echo "rendering the measuring set with headless Chromium"
  rm -rf "$SET"
  node "$HERE/set/make_set.mjs" "$SET"
  echo "$stamp" > "$SET/stamp"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" set "$SET" "$WORK/results.json"
echo "local_ocr on $(node -e "console.log(require('$SET/manifest.json').length)") screen pictures (default languages, the picture's locale)"
node "$HERE/score.mjs" "$SET/manifest.json" "$WORK/results.json"

echo "picture bombs (one fresh process each)"
"$BIN" make-bombs "$WORK/bombs"
printf '  %-34s %9s %9s %10s  %s\n' file bytes time "peak RSS" answer
for file in "$WORK"/bombs/*; do
  "$BIN" bomb "$file" | node -e '
    const r = JSON.parse(require("fs").readFileSync(0, "utf8"))
    const mb = (kib) => (kib / 1024).toFixed(1) + " MB"
    console.log(`  ${r.file.padEnd(34)} ${String(r.bytes).padStart(9)} ${(r.ms.toFixed(1) + " ms").padStart(9)} ${mb(r.peak_kib).padStart(10)}  ${r.refused ? "refused: " + r.error : "ACCEPTED"}`)'
done
echo "  goal: refused in < 100 ms with < 100 MB peak"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
