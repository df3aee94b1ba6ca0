#!/usr/bin/env bash
# Builds the shipped image classifier in one command:
#   synthetic training pictures -> held-out sets -> training -> graph-model export -> accuracy
#   and confusion matrices on every held-out set, and a check that TensorFlow.js reading the
#   export agrees with torch.
# Every step is seeded, so a second run gives the same data and the same model.
#
#   tools/classifier/run.sh [DATA_FOLDER]
#
# DATA_FOLDER (default build/classifier-data) receives the generated sets, which are large and
# never committed; the model files go to views/public/models/image-classifier/.
#
# Training goes on from the model in INIT_MODEL (default: the model shipped now, copied before it
# is replaced): each model is the one before it trained further on the current pictures. With
# FROM_SCRATCH=1 it starts from random weights instead, in two cycles, as the first model did.
# The README says which model each shipped one started from.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DATA=${1:-$ROOT/build/classifier-data}
MODEL=$ROOT/views/public/models/image-classifier
TRAIN_PER_CLASS=${TRAIN_PER_CLASS:-1000}
VAL_PER_CLASS=${VAL_PER_CLASS:-100}
HELDOUT_PER_CLASS=${HELDOUT_PER_CLASS:-30}
REALISTIC_PER_CLASS=${REALISTIC_PER_CLASS:-40}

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
echo "== held-out pictures rendered by a browser: single items, and realistic page selections"
run "$HERE/heldout.py" --out "$DATA" --per-class "$HELDOUT_PER_CLASS"
run "$HERE/realistic.py" --out "$DATA" --split dev --per-class "$REALISTIC_PER_CLASS"
run "$HERE/realistic.py" --out "$DATA" --split test --per-class "$REALISTIC_PER_CLASS"
echo "== training"
if [ "${FROM_SCRATCH:-0}" = 1 ]; then
  # a first cycle from random weights, then a second, gentler one from its result
  run "$HERE/train.py" --data "$DATA" --out "$DATA/model-first.pt" --schedule 128:5,224:1 --threads 2
  run "$HERE/train.py" --data "$DATA" --out "$DATA/model.pt" --init "$DATA/model-first.pt" --lr 1e-3 \
    --seed 20261216 --schedule 128:1,224:1 --threads 2
else
  INIT=$DATA/init-model
  if [ -z "${INIT_MODEL:-}" ]; then
    rm -rf "$INIT" && cp -r "$MODEL" "$INIT"
    INIT_MODEL=$INIT
  fi
  run "$HERE/train.py" --data "$DATA" --out "$DATA/model.pt" --init-model "$INIT_MODEL" --lr 1e-3 \
    --seed 20261217 --schedule 224:1 --freeze 7 --threads 2
fi
echo "== export"
run "$HERE/export.py" --weights "$DATA/model.pt" --out "$MODEL"
echo "== evaluation"
run "$HERE/evaluate.py" --data "$DATA" --weights "$DATA/model.pt" --model "$MODEL" \
  --sets val,heldout,realistic_dev,realistic_test
