// Crash recovery with the real client in a real window (run under the display wrapper and the
// subreaper), against the sample platform: a killed client comes back once, a crash loop stops after
// three relaunches, a termination signal is a quit, never a crash, and a lost supervisor is replaced,
// also while the page's engine calls wait on an engine that does not answer.
'use strict';

const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {killLeftovers, processesOf, scenario, settingsFile, startClient, startPlatform, tempHome, until} =
    require('./harness');
const {launchWithEngine} = require('./engine_e2e_support');

const identifier = 'com.zvkquorvel.desktop';

function test(id, title, body, limitMs = 200000) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: limitMs}, body);
}

function recoveryDir(home) {
  return path.join(home.env.XDG_DATA_HOME, identifier, 'crash-recovery');
}

function logEvents(home) {
  const file = path.join(recoveryDir(home), 'crash-recovery.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l).map((line) => {
    assert.match(line, /^timestamp=\d+ event=/);
    return line.slice(line.indexOf(' ') + 1);
  });
}

// The pid of the client that the n-th supervisor (from 1) watches, once it has started.
async function watchedClient(home, n) {
  const started = await until(() => {
    const lines = logEvents(home).filter((e) => e.startsWith('event=supervisor_started'));
    return lines.length >= n && lines[n - 1];
  }, 60000, `supervisor ${n}`);
  return Number(/parent_pid=(\d+)/.exec(started)[1]);
}

async function allGone(home, ms = 20000) {
  await until(() => processesOf(home).length === 0, ms, 'every process of the client ends');
}

test('relaunch', 'a killed client is relaunched once with its start arguments and reports the recovery',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       killLeftovers(scope, home);
       const first = startClient(scope, {home, webUrl: platform.base, args: ['--start-minimized', '--own-flag']});
       const [before] = await platform.wait('desktop');
       assert.strictEqual(before.info.crashRecoveryAvailable, true);
       assert.strictEqual(before.info.recoveredFromCrash, false);
       assert.strictEqual(before.info.crashRecoveryAttempt, null);
       const supervisor = processesOf(home).find((p) => p.cmdline[1] === '--zvk-crash-supervisor');
       assert.ok(supervisor, 'a supervisor watches the client');
       assert.strictEqual(supervisor.cmdline[2], String(first.child.pid));
       assert.deepStrictEqual(supervisor.cmdline.slice(8), ['--', '--start-minimized']);

       // The killed client's own processes (its web processes, its supervisor once it has relaunched)
       // must not outlive it.
       const family = processesOf(home).map((p) => p.pid).filter((pid) => pid !== first.child.pid);
       assert.ok(family.length >= 2, 'a supervisor and web processes: ' + JSON.stringify(processesOf(home)));
       first.child.kill('SIGKILL');
       assert.deepStrictEqual(await first.exit(), {code: null, signal: 'SIGKILL'});
       // The relaunched client wins the single instance from its dead predecessor (the bus name and the
       // lock went with it): a second instance would hand its arguments over and end without a window,
       // so this report comes only from a primary.
       const reports = await platform.wait('desktop', {count: 2, ms: 60000});
       assert.deepStrictEqual(
           [reports[1].info.crashRecoveryAvailable, reports[1].info.recoveredFromCrash, reports[1].info.crashRecoveryAttempt],
           [true, true, 1]);
       const second = await watchedClient(home, 2);
       assert.notStrictEqual(second, first.child.pid);
       const relaunched = processesOf(home).find((p) => p.pid === second);
       assert.deepStrictEqual(relaunched.cmdline.slice(1), ['--start-minimized'], 'the start arguments come along');
       await until(() => family.every((pid) => !processesOf(home).some((p) => p.pid === pid)), 20000,
                   'the killed client\'s processes end');

       // A quit from the relaunched page ends everything: client, supervisor and web processes.
       platform.send({action: 'call', group: 'window', method: 'quit'});
       await allGone(home);
       assert.deepStrictEqual(logEvents(home), [
         `event=supervisor_started parent_pid=${first.child.pid}`,
         'event=crash_detected recovery_attempt=1 delay_ms=1000',
         'event=relaunch_started recovery_attempt=1',
         `event=supervisor_started parent_pid=${second}`,
         'event=clean_exit',
       ]);
       assert.ok(!fs.existsSync(path.join(recoveryDir(home), 'restart-history.json')), 'a clean exit clears the history');
       assert.deepStrictEqual(fs.readdirSync(recoveryDir(home)).sort(), ['crash-recovery.log']);
     }));

test('crash-loop', 'four kills in a row give three relaunches after 1 s, 2 s and 4 s and then none',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       killLeftovers(scope, home);
       const first = startClient(scope, {home, webUrl: platform.base});
       await platform.wait('desktop');
       let victim = first.child.pid;
       const want = [`event=supervisor_started parent_pid=${victim}`];
       for (let attempt = 1; attempt <= 3; ++attempt) {
         const killed = Date.now();
         process.kill(victim, 'SIGKILL');
         const reports = await platform.wait('desktop', {count: attempt + 1, ms: 60000});
         assert.strictEqual(reports[attempt].info.crashRecoveryAttempt, attempt);
         assert.ok(Date.now() - killed >= 1000 * 2 ** (attempt - 1), `relaunch ${attempt} waited its delay`);
         const next = await watchedClient(home, attempt + 1);
         want.push(`event=crash_detected recovery_attempt=${attempt} delay_ms=${1000 * 2 ** (attempt - 1)}`,
                   `event=relaunch_started recovery_attempt=${attempt}`, `event=supervisor_started parent_pid=${next}`);
         victim = next;
       }
       process.kill(victim, 'SIGKILL');
       await allGone(home);
       want.push('event=crash_loop_suppressed max_restarts=3 window_seconds=600');
       assert.deepStrictEqual(logEvents(home), want);
       assert.strictEqual((await platform.reports('desktop')).length, 4, 'no fourth relaunch');
       const history = JSON.parse(fs.readFileSync(path.join(recoveryDir(home), 'restart-history.json'), 'utf8'));
       assert.strictEqual(history.restart_timestamps.length, 3);
     }));

test('signals', 'SIGTERM, SIGINT and SIGHUP end the client as a quit does, and nothing is relaunched',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       killLeftovers(scope, home);
       const signals = ['SIGTERM', 'SIGINT', 'SIGHUP'];
       for (let i = 0; i < signals.length; ++i) {
         const client = startClient(scope, {home, webUrl: platform.base});
         await platform.wait('desktop', {count: i + 1});
         await watchedClient(home, i + 1);
         client.child.kill(signals[i]);
         assert.deepStrictEqual(await client.exit(), {code: 0, signal: null}, signals[i]);
         await allGone(home);
         assert.deepStrictEqual(logEvents(home).slice(-2),
                                [`event=supervisor_started parent_pid=${client.child.pid}`, 'event=clean_exit'], signals[i]);
       }
       assert.strictEqual((await platform.reports('desktop')).length, 3, 'no relaunch');
     }));

// The crashRecoveryAvailable of desktop_info once it is `want`, asked every 50 ms for at most 20 s.
async function crashRecoveryAvailable(platform, want, what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const info = await platform.call('info', 'get');
    if (info.crashRecoveryAvailable === want) return info;
    if (Date.now() > deadline) throw new Error(`${what}: crashRecoveryAvailable stays ${info.crashRecoveryAvailable}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('supervisor-lost', 'a killed supervisor is noticed and replaced (three times an hour at most), and a later crash is relaunched',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       killLeftovers(scope, home);
       const supervisorOf = (pid) => processesOf(home).find(
           (p) => p.cmdline[1] === '--zvk-crash-supervisor' && p.cmdline[2] === String(pid));
       const endLines = (client) => client.output.stderr.split('\n').filter((l) => l.includes('crash supervisor ended'));
       // Kills the supervisor of `client` and waits for the client's line about it (the n-th).
       async function killSupervisor(client, n) {
         const victim = supervisorOf(client.child.pid);
         assert.ok(victim, `a supervisor watches the client before kill ${n}`);
         process.kill(victim.pid, 'SIGKILL');
         await until(() => endLines(client).length >= n, 20000, `the client's line about supervisor end ${n}`);
         return victim.pid;
       }
       const rearmed = 'ZVK Quorvel crash supervisor ended (signal: 9): native crash recovery is unavailable until a new one is armed';

       // A lost supervisor is replaced, and the new one relaunches the client after a crash.
       const first = startClient(scope, {home, webUrl: platform.base});
       const [start] = await platform.wait('desktop');
       assert.strictEqual(start.info.crashRecoveryAvailable, true);
       await watchedClient(home, 1);
       const lost = await killSupervisor(first, 1);
       assert.deepStrictEqual(endLines(first), [rearmed]);
       assert.strictEqual(await watchedClient(home, 2), first.child.pid, 'a new supervisor watches the same client');
       await crashRecoveryAvailable(platform, true, 'after the new supervisor is armed');
       assert.notStrictEqual(supervisorOf(first.child.pid).pid, lost);
       first.child.kill('SIGKILL');
       assert.deepStrictEqual(await first.exit(), {code: null, signal: 'SIGKILL'});
       const reports = await platform.wait('desktop', {count: 2, ms: 60000});
       assert.deepStrictEqual([reports[1].info.recoveredFromCrash, reports[1].info.crashRecoveryAttempt], [true, 1]);
       const second = await watchedClient(home, 3);
       assert.deepStrictEqual(logEvents(home).slice(0, 4), [
         `event=supervisor_started parent_pid=${first.child.pid}`,
         `event=supervisor_started parent_pid=${first.child.pid}`,
         'event=crash_detected recovery_attempt=1 delay_ms=1000',
         'event=relaunch_started recovery_attempt=1',
       ]);
       assert.ok(second !== first.child.pid);
       platform.send({action: 'call', group: 'window', method: 'quit'});
       await allGone(home);

       // Three replacements in an hour, and then none: the fourth end leaves the client without one.
       const third = startClient(scope, {home, webUrl: platform.base});
       await platform.wait('desktop', {count: 3});
       await crashRecoveryAvailable(platform, true, 'a fresh client');
       for (let n = 1; n <= 3; ++n) {
         await killSupervisor(third, n);
         await until(() => supervisorOf(third.child.pid), 20000, `supervisor ${n + 1} of the third client`);
         await crashRecoveryAvailable(platform, true, `after replacement ${n}`);
       }
       await killSupervisor(third, 4);
       const last = /^ZVK Quorvel crash supervisor ended \(signal: 9\): native crash recovery is unavailable until a new one is armed in (\d+) s$/
                        .exec(endLines(third)[3]);
       assert.ok(last, `the fourth line names the wait: ${endLines(third)[3]}`);
       assert.ok(Number(last[1]) > 3000 && Number(last[1]) <= 3600, `waits for the hour's bound: ${last[1]} s`);
       assert.strictEqual((await platform.call('info', 'get')).crashRecoveryAvailable, false);
       assert.strictEqual(supervisorOf(third.child.pid), undefined, 'no fifth supervisor');
       platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await third.exit(), {code: 0, signal: null});
       await allGone(home);
     }));

// The files that a kill may interrupt while they are written: each is whole (the old content or the
// new), never empty or cut. Temporary files of an interrupted write may remain; nothing reads them.
function checkFilesWhole(home, iteration) {
  const where = `after kill ${iteration}`;
  const settings = home.readSettings();
  if (settings !== null) {
    assert.ok([true, false].some((closeToTray) => settings === settingsFile({closeToTray})),
              `${where}: settings file ${JSON.stringify(settings)}`);
  }
  const dir = recoveryDir(home);
  if (!fs.existsSync(dir)) return;
  for (const name of fs.readdirSync(dir)) {
    const text = fs.readFileSync(path.join(dir, name), 'utf8');
    if (/^intent-\d+-[0-9a-f]{16}\.state$/.test(name)) {
      assert.ok(['armed\n', 'clean_exit\n', 'restart\n', 'update_handoff\n'].includes(text),
                `${where}: ${name} holds ${JSON.stringify(text)}`);
    } else if (/^ready-\d+-[0-9a-f]{16}\.state$/.test(name)) {
      assert.strictEqual(text, 'ready\n', `${where}: ${name}`);
    } else if (name === 'restart-history.json') {
      assert.match(text, /^\{"restart_timestamps":\[(\d+(,\d+)*)?\]\}$/, `${where}: history`);
    } else if (name === 'crash-recovery.log') {
      for (const line of text.split('\n').slice(0, -1)) assert.match(line, /^timestamp=\d+ event=\w+/, `${where}: log`);
      assert.ok(text.endsWith('\n'), `${where}: the log ends with a whole line`);
    }
  }
}

// Numbers in [0, 1) from a 32-bit seed (mulberry32): a failing run is replayed with its seed.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let x = state;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

// A stress test (label "stress"): ZVK_STRESS_KILLS kills (200 by default) of the client and then of its
// supervisor at random moments of their lives, while the page changes a setting as fast as it can. The
// moments come from ZVK_STRESS_SEED when it is set, else from a fresh seed; either is printed first.
test('supervisor-lost-busy', 'a supervisor killed while 16 identity calls wait on a silent engine is replaced at once, and then relaunches the client',
     (t) => scenario(t, async (scope) => {
       const {platform, home, sink, client} = await launchWithEngine(scope, 'silent');
       killLeftovers(scope, home);
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       const supervisorOf = (pid) => processesOf(home).find(
           (p) => p.cmdline[1] === '--zvk-crash-supervisor' && p.cmdline[2] === String(pid));
       await watchedClient(home, 1);
       const first = supervisorOf(client.child.pid);
       assert.ok(first, 'a supervisor watches the client');

       // More identity calls than the runtime's shared blocking pool has threads, each waiting up to 30 s.
       for (let i = 0; i < 16; i++) await platform.send({action: 'call', group: 'engine', method: 'identity'});
       const questionsRead = () => sink.events.filter((e) => e.event === 'line' && e.pid === start.pid &&
                                                              e.text.includes('"method":"host.identity"')).length;
       await sink.wait(() => questionsRead() >= 16, 'the sixteen questions', 20000);

       const killedAt = Date.now();
       process.kill(first.pid, 'SIGKILL');
       const second = await until(() => {
         const found = supervisorOf(client.child.pid);
         return found && found.pid !== first.pid && logEvents(home).length >= 2 && found;
       }, 20000, 'a new supervisor');
       const rearmMs = Date.now() - killedAt;
       t.diagnostic(`the new supervisor is armed ${rearmMs} ms after the kill, 16 identity calls pending`);
       assert.ok(rearmMs < 3000, `re-armed in ${rearmMs} ms`);
       assert.deepStrictEqual(logEvents(home), [
         `event=supervisor_started parent_pid=${client.child.pid}`,
         `event=supervisor_started parent_pid=${client.child.pid}`,
       ]);
       assert.notStrictEqual(second.pid, first.pid);

       // The new supervisor relaunches the client once it is killed.
       client.child.kill('SIGKILL');
       assert.deepStrictEqual(await client.exit(), {code: null, signal: 'SIGKILL'});
       const reports = await platform.wait('desktop', {count: 2, ms: 60000});
       assert.deepStrictEqual([reports[1].info.recoveredFromCrash, reports[1].info.crashRecoveryAttempt], [true, 1]);
       platform.send({action: 'call', group: 'window', method: 'quit'});
       await allGone(home);
     }));

test('torn-writes', 'a client and its supervisor killed while they write leave no torn intent, history or settings',
     (t) => scenario(t, async (scope) => {
       const kills = Number(process.env.ZVK_STRESS_KILLS || 200);
       const given = process.env.ZVK_STRESS_SEED;
       assert.ok(given === undefined || /^\d+$/.test(given), `ZVK_STRESS_SEED is a whole number: ${given}`);
       const seed = given === undefined ? crypto.randomInt(2 ** 32) : Number(given) >>> 0;
       process.stderr.write(`torn-writes: kill moments from ZVK_STRESS_SEED=${seed}\n`);
       const random = seededRandom(seed);
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       killLeftovers(scope, home);
       let settingsWrites = 0;
       let previous = null;
       for (let i = 1; i <= kills; ++i) {
         await fetch(`${platform.base}/reset`, {method: 'POST'});
         for (let n = 0; n < 40; ++n) {
           await platform.send({action: 'call', group: 'settings', method: 'set', arg: {closeToTray: n % 2 === 0}});
         }
         const client = startClient(scope, {home, webUrl: platform.base});
         // Every other kill lands somewhere in the start; the others once the page runs its setting
         // changes, however long the start takes on a busy machine.
         if (i % 2 === 0) await platform.wait('desktop', {ms: 60000});
         await new Promise((r) => setTimeout(r, random() * (i % 2 === 0 ? 1000 : 2500)));
         client.child.kill('SIGKILL');
         await client.exit();
         // The supervisor is killed too, somewhere in its handling of the crash (the history write).
         await new Promise((r) => setTimeout(r, random() * 30));
         for (const p of processesOf(home)) {
           try {
             process.kill(p.pid, 'SIGKILL');
           } catch (e) {
             // gone
           }
         }
         await allGone(home);
         checkFilesWhole(home, `${i} (ZVK_STRESS_SEED=${seed})`);
         const now = home.readSettings();
         if (now !== previous) ++settingsWrites;
         previous = now;
       }
       t.diagnostic(`${kills} kills from seed ${seed}; the settings file changed between ${settingsWrites} of them`);
       assert.ok(settingsWrites > 0, 'some kills came after settings writes');
     }), 3500000);
