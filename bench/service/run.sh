#!/usr/bin/env bash
# Signed sign/text against the real lumecta-service on loopback, in the set-ups an
# operator runs, each with its own fresh database:
#   1. one instance on SQLite                        (4 connections, closed loop)
#   2. one instance on PostgreSQL                    (4 connections, closed loop)
#   3. three instances on PostgreSQL behind HAProxy  (4 connections, closed loop)
#   4. 1000 simultaneous clients against the three, each a user of its own sending one
#      request a second, with the default recognition limit counted in the database
# The closed-loop runs switch the recognition limit off, since four clients sending as
# fast as they can would exceed any per-user limit. PostgreSQL runs with its default,
# durable settings.
#   bench/service/run.sh <build-dir> [--seconds S]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:?usage: bench/service/run.sh <build-dir> [--seconds S]}" && pwd)
shift
RUN_SECONDS=10
[ "${1:-}" = "--seconds" ] && RUN_SECONDS=${2:?}
SERVICE="$BUILD/bin/lumecta-service"
BENCH="$BUILD/bin/lumecta_service_bench"
if [ ! -x "$SERVICE" ] || [ ! -x "$BENCH" ]; then
  cmake --build "$BUILD" --target lumecta-service lumecta_service_bench -j2 >/dev/null
fi
# A thousand clients need a thousand sockets, and the proxy twice that.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

WORK=$(mktemp -d)
SINGLE_PID=
cleanup() {
  [ -n "$SINGLE_PID" ] && kill "$SINGLE_PID" 2>/dev/null && wait "$SINGLE_PID" 2>/dev/null
  "$ROOT/service/deploy/cluster.sh" stop --dir "$WORK/cluster" 2>/dev/null || true
  "$ROOT/service/deploy/local-postgres.sh" stop "$WORK/postgres" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
umask 077

python3 -c 'import secrets, string; print("".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(75)))' >"$WORK/secret"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

write_config() {  # write_config <file> <database> <recognitions per minute>
  python3 - "$@" "$WORK/secret" <<'PY'
import json, sys
path, database, per_minute, secret_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
config = {
    "listen": {"address": "127.0.0.1", "port": 0},
    "database": database,
    "signing_secret": open(secret_file).read().strip(),
    "recognitions_per_minute": per_minute,
    "engines": {"text": "youdao"},
    "providers": {"youdao": {"url": "http://127.0.0.1:1/ocrapi", "app_key": "bench-key", "app_secret": "bench-secret"}},
}
with open(path, "w") as handle:
    json.dump(config, handle)
PY
}

start_single() {  # start_single <config> <port>
  python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); c["listen"]["port"] = int(sys.argv[2]); json.dump(c, open(sys.argv[1], "w"))' "$1" "$2"
  "$SERVICE" --config "$1" serve 2>>"$WORK/service.log" &
  SINGLE_PID=$!
  for _ in $(seq 1 200); do port_answers "$2" && return 0; sleep 0.05; done
  echo "the service did not start; see $WORK/service.log" >&2
  return 1
}

stop_single() {
  kill "$SINGLE_PID"
  wait "$SINGLE_PID" || true
  SINGLE_PID=
}

load() {  # load <port> <database> <bench arguments...>
  local port=$1 database=$2
  shift 2
  "$BENCH" --port "$port" --database "$database" --secret-file "$WORK/secret" "$@"
}

echo "machine: $(nproc) cores; $(uptime | sed 's/.*load average/load average/')"

one_instance() {  # one_instance <config> <database>: four connections against one instance
  write_config "$1" "$2" 0
  local port
  port=$(free_port)
  start_single "$1" "$port"
  load "$port" "$2" --connections 4 --seconds "$RUN_SECONDS"
  stop_single
}

echo "== 1. one instance, SQLite"
one_instance "$WORK/sqlite.json" "$WORK/service.db"

"$ROOT/service/deploy/local-postgres.sh" start "$WORK/postgres"
ADDRESS=$(cat "$WORK/postgres/address")

echo "== 2. one instance, PostgreSQL"
one_instance "$WORK/postgres.json" "$ADDRESS"

start_cluster() {  # start_cluster <config>
  local first
  first=$(free_port)
  PROXY=$(free_port)
  # Instance ports follow the first free one; the script refuses any that is taken.
  "$ROOT/service/deploy/cluster.sh" start --service "$SERVICE" --config "$1" --dir "$WORK/cluster" \
    --port "$PROXY" --first-instance-port "$first" 2>/dev/null
}

echo "== 3. three instances, PostgreSQL, behind HAProxy"
start_cluster "$WORK/postgres.json"
load "$PROXY" "$ADDRESS" --connections 4 --seconds "$RUN_SECONDS"
"$ROOT/service/deploy/cluster.sh" stop --dir "$WORK/cluster"

echo "== 4. 1000 clients against the three, one request a second each, limit 120 a minute"
write_config "$WORK/limited.json" "$ADDRESS" 120
start_cluster "$WORK/limited.json"
load "$PROXY" "$ADDRESS" --clients 1000 --interval-ms 1000 --seconds $((RUN_SECONDS * 2))
