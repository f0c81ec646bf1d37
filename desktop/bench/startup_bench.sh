#!/usr/bin/env bash
# The client's start-up and memory against the bare WebKitGTK window, in one command: builds both in the
# benchmark build folder and runs client_startup_bench.js in a display and bus of its own.
#   desktop/bench/startup_bench.sh [--wayland] [--runs 15] [--warmup 1] [--trace]
# (--wayland: on a headless Wayland compositor instead of Xvfb, see in_display.sh)
# (ZVK_BENCH_BUILD names another build folder, e.g. build/release; arguments go to the script.)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# Its own build folder by default: build/release belongs to scripts/test and is never reconfigured here.
build=${ZVK_BENCH_BUILD:-$root/build/bench}
if [[ ! -f "$build/build.ninja" ]]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target zvk-quorvel bare_page >/dev/null
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
display=()
if [[ "${1:-}" == --wayland ]]; then
  display=(--wayland)
  shift
fi
args=("$@")
[[ " ${args[*]} " == *" --runs "* ]] || args+=(--runs 15)
exec "$root/desktop/tests/fixtures/in_display.sh" "${display[@]}" node "$root/desktop/bench/client_startup_bench.js" \
  --client "$build/desktop/src/app/zvk-quorvel" --bare "$build/desktop/bench/bare_page" "${args[@]}"
