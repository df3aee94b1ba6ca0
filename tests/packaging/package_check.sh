#!/usr/bin/env bash
# The packages on a fresh Debian 12: a minimal root made by debootstrap (once, kept in
# a cache folder outside the repository) is the lower layer of a throw-away root, apt
# installs each package there with the dependencies it declares and nothing else, and
# the installed programs run from it. This needs the network and, the first time,
# several minutes, so it runs as `./x package-check` rather than in `./x test`.
#   package_check.sh <build-dir>
# LUMECTA_PACKAGE_CHECK_CACHE names the cache folder (default
# /var/cache/lumecta-package-check).
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(cd "${1:?usage: package_check.sh <build-dir>}" && pwd)
CACHE=${LUMECTA_PACKAGE_CHECK_CACHE:-/var/cache/lumecta-package-check}
BASE="$CACHE/bookworm-minbase"
if [ "$(id -u)" != 0 ]; then
  echo "package_check.sh needs root (debootstrap, mounts)" >&2
  exit 1
fi
mapfile -t DEBS < <("$HERE/make_packages.sh" "$BUILD" --if-stale) || exit 1
APP_DEB=$(printf '%s\n' "${DEBS[@]}" | grep '/lumecta_')

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# The machine's own Debian mirror, as its apt sources name it.
mirror() {
  sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1
  sed -n 's/^deb[[:space:]]\+\(http[^[:space:]]*\)[[:space:]].*/\1/p' /etc/apt/sources.list 2>/dev/null | head -1
}

if [ ! -f "$BASE/.complete" ]; then
  log "making a minimal Debian 12 root in $BASE (once; several minutes)"
  rm -rf "$BASE"
  mkdir -p "$CACHE"
  debootstrap --variant=minbase bookworm "$BASE" "$(mirror | head -1)" >"$CACHE/debootstrap.log" 2>&1 ||
    { tail -20 "$CACHE/debootstrap.log"; exit 1; }
  # The same suites as this machine (updates and security too), so that the library
  # versions the packages were built against can be had.
  rm -f "$BASE/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$BASE/etc/apt/sources.list.d/" 2>/dev/null || true
  [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$BASE/etc/apt/sources.list"
  touch "$BASE/.complete"
fi

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

log "the app in a fresh root"
ROOT=$("$HERE/throwaway_root.sh" up "$BASE") || exit 1
APP_PID=
trap '[ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null; "$HERE/throwaway_root.sh" down "$ROOT"' EXIT
inside() { "$HERE/throwaway_root.sh" run "$ROOT" "$@"; }
mkdir -p "$CACHE/archives"
cp "$APP_DEB" "$ROOT/lumecta.deb"
# Packages fetched by an earlier run are offered to apt again.
cp "$CACHE"/archives/*.deb "$ROOT/root/var/cache/apt/archives/" 2>/dev/null || true
installed() {
  inside apt-get update -q >"$ROOT/apt.log" 2>&1 &&
    inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$ROOT/lumecta.deb" >>"$ROOT/apt.log" 2>&1 ||
    { tail -30 "$ROOT/apt.log"; return 1; }
  cp "$ROOT"/root/var/cache/apt/archives/*.deb "$CACHE/archives/" 2>/dev/null || true
}
check "apt installs lumecta with the dependencies it declares" installed

libraries_resolve() {
  local missing
  missing=$(inside sh -c 'ldd /usr/bin/lumecta /usr/lib/lumecta/screencapture' | grep 'not found')
  [ -z "$missing" ] || { echo "  $missing"; return 1; }
}
check "every library of the installed binaries is found" libraries_resolve
version_right() {
  [ "$(inside /usr/bin/lumecta --version)" = "lumecta $(sed -n 's/^project(lumecta VERSION \([0-9.]*\).*/\1/p' "$HERE/../../CMakeLists.txt")" ]
}
check "lumecta --version names this build's version" version_right

# The installed app on a display and a session bus of its own: the main window appears
# with the class the menu entry's StartupWMClass names. Xvfb and the bus are started
# here rather than through xvfb-run, whose /bin/sh would drop exported shell functions.
main_window_shown() {
  local home class window display_file xvfb_pid bus_pid bus_address
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  local display=":$(head -1 "$display_file")"
  rm -f "$display_file"
  read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -s -d ' ')
  home=$(mktemp -d)
  class=$(sed -n 's/^StartupWMClass=//p' "$ROOT/root/usr/share/applications/com.orvex.lumectawin.desktop")
  inside env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus_address" \
    /usr/bin/lumecta >"$ROOT/app.log" 2>&1 &
  APP_PID=$!
  window=$(DISPLAY="$display" timeout 60 xdotool search --sync --onlyvisible --class "^$class\$" | head -1)
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=
  kill "$bus_pid" "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$home"
  [ -n "$window" ] || { tail -20 "$ROOT/app.log"; return 1; }
}
check "the installed app shows its main window" main_window_shown

purge_leaves_dependencies_only() {
  inside dpkg --purge lumecta >"$ROOT/purge.log" 2>&1 || { cat "$ROOT/purge.log"; return 1; }
  local left
  left=$(inside sh -c 'test -e /usr/bin/lumecta || test -e /usr/lib/lumecta || test -e /usr/share/applications/com.orvex.lumectawin.desktop \
    || ls /usr/share/icons/hicolor/*/apps/com.orvex.lumectawin.* /usr/share/metainfo/com.orvex.lumectawin.* 2>/dev/null')
  [ -z "$left" ] || { echo "  left behind: $left"; return 1; }
}
check "purging lumecta removes all of its files" purge_leaves_dependencies_only
"$HERE/throwaway_root.sh" down "$ROOT"
trap - EXIT

log "the service in a fresh root"
"$HERE/service_installed.sh" "$BUILD" "$BASE" || failures=$((failures + 1))

echo "$failures check(s) failed"
[ "$failures" -eq 0 ]
