// Node's new URL(input, base) over the URL Standard's test data inputs, timed as url_bench.cpp times ours.
// usage: node url_node_bench.mjs [urltestdata.json]
// Prints one JSON line per input {"index", "input", "ns"} (the mean of a timed batch after a warm-up),
// then {"all_ns_per_url", "valid_ns_per_url"} for all inputs in a row and for those that parse.

import { readFileSync } from 'node:fs';

const path = process.argv[2] ?? '/usr/share/cargo/registry/url-2.3.1/tests/urltestdata.json';
const cases = JSON.parse(readFileSync(path, 'utf8')).filter((c) => typeof c === 'object');

function parseOne(c) {
  try {
    return (typeof c.base === 'string' ? new URL(c.input, c.base) : new URL(c.input)).href.length;
  } catch {
    return 0;
  }
}

let sink = 0;
function timeBatch(fn, minNs) {
  let runs = 64;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < runs; ++r) sink += fn();
    const ns = Number(process.hrtime.bigint() - start);
    if (ns >= minNs) return ns / runs;
    runs *= 2;
  }
}

for (let round = 0; round < 3; ++round) for (const c of cases) sink += parseOne(c);  // warm-up
cases.forEach((c, index) => {
  const ns = timeBatch(() => parseOne(c), 5e6);
  console.log(JSON.stringify({ index, input: c.input, ns }));
});
const all = timeBatch(() => {
  let n = 0;
  for (const c of cases) n += parseOne(c);
  return n;
}, 5e8);
const valid = cases.filter((c) => parseOne(c) > 0);
const allValid = timeBatch(() => {
  let n = 0;
  for (const c of valid) n += parseOne(c);
  return n;
}, 5e8);
console.log(JSON.stringify({ all_ns_per_url: all / cases.length, valid_ns_per_url: allValid / valid.length, sink: sink > 0 }));
