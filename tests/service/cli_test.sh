#!/usr/bin/env bash
# The lumecta-service command line: user add/list/remove, usage errors, serve and stop.
#   cli_test.sh <path of lumecta-service>
set -uo pipefail
BIN=${1:?usage: cli_test.sh <lumecta-service>}
DIR=$(mktemp -d)
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$DIR"' EXIT
failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

SECRET=$(printf 'k%.0s' $(seq 1 75))
cat >"$DIR/service.json" <<JSON
{"listen": {"address": "127.0.0.1", "port": 0}, "database": "$DIR/service.db",
 "signing_secret": "$SECRET", "password_hash": {"ops_limit": 1, "mem_limit_bytes": 8192}}
JSON

check "adds a user with the password from standard input" \
  bash -c "printf 'Sesame-Open-4711\n' | '$BIN' --config '$DIR/service.json' user add 'zoë; DROP TABLE users' 2>/dev/null"
check "refuses a second user of the same name" \
  bash -c "! (printf 'pw\n' | '$BIN' --config '$DIR/service.json' user add 'zoë; DROP TABLE users' 2>/dev/null)"
check "refuses an empty password" \
  bash -c "! ('$BIN' --config '$DIR/service.json' user add bob </dev/null 2>/dev/null)"
check "lists the user" \
  bash -c "'$BIN' --config '$DIR/service.json' user list | cut -f2 | grep -qx 'zoë; DROP TABLE users'"
check "the password hash is Argon2id and the password is not stored" \
  bash -c "grep -aq 'argon2id' '$DIR/service.db' && ! grep -aq 'Sesame-Open-4711' '$DIR'/service.db*"
check "removes the user" \
  bash -c "'$BIN' --config '$DIR/service.json' user remove 'zoë; DROP TABLE users' 2>/dev/null"
check "removing an unknown user fails" \
  bash -c "! '$BIN' --config '$DIR/service.json' user remove nobody 2>/dev/null"
check "unknown commands print the usage and exit 2" \
  bash -c "'$BIN' --config '$DIR/service.json' user rename a b 2>&1 | grep -q usage; [ \${PIPESTATUS[0]} -eq 2 ]"
check "a missing configuration file is an error" \
  bash -c "! '$BIN' --config '$DIR/none.json' user list 2>/dev/null"
printf '{"signing_secret": "short"}' >"$DIR/bad.json"
check "a signing secret of the wrong length is refused" \
  bash -c "'$BIN' --config '$DIR/bad.json' user list 2>&1 | grep -q '75 characters'"
printf '{"signing_secret": "%s", "listen": {"address": "0.0.0.0"}}' "$SECRET" >"$DIR/remote.json"
check "a non-loopback address needs allow_remote" \
  bash -c "'$BIN' --config '$DIR/remote.json' serve 2>&1 | grep -q loopback"

"$BIN" --config "$DIR/service.json" serve 2>"$DIR/serve.log" &
SERVER_PID=$!
for _ in $(seq 1 50); do grep -q 'listening on' "$DIR/serve.log" && break; sleep 0.1; done
PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DIR/serve.log")
check "serve listens on a loopback port" test -n "$PORT"
check "serve answers with an envelope" \
  bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT; printf 'POST /api/user/check HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}' >&3; grep -q '\"code\":2' <&3"
kill -TERM "$SERVER_PID"
wait "$SERVER_PID"
status=$?
SERVER_PID=
check "serve stops cleanly on SIGTERM" test "$status" -eq 0

[ "$failures" -eq 0 ]
