// The real client runs the desktop engine that the sample platform publishes (run under xvfb-run -a
// dbus-run-session): it downloads and installs it, starts it again after it is killed, stops it at quit,
// swaps in a new one at the next page load, stops it when the platform ships none any more, and a killed
// client takes it along. The engine is the engine host's Node fixture, reporting to a TCP sink on
// 127.0.0.1, or the sample platform's own engine.
'use strict';

const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {scenario, startClient, startPlatform, tempHome} = require('./harness');
const {descendsFrom, startSink} = require('./engine_e2e_support');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

const fixture = path.join(__dirname, '..', 'fixtures', 'engine', 'engine.mjs');

// The fixture with `variant`, as a module, and the file name its digest gives it.
function fixtureModule(variant) {
  const module = `const VARIANT = ${JSON.stringify(variant)};\n` + fs.readFileSync(fixture, 'utf8');
  const sha256 = crypto.createHash('sha256').update(module).digest('hex');
  return {module, file: `zvk-desktop-host-${sha256.slice(0, 16)}.mjs`};
}

// "bundle.json" as the client writes it for the platform's manifest: compact, in the manifest's order.
function bundleRecord(manifest) {
  const {manifestVersion, file, sha256, bytes, signature} = manifest;
  return JSON.stringify(signature === undefined ? {manifestVersion, file, sha256, bytes}
                                                : {manifestVersion, file, sha256, bytes, signature});
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function gone(pid, ms = 10000) {
  const deadline = Date.now() + ms;
  // Another process's end gives this one no event to await; look briefly.
  while (alive(pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return !alive(pid);
}

async function launchWithEngine(scope, variant, engineEnv = {}) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  const engineDir = path.join(home.env.HOME, 'engine');
  const {module, file} = fixtureModule(variant);
  const manifest = await platform.publishEngine(module);
  assert.strictEqual(manifest.file, file);
  const sink = await startSink(scope);
  const client = startClient(scope, {home, webUrl: platform.base,
                                     env: Object.assign({ZVK_DESKTOP_ENGINE_DIR: engineDir,
                                                         ZVK_TEST_ENGINE_EVENTS: String(sink.port)}, engineEnv)});
  scope.add(() => {
    for (const e of sink.starts()) {
      if (alive(e.pid)) process.kill(e.pid, 'SIGKILL');
    }
  });
  return {platform, home, engineDir, file, manifest, sink, client};
}

test('engine-run', 'the platform\'s engine is installed and runs, comes back after a kill and stops at quit',
     (t) => scenario(t, async (scope) => {
       const {platform, engineDir, file, manifest, sink, client} = await launchWithEngine(scope, 'echo');
       const [first] = await sink.wait((e) => e.event === 'start', 'the engine start');
       assert.deepStrictEqual(fs.readdirSync(path.join(engineDir, 'bundles')), [file]);
       assert.strictEqual(fs.readFileSync(path.join(engineDir, 'bundle.json'), 'utf8'), bundleRecord(manifest));
       assert.ok(descendsFrom(first.pid, client.child.pid), 'the engine is the client\'s');
       assert.deepStrictEqual(first.argv, [path.join(engineDir, 'bundles', file)]);
       assert.strictEqual(first.cwd, path.join(engineDir, 'state'));
       assert.strictEqual(first.state, path.join(engineDir, 'state'));
       assert.strictEqual(first.api, platform.base);
       assert.strictEqual(fs.statSync(path.join(engineDir, 'state')).mode & 0o777, 0o700);

       process.kill(first.pid, 'SIGKILL');
       const killedAt = Date.now();
       const [, second] = await sink.wait((e) => e.event === 'start' && e.pid !== first.pid, 'the restart')
           .then(() => sink.starts());
       assert.ok(Date.now() - killedAt >= 900, 'the first restart waits about 1 s');
       assert.strictEqual(alive(second.pid), true);

       await platform.wait('desktop');
       platform.send({action: 'call', group: 'window', method: 'quit'});
       const quitAt = Date.now();
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       assert.ok(Date.now() - quitAt < 20000);
       await sink.wait((e) => e.event === 'line' && e.pid === second.pid && e.text === '{"type":"shutdown"}',
                       'the shutdown line');
       assert.strictEqual(await gone(second.pid), true, 'the engine ended with the client');
       assert.match(client.output.stderr, /ZVK Quorvel desktop engine exited unexpectedly; starting it again\.\n/);
     }));

test('engine-killed-client', 'a SIGKILLed client takes its engine with it', (t) => scenario(t, async (scope) => {
  const {sink, client} = await launchWithEngine(scope, 'stubborn');
  const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
  client.child.kill('SIGKILL');
  assert.deepStrictEqual(await client.exit(), {code: null, signal: 'SIGKILL'});
  assert.strictEqual(await gone(start.pid), true, 'the engine died with the client');
}));

// Waits for `done()` to hold, looking every 50 ms: a file another process writes gives no event here.
async function until(done, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('engine-swap', 'a module the platform publishes while the engine runs is swapped in at the next page load',
     (t) => scenario(t, async (scope) => {
       const {platform, engineDir, file, sink, client} = await launchWithEngine(scope, 'echo');
       const [first] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');

       const next = fixtureModule('second');
       const manifest = await platform.publishEngine(next.module);
       await platform.command({action: 'reload'});
       const [second] = await sink.wait((e) => e.event === 'start' && e.pid !== first.pid, 'the new engine');
       assert.deepStrictEqual(second.argv, [path.join(engineDir, 'bundles', next.file)]);
       await sink.wait((e) => e.event === 'line' && e.pid === first.pid && e.text === '{"type":"shutdown"}',
                       'the old engine\'s shutdown line');
       assert.strictEqual(await gone(first.pid), true, 'the old engine ended');
       assert.deepStrictEqual(fs.readdirSync(path.join(engineDir, 'bundles')), [next.file], 'the old module is gone');
       assert.notStrictEqual(next.file, file);
       assert.strictEqual(fs.readFileSync(path.join(engineDir, 'bundle.json'), 'utf8'), bundleRecord(manifest));
       assert.doesNotMatch(client.output.stderr, /exited unexpectedly/);
     }));

test('engine-gone', 'an engine the platform no longer ships is stopped at the next page load',
     (t) => scenario(t, async (scope) => {
       const {platform, engineDir, file, sink, client} = await launchWithEngine(scope, 'echo');
       const [first] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');

       await platform.publishEngine({none: true});
       await platform.command({action: 'reload'});
       await sink.wait((e) => e.event === 'line' && e.pid === first.pid && e.text === '{"type":"shutdown"}',
                       'the shutdown line');
       assert.strictEqual(await gone(first.pid), true);
       await until(() => client.output.stderr.includes(
                       'ZVK Quorvel desktop engine did not start: The web app ships no desktop engine; its window hosts the bots.\n'),
                   'the start failure line');
       assert.strictEqual(fs.existsSync(path.join(engineDir, 'bundle.json')), false);
       assert.deepStrictEqual(fs.readdirSync(path.join(engineDir, 'bundles')), [file], 'the module stays');
       assert.strictEqual(sink.starts().length, 1);
     }));

test('engine-sample', 'the sample platform\'s own engine runs, and its second version replaces it after a reload',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope, {engineVersion: 1});
       const home = tempHome(scope);
       const engineDir = path.join(home.env.HOME, 'engine');
       const client = startClient(scope, {home, webUrl: platform.base, env: {ZVK_DESKTOP_ENGINE_DIR: engineDir}});
       const running = path.join(engineDir, 'state', 'engine.json');
       // The engine writes its record in place: a read between its truncation and its write sees a part.
       const record = () => {
         try {
           return JSON.parse(fs.readFileSync(running, 'utf8'));
         } catch {
           return null;
         }
       };
       const version = () => record()?.version ?? null;
       await until(() => version() === 1, 'the sample engine 1');
       const {pid} = JSON.parse(fs.readFileSync(running, 'utf8'));
       scope.add(() => alive(pid) && process.kill(pid, 'SIGKILL'));
       await platform.wait('desktop');

       const manifest = await platform.publishEngine({version: 2});
       await platform.command({action: 'reload'});
       await until(() => version() === 2, 'the sample engine 2');
       const now = JSON.parse(fs.readFileSync(running, 'utf8'));
       scope.add(() => alive(now.pid) && process.kill(now.pid, 'SIGKILL'));
       assert.strictEqual(now.module, manifest.file);
       assert.strictEqual(await gone(pid), true, 'the first version ended');
       assert.deepStrictEqual(fs.readdirSync(path.join(engineDir, 'bundles')), [manifest.file]);
       platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       assert.strictEqual(await gone(now.pid), true, 'the engine ended with the client');
     }));

test('engine-commands', 'the page asks the engine its identity, seeds, wakes and powers it through the bridge',
     (t) => scenario(t, async (scope) => {
       const own = {deviceId: 'sample-device', sessionId: 'sample-session'};
       const {platform, sink} = await launchWithEngine(scope, 'echo', {ZVK_TEST_ENGINE_IDENTITY: JSON.stringify(own)});
       const [start] = await sink.wait((e) => e.event === 'start', 'the engine start');
       await platform.wait('desktop');
       const lines = () => sink.events.filter((e) => e.event === 'line' && e.pid === start.pid).map((e) => e.text);

       assert.deepStrictEqual(await platform.call('engine', 'identity'), own);
       const seeded = {deviceId: ' page-device ', sessionId: 'page-session'};
       assert.deepStrictEqual(await platform.call('engine', 'seed', seeded), seeded);
       assert.deepStrictEqual(await platform.call('engine', 'identity'), seeded);
       assert.deepStrictEqual(await platform.call('engine', 'seed', ['array-device', 'array-session']),
                              {deviceId: 'array-device', sessionId: 'array-session'});

       assert.strictEqual(await platform.call('engine', 'wake', {reason: 'bots', expect_start: true}), null);
       assert.strictEqual(await platform.call('engine', 'power', {source: 'battery', batteryPercent: 80}), null);
       assert.strictEqual(await platform.call('engine', 'sessionChanged'), null);
       const refused = await platform.command({action: 'call', group: 'engine', method: 'power', arg: {source: 'AC'}});
       assert.deepStrictEqual([refused.ok, refused.error], [false, 'Unknown power source']);
       const blank = await platform.command({action: 'call', group: 'engine', method: 'seed',
                                             arg: {deviceId: '\u00a0', sessionId: 's'}});
       assert.deepStrictEqual([blank.ok, blank.error], [false, 'The window named no identity.']);

       await sink.wait((e) => e.event === 'line' && e.pid === start.pid && e.text.includes('"type":"power"'),
                       'the power line');
       const wanted = [
         '{"id":"shell-1","method":"host.identity","params":{},"type":"request"}',
         '{"deviceId":" page-device ","sessionId":"page-session","type":"identity"}',
         '{"id":"shell-2","method":"host.identity","params":{},"type":"request"}',
         '{"id":"shell-3","method":"host.identity","params":{},"type":"request"}',
         '{"deviceId":"array-device","sessionId":"array-session","type":"identity"}',
         '{"id":"shell-4","method":"host.identity","params":{},"type":"request"}',
         '{"id":"shell-5","method":"runtime.wake","params":{"expect_start":true,"reason":"bots"},"type":"request"}',
         '{"batteryPercent":80.0,"source":"battery","type":"power"}',
       ];
       // The session relay may put its own lines between these.
       assert.deepStrictEqual(lines().filter((l) => !l.includes('"type":"session"')), wanted);
     }));
