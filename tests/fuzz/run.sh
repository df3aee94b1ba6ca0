#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers), apart from the gcc build, and runs each for a bounded time on its
# checked-in seed corpus.
#
#   tests/fuzz/run.sh short <build-dir>   about 20 s per target (the test run)
#   tests/fuzz/run.sh long  <build-dir>   5 minutes per target (./x fuzz)
#   tests/fuzz/run.sh short <build-dir> mime signing   only the named targets
#
# FUZZ_SECONDS overrides the time per target; FUZZ_CXX the compiler (clang++).
# Binaries, the growing corpora and crash artifacts go to <build-dir>/fuzz.
# Prints the executions of every target; exits non-zero on a crash, a leak, a
# sanitizer report or a build failure.
#
# Adding a target: write tests/fuzz/fuzz_<name>.cpp defining
# LLVMFuzzerTestOneInput, put seed inputs in tests/fuzz/corpus/<name>/, and add a
# line to TARGETS below naming the sources it links (paths from the repository
# root). The token @secret links a generated secret source made from
# tests/fuzz/deployment.json, never the real one; @pkg:NAME links a system library;
# @build:PATH links a source the main build generated under the build folder.
set -euo pipefail

MODE=${1:-}
BUILD=${2:-}
ONLY=("${@:3}")
if [[ ( "$MODE" != short && "$MODE" != long ) || -z "$BUILD" ]]; then
  echo "usage: $0 short|long <build-dir>" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
OUT="$BUILD/fuzz"
CXX=${FUZZ_CXX:-clang++}
case "$MODE" in
  short) SECONDS_EACH=${FUZZ_SECONDS:-20} ;;
  long) SECONDS_EACH=${FUZZ_SECONDS:-300} ;;
esac

TARGETS=(
  "signing: tests/fuzz/fuzz_signing.cpp src/cmds/signing.cpp src/common/base64.cpp src/common/utf8.cpp src/platform/linux/secure_random.cpp src/platform/linux/os_error.cpp @pkg:libcrypto @pkg:glib-2.0 @secret"
  "base64: tests/fuzz/fuzz_base64.cpp src/common/base64.cpp"
  "mime: tests/fuzz/fuzz_mime.cpp src/utils/files/mime.cpp src/common/base64.cpp"
  "settings: tests/fuzz/fuzz_settings.cpp src/shell/plugins/store/settings_store.cpp src/utils/app/settings_defaults.cpp src/utils/files/files.cpp src/platform/text_file.cpp src/platform/linux/atomic_file.cpp src/platform/linux/paths.cpp src/platform/linux/lock.cpp src/platform/linux/os_error.cpp"
  "bridge_args: tests/fuzz/fuzz_bridge_args.cpp src/cmds/dispatcher.cpp src/cmds/args.cpp src/cmds/command_table.cpp src/cmds/state_commands.cpp src/cmds/window_commands.cpp src/cmds/signing.cpp src/cmds/file_commands.cpp src/common/base64.cpp src/utils/files/mime.cpp src/common/utf8.cpp src/platform/linux/secure_random.cpp src/platform/linux/os_error.cpp src/utils/window/windows.cpp src/utils/app/context.cpp src/shell/worker_pool.cpp src/shell/plugins/log/log_file.cpp src/shell/plugins/window_state/window_state.cpp src/platform/linux/atomic_file.cpp src/states/global_state.cpp src/states/device_state.cpp src/utils/files/files.cpp src/platform/text_file.cpp src/platform/linux/paths.cpp src/platform/linux/lock.cpp src/cmds/tray_commands.cpp src/utils/tray/tray_model.cpp src/utils/tray/tray_animation.cpp src/cmds/shortcut_commands.cpp src/shell/shortcuts/accelerator.cpp src/shell/shortcuts/shortcut_registry.cpp src/cmds/local_ocr_command.cpp src/utils/ocr/local_ocr.cpp src/utils/ocr/shared_recognizer.cpp src/utils/ocr/picture_file.cpp src/utils/ocr/page_layout.cpp src/utils/ocr/text_reader.cpp src/platform/linux/language.cpp src/platform/linux/environment.cpp src/shell/plugins/store/settings_store.cpp src/utils/app/settings_defaults.cpp src/cmds/local_server_commands.cpp src/utils/local_server/server_controller.cpp src/utils/local_server/access_token.cpp src/utils/local_server/listen_address.cpp src/utils/local_server/local_server.cpp src/utils/local_server/ocr_api.cpp src/utils/local_server/recognition_gate.cpp service/src/hardened_server.cpp src/utils/paragraphs/paragraphs.cpp src/utils/paragraphs/language.cpp @build:generated/paragraph_script_table.cpp @pkg:cpp-httplib @pkg:gio-2.0 src/utils/app/tray_actions.cpp src/utils/tray/tray_schedule.cpp src/utils/capture/capture.cpp src/platform/linux/child_process.cpp @pkg:tesseract @pkg:lept @pkg:libcrypto @pkg:glib-2.0 @secret"
)

if ! command -v "$CXX" >/dev/null; then
  echo "fuzz: $CXX not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$OUT/bin" "$OUT/generated"
SECRET_SOURCE="$OUT/generated/fuzz_secret_pieces.cpp"
if [[ ! -f "$SECRET_SOURCE" || "$ROOT/tests/fuzz/deployment.json" -nt "$SECRET_SOURCE" ]]; then
  cmake -DDEPLOYMENT="$ROOT/tests/fuzz/deployment.json" -DOUTPUT="$SECRET_SOURCE" \
        -P "$ROOT/tools/generate_secret_pieces.cmake"
fi

FLAGS=(-std=c++20 -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$ROOT/src" -I"$ROOT/service/src" -I"$ROOT/src/common"
       -DCPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH=1073741824 -DLUMECTA_VERSION=\"0.0.0-fuzz\")

build_target() {
  local name=$1; shift
  local binary="$OUT/bin/fuzz_$name"
  local sources=()
  local libraries=()
  for source in "$@"; do
    if [[ "$source" == @secret ]]; then
      sources+=("$SECRET_SOURCE")
    elif [[ "$source" == @build:* ]]; then
      # @build:PATH is a source the main build generates, under the build folder.
      sources+=("$BUILD/${source#@build:}")
    elif [[ "$source" == @pkg:* ]]; then
      # @pkg:NAME links a system library through its pkg-config flags.
      read -r -a flags <<<"$(pkg-config --cflags --libs "${source#@pkg:}")"
      libraries+=("${flags[@]}")
    else
      sources+=("$ROOT/$source")
    fi
  done
  # Rebuilt when any listed source, or any header or source under src/, is newer.
  if [[ -x "$binary" ]] && [[ -z "$(find "${sources[@]}" "$ROOT/src" -newer "$binary" -print -quit)" ]]; then
    return 0
  fi
  echo "fuzz: building $name" >&2
  "$CXX" "${FLAGS[@]}" "${sources[@]}" "${libraries[@]}" -o "$binary"
}

failed=()
for entry in "${TARGETS[@]}"; do
  name=${entry%%:*}
  if [[ ${#ONLY[@]} -gt 0 && " ${ONLY[*]} " != *" $name "* ]]; then
    continue
  fi
  read -r -a sources <<< "${entry#*:}"
  if ! build_target "$name" "${sources[@]}"; then
    echo "fuzz $name: BUILD FAILED" >&2
    failed+=("$name")
    continue
  fi
  corpus="$OUT/corpus/$name"
  artifacts="$OUT/artifacts/$name/"
  log="$OUT/$name.log"
  mkdir -p "$corpus" "$artifacts"
  # New inputs go to the first folder (in the build dir); the seeds stay as checked in.
  status=0
  "$OUT/bin/fuzz_$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$artifacts" \
      "$corpus" "$ROOT/tests/fuzz/corpus/$name" > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(ls "$corpus" | wc -l)
  if [[ $status -ne 0 ]]; then
    echo "fuzz $name: FAILED after ${runs:-?} executions (exit $status); log $log, artifacts in $artifacts" >&2
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal' "$log" | head -5 >&2 || true
    failed+=("$name")
  else
    echo "fuzz $name: ${runs:-?} executions in ${SECONDS_EACH}s, no crash (corpus $units inputs)"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
