#!/usr/bin/env bash
# Checks the Debian packages with Debian's own validators and against the programs in
# them: desktop-file-validate, appstreamcli, lintian, and the manual pages against the
# programs' --help and --version.
#   validate.sh <build-dir>
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(cd "${1:?usage: validate.sh <build-dir>}" && pwd)
mapfile -t DEBS < <("$HERE/make_packages.sh" "$BUILD" --if-stale) || exit 1
[ ${#DEBS[@]} -eq 3 ] || { echo "expected three packages, got: ${DEBS[*]}" >&2; exit 1; }
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
for deb in "${DEBS[@]}"; do dpkg-deb -x "$deb" "$TREE"; done
APP_ID=com.orvex.lumectawin
DESKTOP="$TREE/usr/share/applications/$APP_ID.desktop"
METAINFO="$TREE/usr/share/metainfo/$APP_ID.metainfo.xml"

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# The options a --help text lists ("--hidden", "--version", ...), one a line.
options_in_help() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
# The options a manual page documents: the bold words of its OPTIONS section.
options_in_manual() {
  zcat "$1" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

manual_documents_help() {  # <program> <manual>
  local missing
  missing=$(comm -23 <("$1" --help | options_in_help) <(options_in_manual "$2"))
  [ -z "$missing" ] || { echo "  not in $(basename "$2"): $missing"; return 1; }
}

manual_has_version() {  # <program> <manual>: .TH names the version --version prints
  local version
  version=$("$1" --version | awk '{print $NF}')
  [ -n "$version" ] && zcat "$2" | head -1 | grep -q "\"Lumecta $version\""
}

renders_cleanly() {  # <manual>: man prints no warning
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { printf '  %s\n' "$warnings"; return 1; }
}

same_app_everywhere() {
  /usr/bin/python3 - "$TREE" "$APP_ID" <<'PY'
import os, subprocess, sys, xml.etree.ElementTree as ET
tree, app_id = sys.argv[1], sys.argv[2]
root = ET.parse(os.path.join(tree, "usr/share/metainfo", app_id + ".metainfo.xml")).getroot()
problems = []
if root.findtext("id") != app_id:
    problems.append("metainfo id %r" % root.findtext("id"))
if root.findtext("launchable") != app_id + ".desktop":
    problems.append("launchable %r" % root.findtext("launchable"))
icon = root.findtext("icon")
for size in ("16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"):
    if not os.path.isfile(os.path.join(tree, "usr/share/icons/hicolor", size, "apps", icon + ".png")):
        problems.append("no %s icon" % size)
if not os.path.isfile(os.path.join(tree, "usr/share/icons/hicolor/scalable/apps", icon + ".svg")):
    problems.append("no scalable icon")
desktop = open(os.path.join(tree, "usr/share/applications", app_id + ".desktop"), encoding="utf-8").read()
if "\nIcon=%s\n" % icon not in desktop:
    problems.append("the menu entry names another icon")
version = subprocess.run([os.path.join(tree, "usr/bin/lumecta"), "--version"], capture_output=True,
                         text=True).stdout.split()[-1]
newest = root.find("releases/release").get("version")
if newest != version:
    problems.append("newest release %s, program %s" % (newest, version))
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
PY
}

desktop_actions_run_lumecta() {
  grep -qx 'Exec=lumecta --capture' "$DESKTOP" && grep -qx 'Exec=lumecta --show-quick' "$DESKTOP" &&
    grep -qx 'Name=Capture' "$DESKTOP" && grep -qx 'Name=Quick window' "$DESKTOP"
}

check "the menu entry passes desktop-file-validate" desktop-file-validate "$DESKTOP"
check "the menu entry's actions are Capture and Quick window, running lumecta" desktop_actions_run_lumecta
check "the AppStream metainfo passes appstreamcli validate" appstreamcli validate --no-net --pedantic "$METAINFO"
check "metainfo, menu entry and icons name one app; its newest release is the program's version" same_app_everywhere
for pair in lumecta:man1/lumecta.1.gz lumecta-service:man8/lumecta-service.8.gz; do
  program="$TREE/usr/bin/${pair%%:*}"
  manual="$TREE/usr/share/man/${pair#*:}"
  check "$(basename "$manual") renders without warnings" renders_cleanly "$manual"
  check "$(basename "$manual") documents every option ${pair%%:*} --help lists" manual_documents_help "$program" "$manual"
  check "$(basename "$manual") carries the version ${pair%%:*} --version prints" manual_has_version "$program" "$manual"
done
# Lintian's errors fail the check; its warnings and notes are printed for a person.
check "lintian finds no error in the three packages" \
  lintian --fail-on error --tag-display-limit 0 "${DEBS[@]}"

[ "$failures" -eq 0 ]
