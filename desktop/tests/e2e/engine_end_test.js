// The real client ends within a bound whatever its engine does, and its engine's whole process tree ends
// with the engine (run under xvfb-run -a dbus-run-session): a quit with a page call waiting on an engine
// that never reads its input, a quit after many such calls, and an engine that starts processes of its
// own (one in a session of its own) through restarts, a quit and a SIGKILL of the client. The page's
// calls to an engine that does not answer, or that is stopped, are each answered by their own bound.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {scenario} = require('./harness');
const {alive, descendsFrom, fixtureModule, gone, launchWithEngine} = require('./engine_e2e_support');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 200000}, body);
}

// The stop waits at most 20 s for the engine host, whose engine gets 10 s after the shutdown line;
// the background jobs get at most 10 s more. Beyond that the client does not end at all.
const QUIT_BOUND_MS = 45000;

async function quitWithin(t, platform, client, what) {
  platform.send({action: 'call', group: 'window', method: 'quit'});
  const quitAt = Date.now();
  assert.deepStrictEqual(await client.exit(QUIT_BOUND_MS), {code: 0, signal: null});
  const seconds = (Date.now() - quitAt) / 1000;
  t.diagnostic(`${what}: the client ended ${seconds.toFixed(1)} s after the quit`);
  return seconds;
}

test('engine-quit-deaf', 'a quit with a page call waiting on an engine that never reads ends in time, the engine too',
     (t) => scenario(t, async (scope) => {
       const {platform, sink, client} = await launchWithEngine(scope, 'deaf-asks');
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       // Its requests' replies fill the engine's input, and the page's call waits behind them.
       await sink.wait((e) => e.event === 'asked', 'the engine\'s requests');
       await platform.wait('desktop');
       await platform.send({action: 'call', group: 'engine', method: 'power', arg: {source: 'ac'}});
       assert.deepStrictEqual(await platform.reports('result'), [], 'the power call waits at the quit');
       await quitWithin(t, platform, client, 'one power call to a deaf engine');
       assert.strictEqual(await gone(start.pid), true, 'the engine ended with the client');
     }));

test('engine-quit-powers', 'a quit after 1,500 power calls to an engine that never reads ends in time',
     (t) => scenario(t, async (scope) => {
       const {platform, sink, client} = await launchWithEngine(scope, 'deaf');
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       for (let sent = 0; sent < 1500; sent += 100) {
         const batch = [];
         for (let i = 0; i < 100; i++) {
           batch.push(platform.send({action: 'call', group: 'engine', method: 'power',
                                     arg: {source: 'battery', batteryPercent: (sent + i) % 100}}));
         }
         await Promise.all(batch);
       }
       await quitWithin(t, platform, client, '1,500 power calls to a deaf engine');
       assert.strictEqual(await gone(start.pid), true, 'the engine ended with the client');
     }));

test('engine-quit-late-reader', 'a quit while power calls wait on an engine that reads slowly sends it the shutdown line',
     (t) => scenario(t, async (scope) => {
       // 12.8 kB/s: far slower than the page's calls come, fast enough to read a full pipe within the grace.
       const {platform, sink, client} =
           await launchWithEngine(scope, 'late-reader', {ZVK_TEST_ENGINE_READ_BYTES: '256'});
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       // Bursts of calls fill the engine's input, and one of them holds its turn at the quit, which the page
       // runs right after the last burst.
       for (let burst = 0; burst < 12; burst++) {
         await platform.send({action: 'calls', group: 'engine', method: 'power', count: 250,
                              arg: {source: 'battery', batteryPercent: burst}});
       }
       await quitWithin(t, platform, client, '3,000 power calls to a slow reader');
       const [end] = await sink.wait((e) => e.event === 'input-end' && e.pid === start.pid, 'the end of the engine\'s input');
       t.diagnostic(`the engine read ${end.lines} whole lines`);
       assert.deepStrictEqual({shutdown: end.shutdown, torn: end.torn}, {shutdown: true, torn: false},
                              'the shutdown line came last, after whole lines only');
     }));

// The identity wait, the write deadline, and what the page's channel may add to either.
const IDENTITY_BOUND_MS = 30000;
const WRITE_BOUND_MS = 5000;
const CHANNEL_MARGIN_MS = 5000;

// Makes one page call and gives its result with the time it took.
async function timedCall(platform, call, ms = IDENTITY_BOUND_MS * 3) {
  const sentAt = Date.now();
  const result = await platform.command(Object.assign({action: 'call'}, call), ms);
  return {result, took: Date.now() - sentAt};
}

test('engine-silent-questions', 'twelve identity calls to an engine that never answers are each answered by their own bound',
     (t) => scenario(t, async (scope) => {
       const {platform, sink} = await launchWithEngine(scope, 'silent');
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       const sentAt = Date.now();
       for (let i = 0; i < 12; i++) await platform.send({action: 'call', group: 'engine', method: 'identity'});
       const questionsRead = () => sink.events.filter((e) => e.event === 'line' && e.pid === start.pid &&
                                                              e.text.includes('"method":"host.identity"')).length;
       await sink.wait(() => questionsRead() >= 12, 'the twelve questions', IDENTITY_BOUND_MS);
       // A write waits for no question.
       const power = await timedCall(platform, {group: 'engine', method: 'power', arg: {source: 'ac'}});
       assert.deepStrictEqual([power.result.ok, power.result.value], [true, null]);
       t.diagnostic(`a power call among them: answered in ${power.took} ms`);
       assert.ok(power.took < WRITE_BOUND_MS + CHANNEL_MARGIN_MS, `the power call took ${power.took} ms`);
       const results = await platform.wait('result', {count: 13, ms: IDENTITY_BOUND_MS * 3});
       const lastMs = Date.now() - sentAt;
       t.diagnostic(`the last of the twelve identity calls: answered ${lastMs} ms after they were sent`);
       const questions = results.filter((r) => r.id !== power.result.id);
       assert.strictEqual(questions.length, 12);
       for (const result of questions) {
         assert.deepStrictEqual([result.ok, result.error], [false, 'The desktop engine did not answer.']);
       }
       assert.ok(lastMs < IDENTITY_BOUND_MS + CHANNEL_MARGIN_MS, `the last identity call took ${lastMs} ms`);
     }));

test('engine-stopped-powers', 'an identity call after 2,000 power calls to a stopped engine is answered within its bound',
     (t) => scenario(t, async (scope) => {
       const {platform, sink} = await launchWithEngine(scope, 'echo');
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       process.kill(start.pid, 'SIGSTOP');
       scope.add(() => {
         try {
           process.kill(start.pid, 'SIGCONT');
         } catch {
           // ended already
         }
       });
       const powers = 2000;
       for (let sent = 0; sent < powers; sent += 100) {
         const batch = [];
         for (let i = 0; i < 100; i++) {
           batch.push(platform.send({action: 'call', group: 'engine', method: 'power',
                                     arg: {source: 'battery', batteryPercent: (sent + i) % 100}}));
         }
         await Promise.all(batch);
       }
       const question = await timedCall(platform, {group: 'engine', method: 'identity'});
       t.diagnostic(`the identity call after them: answered in ${question.took} ms: ${JSON.stringify(question.result)}`);
       assert.strictEqual(question.result.ok, false);
       assert.ok(question.took < IDENTITY_BOUND_MS + CHANNEL_MARGIN_MS, `the identity call took ${question.took} ms`);
       const results = await platform.wait('result', {count: powers + 1, ms: IDENTITY_BOUND_MS * 3});
       const powerResults = results.filter((r) => r.id !== question.result.id);
       assert.strictEqual(powerResults.length, powers);
       for (const result of powerResults) assert.deepStrictEqual([result.ok, result.value], [true, null]);

       // Nothing is held once the engine runs again: it answers the next question.
       process.kill(start.pid, 'SIGCONT');
       const again = await timedCall(platform, {group: 'engine', method: 'identity'});
       t.diagnostic(`the identity call once the engine runs again: answered in ${again.took} ms`);
       assert.deepStrictEqual([again.result.ok, again.result.value], [true, null]);
     }));

// The tree engine of `pid`: its report, once both of its processes wrote their markers.
async function treeOf(sink, pid, markers) {
  const [tree] = await sink.wait((e) => e.event === 'tree' && e.pid === pid, `the processes of engine ${pid}`);
  for (const child of tree.children) {
    assert.strictEqual(fs.readFileSync(path.join(markers, `${child}.pid`), 'utf8'), String(child));
    assert.strictEqual(alive(child), true);
  }
  return tree.children;
}

async function left(pids, ms = 10000) {
  const out = [];
  for (const pid of pids) {
    if (!(await gone(pid, ms))) out.push(pid);
  }
  return out;
}

function markerFolder(home) {
  const markers = path.join(home.env.HOME, 'markers');
  fs.mkdirSync(markers);
  return markers;
}

test('engine-tree-restarts', 'what the engine starts ends with it at each of three restarts and at the quit',
     (t) => scenario(t, async (scope) => {
       let markers;
       const {platform, sink, client} = await launchWithEngine(scope, 'tree', (home) => {
         markers = markerFolder(home);
         return {ZVK_TEST_ENGINE_MARKERS: markers};
       });
       const [first] = await sink.wait((e) => e.event === 'start', 'the engine start');
       assert.ok(descendsFrom(first.pid, client.child.pid), 'the engine is the client\'s');
       const all = await treeOf(sink, first.pid, markers);
       await platform.wait('desktop');

       // Three restarts: each module the platform publishes replaces the running engine at the next load.
       let engine = first;
       let before = all.slice();
       const leftovers = [];
       for (let restart = 1; restart <= 3; restart++) {
         const seen = sink.starts().map((s) => s.pid);
         await platform.publishEngine(fixtureModule('tree', `restart ${restart}`).module);
         await platform.command({action: 'reload'});
         const [next] = await sink.wait((e) => e.event === 'start' && !seen.includes(e.pid), `engine ${restart + 1}`);
         const stayed = await left([engine.pid, ...before]);
         t.diagnostic(`restart ${restart}: ${stayed.length} of ${before.length + 1} processes of the old engine left`);
         leftovers.push(...stayed);
         before = await treeOf(sink, next.pid, markers);
         all.push(...before);
         engine = next;
       }

       const quitAt = Date.now();
       platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       t.diagnostic(`quit: ended in ${((Date.now() - quitAt) / 1000).toFixed(1)} s`);
       const stayed = await left([engine.pid, ...before]);
       t.diagnostic(`quit: ${stayed.length} of ${before.length + 1} processes of the last engine left`);
       t.diagnostic(`in all: ${all.filter(alive).length} of ${all.length} processes the engines started are alive`);
       assert.deepStrictEqual(leftovers, [], 'each restart ended the old engine and what it started');
       assert.deepStrictEqual(stayed, [], 'the last engine and what it started ended with the client');
       assert.deepStrictEqual(all.filter(alive), [], 'none of the engines\' processes is left');
     }));

test('engine-tree-killed-client', 'a SIGKILLed client takes its engine and everything the engine started with it',
     (t) => scenario(t, async (scope) => {
       let markers;
       const {sink, client} = await launchWithEngine(scope, 'tree', (home) => {
         markers = markerFolder(home);
         return {ZVK_TEST_ENGINE_MARKERS: markers};
       });
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       const children = await treeOf(sink, start.pid, markers);
       client.child.kill('SIGKILL');
       assert.deepStrictEqual(await client.exit(), {code: null, signal: 'SIGKILL'});
       const stayed = await left([start.pid, ...children]);
       t.diagnostic(`SIGKILL: ${stayed.length} of ${children.length + 1} processes of the engine left`);
       assert.deepStrictEqual(stayed, [], 'the engine and what it started died with the client');
     }));
