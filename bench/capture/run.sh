#!/usr/bin/env bash
# Capture overlay latency: from starting screencapture to its overlay window being
# mapped (MapNotify seen by another X client), median of 20 runs per mode, on an
# Xvfb screen of 2560 x 1440 split into two monitors. Goal: at most 150 ms.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
GOAL_MS=150

if [ "${1:-}" = "--inside-display" ]; then
  BUILD=$2
  xrandr --setmonitor bench-left 1280/340x1440/190+0+0 screen >/dev/null 2>&1
  xrandr --setmonitor bench-right 1280/340x1440/190+1280+0 none >/dev/null 2>&1
  "$BUILD/bin/lumecta-root-pattern" || exit 1
  status=0
  for mode in general dynamic; do
    line=$("$BUILD/bench/capture_map_latency" "$BUILD/bin/screencapture" "$mode" 20) || exit 1
    median=$(printf '%s' "$line" | sed -E 's/.*"median_ms":([0-9.]+).*/\1/')
    verdict=met
    awk -v m="$median" -v g="$GOAL_MS" 'BEGIN { exit !(m <= g) }' || { verdict="NOT met"; status=1; }
    echo "capture overlay mapped ($mode): median ${median} ms over 20 runs; goal <= ${GOAL_MS} ms: ${verdict}"
    echo "  $line"
  done
  exit $status
fi

BUILD=$(cd "${1:-$HERE/../../build}" && pwd)
xvfb-run -a -s "-screen 0 2560x1440x24 -noreset" "$HERE/run.sh" --inside-display "$BUILD"
