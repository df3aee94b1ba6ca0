#!/usr/bin/env bash
# A private PostgreSQL server on a loopback port, for trying the multi-instance set-up on
# one machine and for the service's tests and benchmark. Everything lives in one folder.
#   local-postgres.sh start  <state-dir> [--port N] [--throwaway]
#   local-postgres.sh stop   <state-dir>     stops the server and deletes its data
#   local-postgres.sh halt   <state-dir>     stops the server, keeping its data
#   local-postgres.sh resume <state-dir>     starts a halted server again on the same port
# `start` writes <state-dir>/address: the postgresql:// address of the database
# "lumecta", whose owner has a fresh random password. --throwaway trades durability for
# speed (no fsync), for test data only. PostgreSQL refuses to run as root, so when this
# script runs as root the server runs as the system user "postgres" (or "nobody").
set -euo pipefail

usage() { echo "usage: local-postgres.sh start|stop|halt|resume <state-dir> [--port N] [--throwaway]" >&2; exit 2; }
ACTION=${1:-}
STATE=${2:-}
[ -n "$ACTION" ] && [ -n "$STATE" ] || usage
shift 2
PORT=
THROWAWAY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) PORT=${2:?}; shift 2 ;;
    --throwaway) THROWAWAY=1; shift ;;
    *) usage ;;
  esac
done

BINDIR=$(pg_config --bindir 2>/dev/null || true)
if [ ! -x "$BINDIR/initdb" ]; then
  BINDIR=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
[ -x "$BINDIR/initdb" ] || { echo "local-postgres.sh: PostgreSQL server programs not found (install postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    local user=postgres
    id -u "$user" >/dev/null 2>&1 || user=nobody
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# The data folder sits under the system's temporary folder so that the unprivileged
# server user can reach it whatever folder the caller's state lives in.
data_dir() { cat "$STATE/data_dir"; }

wait_ready() {
  for _ in $(seq 1 100); do
    as_owner "$BINDIR/pg_isready" -q -h 127.0.0.1 -p "$(cat "$STATE/port")" && return 0
    sleep 0.1
  done
  echo "local-postgres.sh: the server did not get ready; see $(data_dir)/server.log" >&2
  return 1
}

start_server() {
  as_owner "$BINDIR/pg_ctl" -D "$(data_dir)/data" -l "$(data_dir)/server.log" -w -t 60 start >/dev/null
  wait_ready
}

case "$ACTION" in
  start)
    mkdir -p "$STATE"
    if [ -f "$STATE/data_dir" ] && [ -d "$(data_dir)/data" ]; then
      echo "local-postgres.sh: $STATE already holds a server; stop it first" >&2
      exit 1
    fi
    DATA=$(mktemp -d "${TMPDIR:-/tmp}/lumecta-postgres.XXXXXX")
    chmod 755 "$DATA"
    echo "$DATA" >"$STATE/data_dir"
    if [ -z "$PORT" ]; then
      PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    fi
    echo "$PORT" >"$STATE/port"
    PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
    umask 077
    printf '%s\n' "$PASSWORD" >"$DATA/password"
    if [ "$(id -u)" = 0 ]; then
      owner=postgres
      id -u "$owner" >/dev/null 2>&1 || owner=nobody
      chown "$owner" "$DATA" "$DATA/password"
    fi
    as_owner "$BINDIR/initdb" -D "$DATA/data" -U lumecta --pwfile="$DATA/password" --auth-local=peer \
      --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$DATA/initdb.log" 2>&1 ||
      { cat "$DATA/initdb.log" >&2; exit 1; }
    rm -f "$DATA/password"
    {
      echo "port = $PORT"
      echo "listen_addresses = '127.0.0.1'"
      echo "unix_socket_directories = '$DATA'"
      echo "max_connections = 300"
      echo "shared_buffers = 64MB"
      if [ "$THROWAWAY" = 1 ]; then
        echo "fsync = off"
        echo "synchronous_commit = off"
        echo "full_page_writes = off"
      fi
    } | as_owner tee -a "$DATA/data/postgresql.conf" >/dev/null
    start_server
    PGPASSWORD=$PASSWORD "$BINDIR/psql" -q -h 127.0.0.1 -p "$PORT" -U lumecta -d postgres \
      -c 'CREATE DATABASE lumecta' >/dev/null
    printf 'postgresql://lumecta:%s@127.0.0.1:%s/lumecta\n' "$PASSWORD" "$PORT" >"$STATE/address"
    ;;
  halt)
    as_owner "$BINDIR/pg_ctl" -D "$(data_dir)/data" -m fast -w stop >/dev/null
    ;;
  resume)
    start_server
    ;;
  stop)
    if [ -f "$STATE/data_dir" ]; then
      DATA=$(data_dir)
      as_owner "$BINDIR/pg_ctl" -D "$DATA/data" -m fast -w stop >/dev/null 2>&1 || true
      rm -rf "$DATA"
      rm -f "$STATE/data_dir" "$STATE/port" "$STATE/address"
    fi
    ;;
  *) usage ;;
esac
