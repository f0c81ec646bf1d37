#!/usr/bin/env node
// Start-up of the client against the sample platform, measured against a bare WebKitGTK window
// (bare_page) loading the same web application in the same run:
//   - time from exec to the web application's DOMContentLoaded, as the page reports it (its Date.now()
//     at that moment, on the same machine's clock);
//   - resident memory (VmRSS) of the process itself and of its web processes (every descendant) once the
//     page has reported its desktop facts.
// Goals: start within 1.1 times the bare program's, and the client process's memory within 1.1 times.
//
//   desktop/tests/fixtures/in_display.sh node desktop/bench/client_startup_bench.js \
//     [--client build/bench/desktop/src/app/zvk-quorvel] [--bare build/bench/desktop/bench/bare_page] [--runs 7]
//     [--warmup 1] [--trace] [--bare-does-what-the-client-must]
// (desktop/bench/startup_bench.sh builds both and runs this in a display of its own.)
// With --trace, both programs run with ZVK_DESKTOP_STARTUP_TRACE=1 and the script prints, for each
// start-up mark they wrote (see desktop/src/support/startup_trace.h), the median time from exec. The
// marks cost a line of standard error each, so the start figures of a traced run are a little higher.
// in_display.sh gives a display and a session bus that activates no services: on a bus that activates
// the desktop portal, a start can wait for the portal for up to the bus's 25-second call time-out.
// Each run's figures are printed too: medians hide a stray start.
// --bare-does-what-the-client-must gives the bare window the start page and the web-process sandbox
// (bare_page --start-page --sandbox): the least that any client with this start page and sandbox does.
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
const warmup = Number(option('--warmup', '1'));
const trace = process.argv.includes('--trace');
const bareArgs = process.argv.includes('--bare-does-what-the-client-must') ? ['--start-page', '--sandbox'] : [];
const traceEnv = trace ? {ZVK_DESKTOP_STARTUP_TRACE: '1'} : {};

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
  const started = trace ? processStarts(proc.child.pid, t0) : [];
  proc.child.kill('SIGTERM');
  await proc.ended;
  if (trace) {
    sample.marks = traceMarks(proc.output.stderr, proc.child.pid, t0, loaded.wallTimeMs);
    for (const [name, ms] of started) if (!sample.marks.has(name)) sample.marks.set(name, ms);
  }
  return sample;
}

// The start-up marks of one run as [name, ms from exec], the first of each name. The client's own marks
// are named as written; a web process's are numbered by the order in which the processes wrote first.
function traceMarks(stderr, uiPid, t0, loadedMs) {
  const marks = new Map();
  const webProcesses = [];
  for (const line of stderr.split('\n')) {
    const m = /^zvk-startup-trace (\d+\.\d+) (\d+) (.*)$/.exec(line);
    if (!m) continue;
    const pid = Number(m[2]);
    let name = m[3].replace(/:\/\/127\.0\.0\.1:\d+/, '://web');
    if (pid !== uiPid) {
      if (!webProcesses.includes(pid)) webProcesses.push(pid);
      name = name.replace(/^web process/, `web process ${webProcesses.indexOf(pid) + 1}`);
      if (!name.startsWith('web process')) name = `process ${webProcesses.indexOf(pid) + 1}: ${name}`;
    }
    if (!marks.has(name)) marks.set(name, Number(m[1]) - t0);
  }
  marks.set('web application DOMContentLoaded (the page\'s report)', loadedMs - t0);
  return marks;
}

// When each descendant process started, from its start time in /proc (10 ms steps), as
// ["process started: <name>", ms from exec]; repeated names are numbered.
function processStarts(pid, t0) {
  const ticks = 100;  // USER_HZ
  const nowMs = Date.now();
  const uptimeS = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const seen = new Map();
  const out = [];
  for (const p of descendants(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      const ms = nowMs - (uptimeS - startTicks / ticks) * 1000 - t0;
      const n = (seen.get(name) || 0) + 1;
      seen.set(name, n);
      out.push([`process started: ${name}${n > 1 ? ' ' + n : ''}`, ms]);
    } catch (e) {
      // gone meanwhile
    }
  }
  return out;
}

function printMarks(title, samples) {
  const names = new Map();
  for (const s of samples) {
    for (const [name, ms] of s.marks) {
      if (!names.has(name)) names.set(name, []);
      names.get(name).push(ms);
    }
  }
  const rows = [...names].map(([name, values]) => [name, median(values), values.length]);
  rows.sort((a, b) => a[1] - b[1]);
  console.log(`${title}: median ms from exec (runs with the mark)`);
  for (const [name, ms, count] of rows) {
    console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}${count === samples.length ? '' : ` (${count} runs)`}`);
  }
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
    const startBare = () => measure(scope, platform, () => {
      const home = harness.tempHome(scope);
      return spawnBare(scope, home, platform.base + '/trade');
    });
    const startClient = () => measure(scope, platform, () => {
      const home = harness.tempHome(scope);
      return harness.startClient(scope, {home, webUrl: platform.base, clientPath: clientExe, env: traceEnv});
    });
    // Not counted: the first start of each program reads its libraries from disk.
    for (let i = 0; i < warmup; ++i) {
      await startBare();
      await startClient();
    }
    // The two take turns going first, so that neither always runs right after the other's exit.
    for (let i = 0; i < runs; ++i) {
      if (i % 2 === 0) {
        bare.push(await startBare());
        client.push(await startClient());
      } else {
        client.push(await startClient());
        bare.push(await startBare());
      }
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
    if (trace) {
      printMarks('bare WebKitGTK window', bare);
      printMarks('client', client);
    }
    console.log(`runs: ${runs} each, medians (${os.cpus().length} CPUs, load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
    for (const r of [b, c]) {
      console.log(`${r.name.padEnd(24)} start ${r.startMs.toFixed(0).padStart(6)} ms   own RSS ${r.selfMiB.toFixed(1).padStart(7)} MiB` +
                  `   web processes RSS ${r.webMiB.toFixed(1).padStart(7)} MiB`);
    }
    const startRatio = c.startMs / b.startMs;
    const memRatio = c.selfMiB / b.selfMiB;
    const pairs = bare.map((s, i) => client[i].startMs / s.startMs).sort((x, y) => x - y);
    console.log(`start ratio ${startRatio.toFixed(2)} [runs ${pairs[0].toFixed(2)}..${pairs[pairs.length - 1].toFixed(2)}]` +
                ` (goal <= 1.10): ${startRatio <= 1.1 ? 'met' : 'missed'}`);
    console.log(`own memory ratio ${memRatio.toFixed(2)} (goal <= 1.10): ${memRatio <= 1.1 ? 'met' : 'missed'}`);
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
  const child = childProcess.spawn(bareExe, [...bareArgs, url], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: Object.assign({}, process.env, home.env, {WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1'},
                       traceEnv),
  });
  const output = {stderr: ''};
  child.stderr.on('data', (d) => (output.stderr += d));
  const ended = new Promise((r) => child.on('exit', r));
  scope.add(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await ended;
  });
  return {child, output, ended};
}
