#!/usr/bin/env bash
# Starts the own service and the provider stand-ins on loopback for a local run.
#   tools/run-services.sh <build-dir> <run-dir>
# Writes service.json and providers.json under <run-dir> (the signing secret and the
# provider ids come from config/deployment.json; the provider credentials are made
# here once and shared by both servers), adds the demo account, starts both servers
# in the background, waits until they answer and prints their pids, one per line.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:?usage: run-services.sh <build-dir> <run-dir>}" && pwd)
RUN=${2:?usage: run-services.sh <build-dir> <run-dir>}
DEPLOYMENT=${LUMECTA_DEPLOYMENT:-$ROOT/config/deployment.json}
PROVIDERS_PORT=${LUMECTA_PROVIDERS_PORT:-18081}
DEMO_USER=demo
DEMO_PASSWORD=demo-password

mkdir -p "$RUN"
RUN=$(cd "$RUN" && pwd)
umask 077

# Configuration files hold secrets: written by Python so that no value passes
# through a command line, readable by the owner only.
/usr/bin/python3 - "$DEPLOYMENT" "$RUN" "$PROVIDERS_PORT" "$ROOT" <<'PY'
import json, os, secrets, sys, urllib.parse

deployment_path, run_dir, providers_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(deployment_path, encoding="utf-8") as handle:
    deployment = json.load(handle)

api = urllib.parse.urlsplit(deployment["api_base"])
if api.hostname not in ("127.0.0.1", "::1", "localhost"):
    sys.exit("run-services.sh only starts services on loopback; api_base is " + deployment["api_base"])
service_port = api.port or 80

credentials_path = os.path.join(run_dir, "credentials.json")
if os.path.exists(credentials_path):
    with open(credentials_path, encoding="utf-8") as handle:
        credentials = json.load(handle)
else:
    credentials = {
        "youdao_app_key": secrets.token_hex(8),
        "youdao_app_secret": secrets.token_urlsafe(24),
        "xunfei_text_api_key": secrets.token_hex(16),
        "xunfei_text_api_secret": secrets.token_urlsafe(24),
        "xunfei_formula_api_key": secrets.token_hex(16),
        "xunfei_formula_api_secret": secrets.token_urlsafe(24),
        "baidu_access_token": "24." + secrets.token_hex(16) + ".2592000." + secrets.token_hex(8),
        "tencent_secret_key": secrets.token_urlsafe(24),
    }
    with open(credentials_path, "w", encoding="utf-8") as handle:
        json.dump(credentials, handle, indent=2)

base = "http://127.0.0.1:%d" % providers_port
app_id = deployment["xunfei_app_id"]
service = {
    "listen": {"address": api.hostname, "port": service_port},
    "database": os.path.join(run_dir, "service.db"),
    "signing_secret": deployment["signing_secret"],
    "public_base": deployment.get("api_secondary_host", "http://127.0.0.1:%d" % service_port).rstrip("/"),
    "allow_anonymous_recognition": True,
    "recognitions_per_minute": 120,
    "device_limit": 3,
    "updates_dir": os.path.join(run_dir, "updates"),
    "engines": {"text": {"youdao": 1, "xunfei": 1, "baidu": 1}, "table": "tencent", "latex": "xunfei"},
    "providers": {
        "youdao": {"url": base + "/ocrapi", "app_key": credentials["youdao_app_key"],
                   "app_secret": credentials["youdao_app_secret"]},
        "xunfei_text": {"url": base + "/v1/private/sf8e6aca1", "app_id": app_id,
                        "api_key": credentials["xunfei_text_api_key"],
                        "api_secret": credentials["xunfei_text_api_secret"]},
        "baidu": {"url": base + "/rest/2.0/ocr/v1/general", "access_token": credentials["baidu_access_token"]},
        "tencent": {"url": base + "/", "secret_id": deployment["tencent_secret_id"],
                    "secret_key": credentials["tencent_secret_key"]},
        "xunfei_formula": {"url": base + "/v2/itr", "app_id": app_id,
                           "api_key": credentials["xunfei_formula_api_key"],
                           "api_secret": credentials["xunfei_formula_api_secret"]},
    },
}
providers = {
    "listen": {"address": "127.0.0.1", "port": providers_port},
    "languages": "eng+chi_sim",
    "youdao": {"app_key": credentials["youdao_app_key"], "app_secret": credentials["youdao_app_secret"]},
    "xunfei_text": {"app_id": app_id, "api_key": credentials["xunfei_text_api_key"],
                    "api_secret": credentials["xunfei_text_api_secret"]},
    "baidu": {"access_token": credentials["baidu_access_token"]},
    "tencent": {"secret_id": deployment["tencent_secret_id"], "secret_key": credentials["tencent_secret_key"]},
    "xunfei_formula": {"app_id": app_id, "api_key": credentials["xunfei_formula_api_key"],
                       "api_secret": credentials["xunfei_formula_api_secret"]},
}
# The local update server: the service serves this folder under /updates/. Until a
# package is published there (see tools/update_tool/README.md), the manifest names this
# build's own version, so every check finds the app up to date.
updates_dir = os.path.join(run_dir, "updates")
os.makedirs(updates_dir, exist_ok=True)
manifest_path = os.path.join(updates_dir, "latest.json")
if not os.path.exists(manifest_path):
    import re, datetime
    with open(os.path.join(sys.argv[4], "CMakeLists.txt"), encoding="utf-8") as handle:
        version = re.search(r"project\(lumecta VERSION ([0-9.]+)", handle.read()).group(1)
    with open(manifest_path, "w", encoding="utf-8") as handle:
        json.dump({"version": version, "notes": "", "platforms": {},
                   "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")},
                  handle, indent=2)
    os.chmod(manifest_path, 0o644)

for name, value in (("service.json", service), ("providers.json", providers)):
    with open(os.path.join(run_dir, name), "w", encoding="utf-8") as handle:
        json.dump(value, handle, indent=2)
PY
read -r SERVICE_HOST SERVICE_PORT < <(/usr/bin/python3 -c '
import json, sys, urllib.parse
u = urllib.parse.urlsplit(json.load(open(sys.argv[1]))["api_base"])
print(u.hostname, u.port or 80)' "$DEPLOYMENT")

SERVICE_BIN="$BUILD/bin/lumecta-service"
PROVIDERS_BIN="$BUILD/bin/lumecta-providers"
if [ ! -x "$SERVICE_BIN" ]; then
  echo "run-services.sh: $SERVICE_BIN is missing; build it first" >&2
  exit 1
fi

USERS=$("$SERVICE_BIN" --config "$RUN/service.json" user list | cut -f2)
if ! grep -qx "$DEMO_USER" <<<"$USERS"; then
  printf '%s\n' "$DEMO_PASSWORD" | "$SERVICE_BIN" --config "$RUN/service.json" user add "$DEMO_USER" >&2
fi
echo "demo account: $DEMO_USER / $DEMO_PASSWORD" >&2

port_answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

start() {  # start <name> <host> <port> <command...>; prints the pid
  local name=$1 host=$2 port=$3
  shift 3
  if port_answers "$host" "$port"; then
    echo "run-services.sh: $host:$port is already in use; is $name still running?" >&2
    return 1
  fi
  # Standard streams go to the log so that the caller's pipe closes when this script ends.
  "$@" </dev/null >>"$RUN/$name.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 100); do
    if port_answers "$host" "$port"; then
      echo "$pid"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "run-services.sh: $name did not start; see $RUN/$name.log" >&2
  kill "$pid" 2>/dev/null || true
  return 1
}

PIDS=()
PIDS+=("$(start lumecta-service "$SERVICE_HOST" "$SERVICE_PORT" "$SERVICE_BIN" --config "$RUN/service.json" serve)")
if [ -x "$PROVIDERS_BIN" ]; then
  if ! PROVIDER_PID=$(start lumecta-providers 127.0.0.1 "$PROVIDERS_PORT" "$PROVIDERS_BIN" --config "$RUN/providers.json"); then
    kill "${PIDS[0]}" 2>/dev/null || true
    exit 1
  fi
  PIDS+=("$PROVIDER_PID")
else
  echo "run-services.sh: $PROVIDERS_BIN is missing; recognition will fail" >&2
fi
echo "lumecta-service on http://$SERVICE_HOST:$SERVICE_PORT/api/ (log $RUN/lumecta-service.log)" >&2
printf '%s\n' "${PIDS[@]}"
