#!/usr/bin/env bash
# A throw-away root to install the packages into: an overlay whose lower layer is a
# whole system (this machine's own root by default, or a Debian root made by
# debootstrap) and whose upper layer takes every change, so the system below is never
# touched. The mounts live in a mount namespace of their own, held by one sleeping
# process: nothing is mounted on the machine itself, and when the holder ends, the
# kernel removes every mount with it.
#   throwaway_root.sh up [<lower>]         makes a root and prints its folder
#   throwaway_root.sh run <folder> CMD...  runs CMD inside the root (chrooted)
#   throwaway_root.sh changes <folder>     lists what differs from the lower layer, one
#                                          entry a line: "+ path" for a file or a new
#                                          folder, "- path" for a removed entry
#   throwaway_root.sh down <folder>        ends the holder and removes the folder
# Needs root (mounts); the callers skip their tests without it.
set -euo pipefail

holder_of() { cat "$1/holder"; }

case "${1:-}" in
  up)
    lower=${2:-/}
    dir=$(mktemp -d "${TMPDIR:-/tmp}/lumecta-root-XXXXXX")
    mkdir "$dir/upper" "$dir/work" "$dir/root"
    printf '%s\n' "$lower" >"$dir/lower"
    # Bounded, so that a test that dies without its clean-up leaves no holder for long.
    setsid unshare --mount --propagation private sleep 3600 </dev/null >/dev/null 2>&1 &
    holder=$!
    printf '%s\n' "$holder" >"$dir/holder"
    for _ in $(seq 1 50); do
      [ "$(readlink "/proc/$holder/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] && break
      sleep 0.05
    done
    # The host's /tmp is shared so that the display's and the session bus's sockets and
    # the tests' home folders are the same inside and out; /proc, /sys and /dev are the
    # kernel's.
    nsenter --mount="/proc/$holder/ns/mnt" -- sh -ec '
      mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root"
      mount --rbind /proc "$2/root/proc"
      mount --rbind /sys "$2/root/sys"
      mount --rbind /dev "$2/root/dev"
      mount --bind /tmp "$2/root/tmp"
    ' sh "$lower" "$dir"
    printf '%s\n' "$dir"
    ;;
  run)
    dir=${2:?usage: throwaway_root.sh run <folder> CMD...}
    shift 2
    exec nsenter --mount="/proc/$(holder_of "$dir")/ns/mnt" -- chroot "$dir/root" "$@"
    ;;
  changes)
    dir=${2:?usage: throwaway_root.sh changes <folder>}
    lower=$(cat "$dir/lower")
    (cd "$dir/upper" && find . -mindepth 1 | sort) | while IFS= read -r entry; do
      path=${entry#.}
      if [ -c "$dir/upper$path" ] && [ "$(stat -c '%t:%T' "$dir/upper$path")" = 0:0 ]; then
        echo "- $path"
      elif [ ! -d "$dir/upper$path" ] || [ ! -d "$lower$path" ]; then
        echo "+ $path"
      fi
    done
    ;;
  down)
    dir=${2:?usage: throwaway_root.sh down <folder>}
    [ -d "$dir" ] || exit 0
    if [ -f "$dir/holder" ]; then
      kill "$(holder_of "$dir")" 2>/dev/null || true
      # The mounts go with the namespace once the holder is gone.
      for _ in $(seq 1 50); do
        kill -0 "$(holder_of "$dir")" 2>/dev/null || break
        sleep 0.05
      done
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: throwaway_root.sh up [<lower>] | run <folder> CMD... | changes <folder> | down <folder>" >&2
    exit 2
    ;;
esac
