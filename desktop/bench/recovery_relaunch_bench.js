#!/usr/bin/env node
// The relaunch after a crash against a cold start of the client, in the same run, against the sample
// platform: for each run the client starts in a fresh home (cold start: exec to the web application's
// DOMContentLoaded, as the page reports its Date.now()), is killed with SIGKILL once its page has
// reported, and the relaunched client's DOMContentLoaded is timed from the kill, less the supervisor's
// fixed 1 s delay before a first relaunch. A quit from the relaunched page then ends the run.
// Goal: the relaunch within 1.1 times the cold start (medians).
//
//   desktop/tests/fixtures/in_display.sh build/release/desktop/tests/e2e/subreaper \
//     node desktop/bench/recovery_relaunch_bench.js [--client build/bench/desktop/src/app/zvk-quorvel] [--runs 7]
// Run it under the subreaper: the relaunched clients are nobody's children once their parent is gone.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = require('../tests/e2e/harness');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const clientExe = path.resolve(option('--client', 'build/bench/desktop/src/app/zvk-quorvel'));
const runs = Number(option('--runs', '7'));
const FIRST_RELAUNCH_DELAY_MS = 1000;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function loadedAfter(platform, before) {
  const reports = await platform.wait('desktop', {count: before + 1, ms: 60000});
  const desktop = reports[before];
  return (await platform.reports('loaded')).find((r) => r.pageId === desktop.pageId);
}

async function oneRun(scope, platform) {
  const home = harness.tempHome(scope);
  harness.killLeftovers(scope, home);
  const before = (await platform.reports('desktop')).length;
  const started = Date.now();
  const client = harness.startClient(scope, {home, webUrl: platform.base, clientPath: clientExe});
  const cold = (await loadedAfter(platform, before)).wallTimeMs - started;

  const killed = Date.now();
  client.child.kill('SIGKILL');
  const relaunched = (await loadedAfter(platform, before + 1)).wallTimeMs - killed - FIRST_RELAUNCH_DELAY_MS;

  platform.send({action: 'call', group: 'window', method: 'quit'});
  const deadline = Date.now() + 20000;
  while (harness.processesOf(home).length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return {cold, relaunched};
}

(async () => {
  const scope = (() => {
    const cleanups = [];
    return {add: (f) => cleanups.push(f), release: async () => { for (const f of cleanups.reverse()) await f(); }};
  })();
  try {
    const platform = await harness.startPlatform(scope);
    const samples = [];
    for (let i = 0; i < runs; ++i) samples.push(await oneRun(scope, platform));
    console.log(`cold starts (ms): ${samples.map((s) => s.cold).join(' ')}`);
    console.log(`relaunches less ${FIRST_RELAUNCH_DELAY_MS} ms (ms): ${samples.map((s) => s.relaunched).join(' ')}`);
    const cold = median(samples.map((s) => s.cold));
    const relaunched = median(samples.map((s) => s.relaunched));
    const ratio = relaunched / cold;
    console.log(`runs: ${runs}, medians (${os.cpus().length} CPUs): cold start ${cold.toFixed(0)} ms, ` +
                `relaunch ${relaunched.toFixed(0)} ms`);
    console.log(`relaunch ratio ${ratio.toFixed(2)} (goal <= 1.10): ${ratio <= 1.1 ? 'met' : 'missed'}`);
  } finally {
    await scope.release();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
