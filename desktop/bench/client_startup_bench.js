#!/usr/bin/env node
// Start-up of the client against the sample platform, measured against a bare WebKitGTK window
// (bare_page) loading the same web application in the same run:
//   - time from exec to the web application's DOMContentLoaded, as the page reports it (its Date.now()
//     at that moment, on the same machine's clock);
//   - resident memory (VmRSS) of the process itself and of its web processes (every descendant) once the
//     page has reported its desktop facts.
// Goals: start within 1.2 times the bare program's, and the client process's memory within 1.2 times.
//
//   desktop/tests/fixtures/in_display.sh node desktop/bench/client_startup_bench.js \
//     [--client build/bench/desktop/src/app/zvk-quorvel] [--bare build/bench/desktop/bench/bare_page] [--runs 7]
// in_display.sh gives a display and a session bus that activates no services: on a bus that activates
// the desktop portal, a start can wait for the portal for up to the bus's 25-second call time-out.
// Each run's figures are printed too: medians hide a stray start.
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
const bareExe = path.resolve(option('--bare', 'build/bench/desktop/bench/bare_page'));
const runs = Number(option('--runs', '7'));

function rssKb(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch (e) {
    return 0;
  }
}

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (e) {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function measure(scope, platform, start) {
  const before = (await platform.reports('desktop')).length;
  const t0 = Date.now();
  const proc = start();
  const reports = await platform.wait('desktop', {count: before + 1, ms: 60000});
  const desktop = reports[before];
  const loaded = (await platform.reports('loaded')).find((r) => r.pageId === desktop.pageId);
  const sample = {
    startMs: loaded.wallTimeMs - t0,
    selfKb: rssKb(proc.child.pid),
    webKb: descendants(proc.child.pid).reduce((sum, p) => sum + rssKb(p), 0),
  };
  proc.child.kill('SIGTERM');
  await proc.ended;
  return sample;
}

(async () => {
  const scope = (() => {
    const cleanups = [];
    return {add: (f) => cleanups.push(f), release: async () => { for (const f of cleanups.reverse()) await f(); }};
  })();
  try {
    const platform = await harness.startPlatform(scope);
    const bare = [];
    const client = [];
    for (let i = 0; i < runs; ++i) {
      bare.push(await measure(scope, platform, () => {
        const home = harness.tempHome(scope);
        return spawnBare(scope, home, platform.base + '/trade');
      }));
      client.push(await measure(scope, platform, () => {
        const home = harness.tempHome(scope);
        return harness.startClient(scope, {home, webUrl: platform.base, clientPath: clientExe});
      }));
    }
    const each = (samples) => samples.map((s) => s.startMs).join(' ');
    console.log(`starts (ms), bare: ${each(bare)}; client: ${each(client)}`);
    const row = (name, samples) => ({
      name,
      startMs: median(samples.map((s) => s.startMs)),
      selfMiB: median(samples.map((s) => s.selfKb)) / 1024,
      webMiB: median(samples.map((s) => s.webKb)) / 1024,
    });
    const b = row('bare WebKitGTK window', bare);
    const c = row('client', client);
    console.log(`runs: ${runs} each, medians (${os.cpus().length} CPUs)`);
    for (const r of [b, c]) {
      console.log(`${r.name.padEnd(24)} start ${r.startMs.toFixed(0).padStart(6)} ms   own RSS ${r.selfMiB.toFixed(1).padStart(7)} MiB` +
                  `   web processes RSS ${r.webMiB.toFixed(1).padStart(7)} MiB`);
    }
    const startRatio = c.startMs / b.startMs;
    const memRatio = c.selfMiB / b.selfMiB;
    console.log(`start ratio ${startRatio.toFixed(2)} (goal <= 1.20): ${startRatio <= 1.2 ? 'met' : 'missed'}`);
    console.log(`own memory ratio ${memRatio.toFixed(2)} (goal <= 1.20): ${memRatio <= 1.2 ? 'met' : 'missed'}`);
    console.log(`web processes memory ratio ${(c.webMiB / b.webMiB).toFixed(2)} (reported only)`);
  } finally {
    await scope.release();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

function spawnBare(scope, home, url) {
  const childProcess = require('node:child_process');
  const child = childProcess.spawn(bareExe, [url], {
    stdio: 'ignore',
    env: Object.assign({}, process.env, home.env, {WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1'}),
  });
  const ended = new Promise((r) => child.on('exit', r));
  scope.add(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await ended;
  });
  return {child, ended};
}
