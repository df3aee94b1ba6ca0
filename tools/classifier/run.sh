#!/usr/bin/env bash
# Builds the shipped image classifier from nothing, in one command:
#   synthetic pictures -> training -> graph-model export -> held-out accuracy, confusion
#   matrices and a check that TensorFlow.js reading the export agrees with torch.
# Every step is seeded, so a second run gives the same data and the same model.
#
#   tools/classifier/run.sh [DATA_FOLDER]
#
# DATA_FOLDER (default build/classifier-data) receives the generated sets, which are
# large and never committed; the model files go to views/public/models/image-classifier/.
# The shipped model was made with the defaults below. Making the pictures takes about ten
# minutes and training about fifteen more on two quiet cores (it took 30 and 25 minutes on a
# busy one); both run with a lower priority.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DATA=${1:-$ROOT/build/classifier-data}
MODEL=$ROOT/views/public/models/image-classifier
TRAIN_PER_CLASS=${TRAIN_PER_CLASS:-800}
VAL_PER_CLASS=${VAL_PER_CLASS:-100}
HELDOUT_PER_CLASS=${HELDOUT_PER_CLASS:-30}

# Debian's interpreter sees Debian's torch; another python3 first on PATH may not.
PY=/usr/bin/python3
# Without tcmalloc, page faults take a large share of torch's time on this CPU.
TCMALLOC=/usr/lib/x86_64-linux-gnu/libtcmalloc_minimal.so.4
[ -e "$TCMALLOC" ] && export LD_PRELOAD=$TCMALLOC
# Waiting threads sleep instead of spinning: on a shared machine, spinning burns the share of
# the CPU that the other thread needs to finish its part.
export OMP_WAIT_POLICY=PASSIVE
run() { nice -n 10 "$PY" -W ignore "$@"; }

mkdir -p "$DATA"
echo "== synthetic pictures"
run "$HERE/data.py" --out "$DATA" --train "$TRAIN_PER_CLASS" --val "$VAL_PER_CLASS"
echo "== held-out pictures rendered by a browser"
run "$HERE/heldout.py" --out "$DATA" --per-class "$HELDOUT_PER_CLASS"
echo "== training"
# a first cycle from random weights, then a second, gentler one from its result
run "$HERE/train.py" --data "$DATA" --out "$DATA/model-first.pt" --schedule 128:5,224:1 --threads 2
run "$HERE/train.py" --data "$DATA" --out "$DATA/model.pt" --init "$DATA/model-first.pt" --lr 1e-3 \
  --seed 20261216 --schedule 128:1,224:1 --threads 2
echo "== export"
run "$HERE/export.py" --weights "$DATA/model.pt" --out "$MODEL"
echo "== evaluation"
run "$HERE/evaluate.py" --data "$DATA" --weights "$DATA/model.pt" --model "$MODEL"
