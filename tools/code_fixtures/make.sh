#!/usr/bin/env bash
# Makes the bar-code fixtures of the quick window's tests: screenshots without any code
# (text, text over ruled grids, tables, stripes, charts) and screenshots with one code
# (each in text, as a user would select it), drawn by page.html in a headless browser and
# cut to the size a user's selection has. Run at development time only; the results are
# committed under views/tests/fixtures/codes/.
#   tools/code_fixtures/make.sh [OUT]
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OUT=${1:-$ROOT/views/tests/fixtures/codes}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT/negative" "$OUT/positive"

# Bar codes made by the decoder library's own writer, as picture files.
(cd "$ROOT/views" && node "$HERE/write_codes.mjs" "$WORK")

render() { # name fragment width height
  chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --allow-file-access-from-files --window-size="$3,$4" --screenshot="$WORK/$1.png" \
    "file://$HERE/page.html#$2&w=$3&h=$4" >/dev/null 2>&1
}
cut() { # name out left top width height
  /usr/bin/python3 -c 'import sys; from PIL import Image
a = sys.argv; l, t, w, h = map(int, a[3:7])
Image.open(a[1]).convert("RGB").crop((l, t, l + w, t + h)).save(a[2], optimize=True)' "$WORK/$1.png" "$2" "$3" "$4" "$5" "$6"
}

# Without a code. The first five are selections on which the Standard 2 of 5 reader,
# unchecked, found digits.
render grid14 "kind=grid&grid=14&size=13&seed=11" 1400 900
render grid16 "kind=grid&grid=16&size=15&seed=15" 1400 900
render griddark "kind=grid&grid=12&size=13&colour=%23333&seed=5" 1400 900
render tablevertical "kind=table&size=12&rules=vertical&cols=12" 1400 900
render text "kind=text&size=13" 1400 900
render mono "kind=text&size=12&font=monospace&cols=2" 1400 900
render zebra "kind=table&size=12&zebra=1&rules=none" 1400 900
render stripes "kind=stripes&bg=repeating-linear-gradient(90deg,%23000 0 2px,%23fff 2px 5px,%23000 5px 11px,%23fff 11px 14px,%23000 14px 16px,%23fff 16px 22px)" 1400 900
render bars "kind=bars&n=60&gap=4&widths=1&bar=%23000" 1400 900
render barseven "kind=bars&n=50&gap=6&even=1&bar=%23000" 1400 900
render lines "kind=line&grid=12" 1400 900
cut grid14 "$OUT/negative/text_over_grid_small.png" 23 24 240 90
cut grid16 "$OUT/negative/text_over_grid.png" 228 256 640 260
cut grid16 "$OUT/negative/text_over_grid_large.png" 60 80 1200 700
cut griddark "$OUT/negative/text_over_dark_grid.png" 250 48 900 420
cut tablevertical "$OUT/negative/table_vertical_rules.png" 228 256 640 260
cut text "$OUT/negative/text.png" 300 200 900 420
cut mono "$OUT/negative/code_listing.png" 40 60 640 260
cut zebra "$OUT/negative/table_zebra.png" 0 100 900 420
cut stripes "$OUT/negative/stripes.png" 100 100 640 260
cut bars "$OUT/negative/bar_chart.png" 0 200 900 700
cut barseven "$OUT/negative/bar_chart_even.png" 0 300 900 600
cut lines "$OUT/negative/line_chart.png" 100 100 640 400

# With a code: name, fragment, then the cut.
while read -r name fragment box; do
  render "$name" "$fragment" 1000 700
  # shellcheck disable=SC2086
  cut "$name" "$OUT/positive/$name.png" $box
done <<LIST
code128 kind=code&src=file://$WORK/code128.png&seed=21 0 0 760 420
ean13 kind=code&src=file://$WORK/ean13.png&seed=22 0 0 760 420
upca kind=code&src=file://$WORK/upca.png&seed=23&size=14 0 0 760 420
code39vin kind=code&src=file://$WORK/code39vin.png&seed=24 0 0 900 420
codabar kind=code&src=file://$WORK/codabar.png&seed=25 0 0 760 420
itf kind=code&src=file://$WORK/itf.png&seed=26 0 0 760 420
code93 kind=code&src=file://$WORK/code93.png&seed=27 0 0 900 420
two_of_five kind=code&digits=1234567890&module=2&seed=28 0 0 760 420
two_of_five_dark kind=code&digits=48151623&module=2&dark=1&seed=29 0 0 760 420
LIST
