#!/usr/bin/env bash
# Our URL parser against Node's URL on the URL Standard's test data inputs, per URL side by side.
# usage: desktop/bench/url_compare.sh [build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
bench="$build/desktop/bench/zvk_bench"
[[ -x "$bench" ]] || { echo "url_compare: build $bench first (cmake --build $build)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$bench" --benchmark_filter='^UrlEach/' --benchmark_min_time=0.01 --benchmark_format=json >"$tmp/ours.json"
"$bench" --benchmark_filter='^UrlParse' --benchmark_format=json >"$tmp/ours_all.json"
node desktop/bench/url_node_bench.mjs >"$tmp/node.jsonl"

node - "$tmp" <<'JS'
const fs = require('fs');
const dir = process.argv[2];
const ours = JSON.parse(fs.readFileSync(`${dir}/ours.json`, 'utf8')).benchmarks;
const oursAll = JSON.parse(fs.readFileSync(`${dir}/ours_all.json`, 'utf8')).benchmarks;
const lines = fs.readFileSync(`${dir}/node.jsonl`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const node = lines.filter((l) => 'index' in l);
const totals = lines.find((l) => 'all_ns_per_url' in l);
const nodeAll = totals.all_ns_per_url;
const oursNs = new Map(ours.map((b) => [Number(b.name.split('/')[1]), b.real_time]));
let faster = 0, logRatio = 0;
console.log('index     ours ns     node ns   node/ours  input');
for (const n of node) {
  const o = oursNs.get(n.index);
  if (o === undefined) continue;
  if (o <= n.ns) ++faster;
  logRatio += Math.log(n.ns / o);
  const input = JSON.stringify(n.input);
  console.log(`${String(n.index).padStart(5)} ${o.toFixed(1).padStart(11)} ${n.ns.toFixed(1).padStart(11)} ${(n.ns / o).toFixed(2).padStart(11)}  ${input.length > 60 ? input.slice(0, 57) + '...' : input}`);
}
const all = oursAll.find((b) => b.name === 'UrlParseAll');
const perUrl = 1e9 / all.items_per_second;
console.log(`\n${faster} of ${node.length} inputs at least as fast as Node; geometric mean node/ours ${Math.exp(logRatio / node.length).toFixed(2)}`);
const valid = oursAll.find((b) => b.name === 'UrlParseValid');
console.log(`all inputs in a row: ours ${perUrl.toFixed(1)} ns per URL, node ${nodeAll.toFixed(1)} ns per URL`);
console.log(`inputs that parse, in a row: ours ${(1e9 / valid.items_per_second).toFixed(1)} ns per URL, node ${totals.valid_ns_per_url.toFixed(1)} ns per URL`);
JS
