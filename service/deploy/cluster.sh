#!/usr/bin/env bash
# Several lumecta-service instances behind HAProxy on loopback, all sharing one
# PostgreSQL database: the reference set-up for a service that outgrows one machine.
#   cluster.sh start --config FILE --dir DIR [--service BIN] [--instances 3]
#                    [--port 18080] [--first-instance-port PORT]
#   cluster.sh stop --dir DIR
#   cluster.sh start-instance --dir DIR N      start instance N (1-based) again
# FILE is an ordinary service configuration whose "database" is a postgresql:// address;
# each instance gets a copy listening on 127.0.0.1 at first-instance-port + N - 1
# (default: port + N). HAProxy listens on --port, spreads requests round-robin, stops
# sending to an instance that does not accept connections and sends a request that could
# not be delivered to another instance. A request an instance had already taken when it
# died is not sent again: it may have been carried out, and its nonce is spent.
set -euo pipefail

usage() {
  sed -n '4,9p' "$0" >&2
  exit 2
}
ACTION=${1:-}
[ -n "$ACTION" ] || usage
shift
CONFIG= DIR= SERVICE= INSTANCES=3 PORT=18080 FIRST=
while [ $# -gt 0 ]; do
  case "$1" in
    --config) CONFIG=${2:?}; shift 2 ;;
    --dir) DIR=${2:?}; shift 2 ;;
    --service) SERVICE=${2:?}; shift 2 ;;
    --instances) INSTANCES=${2:?}; shift 2 ;;
    --port) PORT=${2:?}; shift 2 ;;
    --first-instance-port) FIRST=${2:?}; shift 2 ;;
    [0-9]*) INSTANCE=$1; shift ;;
    *) usage ;;
  esac
done
[ -n "$DIR" ] || usage

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_for_port() {  # wait_for_port <port> <pid> <what>
  for _ in $(seq 1 200); do
    port_answers "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  echo "cluster.sh: $3 did not start; see its log in $DIR" >&2
  return 1
}

start_instance() {  # start_instance <n>
  local n=$1 port
  port=$(cat "$DIR/instance-$n.port")
  if port_answers "$port"; then
    echo "cluster.sh: 127.0.0.1:$port is already in use" >&2
    return 1
  fi
  "$(cat "$DIR/service")" --config "$DIR/instance-$n.json" serve </dev/null >>"$DIR/instance-$n.log" 2>&1 &
  echo $! >"$DIR/instance-$n.pid"
  wait_for_port "$port" "$!" "instance $n"
}

stop_pid_files() {  # stop_pid_files <file>...: SIGTERM to all, then up to 10 s for them to end
  local pids=() file pid
  for file in "$@"; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
    rm -f "$file"
  done
  for _ in $(seq 1 200); do
    local running=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ "$running" = 0 ] && return 0
    sleep 0.05
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

case "$ACTION" in
  start)
    [ -n "$CONFIG" ] || usage
    if [ -z "$SERVICE" ]; then SERVICE=$(command -v lumecta-service || true); fi
    [ -x "$SERVICE" ] || { echo "cluster.sh: give the lumecta-service binary with --service" >&2; exit 1; }
    command -v haproxy >/dev/null || { echo "cluster.sh: haproxy is not installed" >&2; exit 1; }
    [ -n "$FIRST" ] || FIRST=$((PORT + 1))
    mkdir -p "$DIR"
    umask 077
    # Every instance must share the same database: with SQLite files each instance would
    # keep its own replay memory and limits, which is exactly what must not happen.
    python3 - "$CONFIG" "$DIR" "$INSTANCES" "$FIRST" <<'PY'
import json, sys
config_path, run_dir, count, first = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(config_path, encoding="utf-8") as handle:
    config = json.load(handle)
database = config.get("database", "")
if not (database.startswith("postgresql://") or database.startswith("postgres://")):
    sys.exit("cluster.sh: the configuration's database must be a postgresql:// address shared by every instance")
for n in range(1, count + 1):
    instance = dict(config)
    # The proxy on loopback names each client in X-Forwarded-For, so that the per-address
    # login limit counts clients and not the proxy.
    instance["listen"] = dict(config.get("listen", {}), address="127.0.0.1", port=first + n - 1)
    instance["trusted_proxies"] = ["127.0.0.1"]
    with open("%s/instance-%d.json" % (run_dir, n), "w", encoding="utf-8") as handle:
        json.dump(instance, handle, indent=2)
    with open("%s/instance-%d.port" % (run_dir, n), "w", encoding="utf-8") as handle:
        handle.write("%d\n" % (first + n - 1))
PY
    echo "$SERVICE" >"$DIR/service"
    MAXCONN=$(python3 -c 'import json, sys; print(2 * int(json.load(open(sys.argv[1])).get("database_pool", {}).get("connections", 8)))' "$CONFIG")
    {
      cat <<CFG
global
    maxconn 4096

defaults
    mode http
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    timeout queue 10s
    # A connection refused by a dead instance is tried on another one, at once.
    retries 3
    retry-on conn-failure
    option redispatch 1
    option forwardfor
    http-reuse safe

frontend api
    bind 127.0.0.1:$PORT
    default_backend lumecta_service

backend lumecta_service
    balance roundrobin
CFG
      # Each instance gets at most twice as many requests at once as it has database
      # connections (8 by default); the rest wait in the proxy's queue, first come first
      # served, instead of as threads in the instance contending for those connections.
      for n in $(seq 1 "$INSTANCES"); do
        echo "    server instance-$n 127.0.0.1:$(cat "$DIR/instance-$n.port") check inter 500ms fall 2 rise 2 maxconn $MAXCONN"
      done
    } >"$DIR/haproxy.cfg"
    for n in $(seq 1 "$INSTANCES"); do
      if ! start_instance "$n"; then "$0" stop --dir "$DIR"; exit 1; fi
    done
    haproxy -f "$DIR/haproxy.cfg" -db </dev/null >>"$DIR/haproxy.log" 2>&1 &
    echo $! >"$DIR/haproxy.pid"
    if ! wait_for_port "$PORT" "$!" "haproxy"; then "$0" stop --dir "$DIR"; exit 1; fi
    echo "$PORT" >"$DIR/proxy.port"
    echo "cluster.sh: $INSTANCES instances behind http://127.0.0.1:$PORT/api/ (logs in $DIR)" >&2
    ;;
  start-instance)
    [ -n "${INSTANCE:-}" ] || usage
    start_instance "$INSTANCE"
    ;;
  stop)
    # The proxy first, so that no new request reaches an instance that is stopping;
    # each instance then finishes the requests it has and closes its connections.
    stop_pid_files "$DIR/haproxy.pid"
    stop_pid_files "$DIR"/instance-*.pid
    ;;
  *) usage ;;
esac
