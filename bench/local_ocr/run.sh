#!/usr/bin/env bash
# On-device recognition (local_ocr) against the tesseract command line.
#   bench/local_ocr/run.sh <build-dir>
# Draws 20 pictures of text (10 English, 10 Chinese) and times both on each set,
# one picture after the other, on one core.
set -euo pipefail
BUILD=${1:?usage: $0 <build-dir>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN="$BUILD/bin/lumecta_bench_local_ocr"

if [[ ! -x "$BIN" ]]; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target lumecta_bench_local_ocr -j2 >/dev/null
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RENDER="$ROOT/tests/providers/render_text.py"
english=(
  "The quick brown fox jumps over the lazy dog"
  "Recognition runs on this machine"
  "Invoice number 20417 due on 12 March"
  "Meeting moved to Thursday afternoon"
  "Please restart the application to update"
  "Total amount payable 318.40 EUR"
  "Keyboard shortcuts can be changed in settings"
  "Screenshots are sent to the quick window"
  "Paragraphs are rebuilt from recognised lines"
  "Export the result as a text document"
)
chinese=(
  "今天天气很好"
  "本地文字识别"
  "请在设置中修改快捷键"
  "截图已发送到快捷窗口"
  "会议改到星期四下午"
  "发票金额三百元"
  "欢迎使用文字识别"
  "请重新启动应用程序"
  "导出结果为文本文件"
  "段落由识别的行重建"
)
for i in "${!english[@]}"; do
  /usr/bin/python3 "$RENDER" "$WORK/en_$i.png" "${english[$i]}" "line two of picture $i"
  /usr/bin/python3 "$RENDER" "$WORK/zh_$i.png" "${chinese[$i]}"
done

PIN=()
command -v taskset >/dev/null && PIN=(taskset -c 0)
export OMP_THREAD_LIMIT=1
"${PIN[@]}" "$BIN" "en-US" "eng" "$WORK"/en_*.png
"${PIN[@]}" "$BIN" "zh-Hans,en-US" "chi_sim+eng" "$WORK"/zh_*.png
