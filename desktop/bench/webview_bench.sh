#!/usr/bin/env bash
# The web-view benchmarks: the shell on the GTK backend (shell_webview) against a bare WebKitGTK window
# program whose script-message handler answers at once (bare_webview), built by this script and run in
# the same display, taking turns:
#   - invoke round trip page -> native -> page: median and 99th percentile over N sequential calls;
#   - throughput of N concurrent calls;
#   - processor time per call of the UI process and of its web and network processes (the whole run,
#     start-up included: a steadier figure than wall-clock time when the machine is busy);
#   - time from exec to the first finished load of the local page (median of S starts each).
# Goals: sequential median <= 1.2 x bare, concurrent throughput >= 0.8 x bare, start <= 1.2 x bare.
#
#   desktop/bench/webview_bench.sh [calls=10000] [starts=10] [rounds=5]
# (ZVK_BENCH_BUILD names another build folder.)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
calls=${1:-10000}
starts=${2:-10}
rounds=${3:-5}
# Its own build folder: build/release belongs to scripts/test and is never reconfigured from here.
build=${ZVK_BENCH_BUILD:-$root/build/bench}

if [[ -z "${ZVK_BENCH_INSIDE:-}" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bare_webview shell_webview >/dev/null
  tmp=$(mktemp -d /tmp/zvk-webview-bench-XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
  export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/runtime
  export ZVK_BENCH_INSIDE=1
  # The real-window tests' display and bus, which activates no services: a portal activated by the
  # first program would cost that program its start and keep running into the next one.
  exec "$root/desktop/tests/fixtures/in_display.sh" "$0" "$calls" "$starts" "$rounds"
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

# The machine may be busy with other work: the two programs take turns (the first of each round
# alternates), and each figure is the median over the rounds, with the range of the per-round ratios.
echo "round trips: $calls calls each, $rounds rounds; starts: $starts each ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))"
bare_lines=()
shell_lines=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    bare_lines+=("$(timeout 600 "$bare" --calls "$calls" 2>/dev/null | tail -n 1)")
    shell_lines+=("$(timeout 600 "$shell" --calls "$calls" 2>/dev/null | tail -n 1)")
  else
    shell_lines+=("$(timeout 600 "$shell" --calls "$calls" 2>/dev/null | tail -n 1)")
    bare_lines+=("$(timeout 600 "$bare" --calls "$calls" 2>/dev/null | tail -n 1)")
  fi
done

bare_starts=()
shell_starts=()
for ((i = 0; i < starts; i++)); do
  if ((i % 2 == 0)); then
    bare_starts+=("$(start_time "$bare")")
    shell_starts+=("$(start_time "$shell")")
  else
    shell_starts+=("$(start_time "$shell")")
    bare_starts+=("$(start_time "$bare")")
  fi
done

node - "$(IFS=$'\n'; echo "${bare_lines[*]}")" "$(IFS=$'\n'; echo "${shell_lines[*]}")" \
  "${bare_starts[*]}" "${shell_starts[*]}" <<'JS'
const reports = (text) => text.split('\n').filter((l) => l).map((l) => JSON.parse(l));
const starts = (text) => text.split(' ').filter((t) => t).map((t) => ({start_ms: Number(t) / 1e6}));
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
// One row: the medians of both programs, their ratio, and the range of the ratios of the paired runs.
const row = (name, bare, shell, pick, unit, goal) => {
  if (bare.length !== shell.length || bare.length === 0) throw new Error(`${name}: a bench program gave no report`);
  const b = median(bare.map(pick));
  const s = median(shell.map(pick));
  const ratios = bare.map((x, i) => pick(shell[i]) / pick(x)).sort((x, y) => x - y);
  const range = ratios.length > 1 ? `  [runs ${ratios[0].toFixed(2)}..${ratios[ratios.length - 1].toFixed(2)}]` : '';
  console.log(`${name.padEnd(34)} bare ${b.toFixed(1).padStart(9)} ${unit.padEnd(8)} shell ${s.toFixed(1).padStart(9)} ` +
              `${unit.padEnd(8)} ratio ${(s / b).toFixed(2)} (${goal})${range}`);
};
const [bare, shell] = [reports(process.argv[2]), reports(process.argv[3])];
const calls = bare[0].sequential_calls;
row('sequential round trip, median', bare, shell, (r) => r.median_us, 'us', 'goal <= 1.20');
row('sequential round trip, p99', bare, shell, (r) => r.p99_us, 'us', 'no goal');
row('concurrent throughput', bare, shell, (r) => r.page.concurrent_calls_per_s, 'calls/s', 'goal >= 0.80');
row('UI process CPU per call (all run)', bare, shell, (r) => (r.own_cpu_ms * 1000) / (2 * calls), 'us', 'no goal');
row('web+net processes CPU per call', bare, shell, (r) => (r.children_cpu_ms * 1000) / (2 * calls), 'us', 'no goal');
row('exec to first load finished', starts(process.argv[4]), starts(process.argv[5]), (r) => r.start_ms, 'ms',
    'goal <= 1.20');
JS
