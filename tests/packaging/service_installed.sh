#!/usr/bin/env bash
# The lumecta-service package installed into a throw-away root: the system user, the
# modes of the configuration and the state folder, systemd-analyze verify on the unit,
# the installed program started as the unit starts it (its ExecStart, as its User) on
# the installed configuration, the administrator's user commands, one-line refusals
# of bad configurations that write nothing, and a purge that leaves nothing behind.
#   service_installed.sh <build-dir> [<lower root>]
# The lower root is this machine's own by default; ./x package-check passes a Debian
# root made by debootstrap, into which the package is installed with apt.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(cd "${1:?usage: service_installed.sh <build-dir> [<lower root>]}" && pwd)
LOWER=${2:-/}
if [ "$(id -u)" != 0 ]; then
  echo "skipped: installing into a throw-away root needs root"
  exit 77
fi
DEB=$("$HERE/make_packages.sh" "$BUILD" --if-stale | grep '/lumecta-service_') || exit 1
ROOT=$("$HERE/throwaway_root.sh" up "$LOWER") || exit 1
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; "$HERE/throwaway_root.sh" down "$ROOT"' EXIT
inside() { "$HERE/throwaway_root.sh" run "$ROOT" "$@"; }
CONFIG=/etc/lumecta/service.json
STATE=/var/lib/lumecta

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
fail_now() { echo "FAIL $1"; exit 1; }

# The root shares /tmp with this machine, so the package is handed over there.
cp "$DEB" "$ROOT/lumecta-service.deb"
if [ "$LOWER" = / ]; then
  inside dpkg -i "$ROOT/lumecta-service.deb" >"$ROOT/install.log" 2>&1 ||
    { cat "$ROOT/install.log"; fail_now "dpkg installs the package"; }
else
  inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$ROOT/lumecta-service.deb" \
    >"$ROOT/install.log" 2>&1 || { cat "$ROOT/install.log"; fail_now "apt installs the package with its dependencies"; }
fi
echo "ok   the package installs"

# The unit's own command line and user, so that the test starts what systemd would.
UNIT=$(inside sh -c 'ls /lib/systemd/system/lumecta-service.service /usr/lib/systemd/system/lumecta-service.service 2>/dev/null | head -1')
EXEC=$(inside sed -n 's/^ExecStart=//p' "$UNIT")
SERVICE_USER=$(inside sed -n 's/^User=//p' "$UNIT")
as_service() { inside setpriv --reuid="$SERVICE_USER" --regid="$SERVICE_USER" --init-groups "$@"; }

system_user() {
  local entry
  entry=$(inside getent passwd "$SERVICE_USER") || return 1
  IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
  [ "$uid" -lt 1000 ] && [ "$home" = "$STATE" ] && [ "${shell##*/}" = nologin ]
}
modes_are() {  # modes_are <path> <owner:group mode>
  [ "$(inside stat -c '%U:%G %a' "$1")" = "$2" ]
}
check "the package made the system user $SERVICE_USER" system_user
check "the configuration is readable by root and the service's group only" modes_are "$CONFIG" "root:$SERVICE_USER 640"
check "the state folder belongs to the service" modes_are "$STATE" "$SERVICE_USER:$SERVICE_USER 750"
if inside sh -c 'command -v systemd-analyze' >/dev/null; then
  check "systemd-analyze verify passes on the installed unit" inside systemd-analyze verify "$UNIT"
else
  echo "skip systemd-analyze verify: the root has no systemd"
fi

# Edits the installed configuration with a Python expression on `c` (the JSON object),
# run by this machine's Python, which a minimal root lacks; the file keeps its owner
# and mode, as an administrator's editor would keep them.
configure() {  # configure <python statements> [arguments as sys.argv[1:]]
  local edited
  edited=$(inside cat "$CONFIG" | /usr/bin/python3 -c '
import json, sys
c = json.load(sys.stdin)
exec(sys.argv[1])
sys.stdout.write(json.dumps(c, indent=2) if isinstance(c, dict) else c)' "$@") || return 1
  printf '%s\n' "$edited" | inside sh -c "cat > $CONFIG"
}
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SECRET=$(/usr/bin/python3 -c 'import secrets, string; print("".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(75)))')

# A start that must fail: non-zero exit, exactly one line on the error output that
# matches the pattern, and the state folder exactly as it was.
snapshot() { inside sh -c "cd $STATE && find . -printf '%p %s %T@ %U %m\n' | sort && find . -type f -exec sha256sum {} +"; }
refused() {  # refused <pattern> <command...>
  local pattern=$1 before after status errors
  shift
  before=$(snapshot)
  errors=$("$@" 2>&1 >/dev/null </dev/null)
  status=$?
  after=$(snapshot)
  [ "$status" -ne 0 ] || { echo "  exit status 0"; return 1; }
  [ "$(printf '%s\n' "$errors" | wc -l)" -eq 1 ] || { printf '  more than one line:\n%s\n' "$errors"; return 1; }
  grep -qE -- "$pattern" <<<"$errors" || { echo "  unexpected: $errors"; return 1; }
  [ "$before" = "$after" ] || { echo "  the state folder changed"; return 1; }
}

check "as shipped, without a signing secret, the service refuses to start" \
  refused 'signing_secret is missing' as_service $EXEC
configure 'c["signing_secret"] = sys.argv[2]; c["listen"]["port"] = int(sys.argv[3])' "$SECRET" "$PORT"
check "editing the configuration keeps its owner and mode" modes_are "$CONFIG" "root:$SERVICE_USER 640"

added() { printf 'Open-Sesame-4711\n' | inside lumecta-service --config "$CONFIG" user add alice 2>/dev/null; }
check "the administrator adds a user as root" added
database_belongs_to_service() {
  local files
  files=$(inside find "$STATE" -mindepth 1 -not -user "$SERVICE_USER")
  [ -z "$files" ] || { echo "  not the service's: $files"; return 1; }
  inside test -f "$STATE/service.db"
}
check "the database root made belongs to the service" database_belongs_to_service

# Each bad start is made on a copy of the good configuration, then the good one returns.
with_config() {  # with_config <python edit> <pattern>
  inside cp -p "$CONFIG" "$CONFIG.good"
  configure "$1"
  refused "$2" as_service $EXEC
  local status=$?
  inside mv "$CONFIG.good" "$CONFIG"
  return $status
}
check "a configuration that is not JSON: one line, nothing written" \
  with_config 'c = "{\"listen\": {"' 'not valid JSON'
check "a missing signing secret: one line, nothing written" \
  with_config 'del c["signing_secret"]' 'signing_secret is missing'
check "a TLS key that cannot be read: one line, nothing written" \
  with_config 'c["listen"]["tls_certificate"] = "/etc/lumecta/tls.crt"; c["listen"]["tls_private_key"] = "/etc/lumecta/tls.key"' \
  'cannot read the TLS file /etc/lumecta/tls.crt'
with_mode() {  # with_mode <path> <mode for the start> <pattern>: the mode is put back after
  local mode
  mode=$(inside stat -c '%a' "$1")
  inside chmod "$2" "$1"
  refused "$3" as_service $EXEC
  local status=$?
  inside chmod "$mode" "$1"
  return $status
}
check "a configuration the service cannot read: one line, nothing written" \
  with_mode "$CONFIG" 0600 "cannot read the service configuration $CONFIG: Permission denied"
check "a database folder the service cannot write: one line, nothing written" \
  with_mode "$STATE" 0550 "the database folder $STATE is not writable by user $SERVICE_USER"

# The installed program serves as the unit starts it, and stops cleanly on SIGTERM.
LOG="$ROOT/serve.log"
# Started by exec all the way down, so that its pid is the server's own.
(exec "$HERE/throwaway_root.sh" run "$ROOT" setpriv --reuid="$SERVICE_USER" --regid="$SERVICE_USER" --init-groups \
  $EXEC 2>"$LOG") &
SERVER_PID=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$LOG" && break; sleep 0.1; done
answers() {
  exec 3<>"/dev/tcp/127.0.0.1/$PORT" || return 1
  printf 'POST /api/user/check HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}' >&3
  grep -q '"code":2' <&3
}
check "the service serves the API on the configured port" answers
listed() { inside lumecta-service --config "$CONFIG" user list | cut -f2 | grep -qx alice; }
check "the administrator lists the users while the service runs" listed
removed() { inside lumecta-service --config "$CONFIG" user remove alice 2>/dev/null && ! listed; }
check "the administrator removes the user" removed
kill -TERM "$SERVER_PID"
wait "$SERVER_PID"
status=$?
SERVER_PID=
check "the service stops cleanly on SIGTERM" test "$status" -eq 0

# A purge takes the program, the unit, the configuration and the database; what stays
# is the package manager's own records, the system user, as Debian keeps them, with the
# lock of the user database, and what lives in /run until the next boot.
# On a fresh root apt brought the dependencies in for this package alone, so they are
# purged with it; on this machine's own root they were there before and stay.
if [ "$LOWER" = / ]; then
  inside dpkg --purge lumecta-service >"$ROOT/purge.log" 2>&1
else
  inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove lumecta-service >"$ROOT/purge.log" 2>&1
fi || { cat "$ROOT/purge.log"; fail_now "the package is purged"; }
purge_leaves_nothing() {
  local left
  left=$("$HERE/throwaway_root.sh" changes "$ROOT" | grep '^+' |
    grep -vE '^\+ /(var/lib/dpkg|var/log|var/cache|var/lib/apt|run)(/|$)' |
    grep -vE '^\+ /etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$' |
    grep -vE '^\+ /etc/(\.pwd\.lock|ld\.so\.cache)$' || true)
  [ -z "$left" ] || { printf '  left behind:\n%s\n' "$left"; return 1; }
}
check "the purge leaves nothing behind but the system user" purge_leaves_nothing

[ "$failures" -eq 0 ]
