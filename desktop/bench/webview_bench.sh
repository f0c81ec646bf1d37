#!/usr/bin/env bash
# The web-view benchmarks: the shell on the GTK backend (shell_webview) against a bare WebKitGTK window
# program whose script-message handler answers at once (bare_webview), built by this script and run in
# the same display, one after the other:
#   - invoke round trip page -> native -> page: median and 99th percentile over N sequential calls;
#   - throughput of N concurrent calls;
#   - time from exec to the first finished load of the local page (median of R starts each).
# Goals: sequential median <= 1.2 x bare, concurrent throughput >= 0.8 x bare, start <= 1.2 x bare.
#
#   desktop/bench/webview_bench.sh [calls=10000] [starts=10]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
calls=${1:-10000}
starts=${2:-10}
build=$root/build/release

if [[ -z "${ZVK_BENCH_INSIDE:-}" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bare_webview shell_webview >/dev/null
  tmp=$(mktemp -d /tmp/zvk-webview-bench-XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
  export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/runtime
  export NO_AT_BRIDGE=1 GTK_A11Y=none GTK_USE_PORTAL=0 WEBKIT_DISABLE_COMPOSITING_MODE=1 ZVK_BENCH_INSIDE=1
  unset DBUS_SESSION_BUS_ADDRESS
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$calls" "$starts"
fi

bare=$build/desktop/bench/bare_webview
shell=$build/desktop/bench/shell_webview

now_ns() { date +%s%N; }
# One start: prints the nanoseconds from exec to the first finished load.
start_time() {
  local t0 line
  t0=$(now_ns)
  line=$("$1" --start-only 2>/dev/null | tail -n 1)
  node -e 'const r = JSON.parse(process.argv[1]); console.log(r.first_load_finished_ns - Number(process.argv[2]))' \
    "$line" "$t0"
}

echo "round trips: $calls calls each"
bare_line=$(timeout 600 "$bare" --calls "$calls" 2>/dev/null | tail -n 1)
shell_line=$(timeout 600 "$shell" --calls "$calls" 2>/dev/null | tail -n 1)

bare_starts=()
shell_starts=()
for ((i = 0; i < starts; i++)); do
  bare_starts+=("$(start_time "$bare")")
  shell_starts+=("$(start_time "$shell")")
done

node - "$bare_line" "$shell_line" "${bare_starts[*]}" "${shell_starts[*]}" <<'JS'
const [bare, shell] = [JSON.parse(process.argv[2]), JSON.parse(process.argv[3])];
const median = (list) => { const s = list.map(Number).sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const bareStart = median(process.argv[4].split(' ')) / 1e6;
const shellStart = median(process.argv[5].split(' ')) / 1e6;
const row = (name, b, s, unit, goal) =>
  console.log(`${name.padEnd(34)} bare ${b.toFixed(1).padStart(9)} ${unit.padEnd(8)} shell ${s.toFixed(1).padStart(9)} ${unit.padEnd(8)} ratio ${(s / b).toFixed(2)} (${goal})`);
row('sequential round trip, median', bare.median_us, shell.median_us, 'us', 'goal <= 1.20');
row('sequential round trip, p99', bare.p99_us, shell.p99_us, 'us', 'no goal');
row('concurrent throughput', bare.page.concurrent_calls_per_s, shell.page.concurrent_calls_per_s, 'calls/s', 'goal >= 0.80');
row('exec to first load finished', bareStart, shellStart, 'ms', 'goal <= 1.20');
JS
