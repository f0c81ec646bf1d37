// The real client runs the desktop engine from a bundle on disk (run under xvfb-run -a dbus-run-session):
// the engine is replayed to, started again after it is killed, stopped at quit, and goes with a killed
// client. The engine is the engine host's Node fixture, reporting to a TCP sink on 127.0.0.1.
'use strict';

const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const nodeTest = require('node:test');
const path = require('node:path');

const {scenario, startClient, startPlatform, tempHome} = require('./harness');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

const fixture = path.join(__dirname, '..', 'fixtures', 'engine', 'engine.mjs');

// Installs the fixture with `variant` as the engine bundle in `engineDir`.
function installBundle(engineDir, variant) {
  const module = `const VARIANT = ${JSON.stringify(variant)};\n` + fs.readFileSync(fixture, 'utf8');
  const sha256 = crypto.createHash('sha256').update(module).digest('hex');
  const file = `zvk-desktop-host-${sha256.slice(0, 16)}.mjs`;
  fs.mkdirSync(path.join(engineDir, 'bundles'), {recursive: true, mode: 0o700});
  fs.writeFileSync(path.join(engineDir, 'bundles', file), module);
  fs.writeFileSync(path.join(engineDir, 'bundle.json'),
                   JSON.stringify({manifestVersion: 1, file, sha256, bytes: Buffer.byteLength(module)}));
  return file;
}

// The fixture's reports, awaitable.
async function startSink(scope) {
  const events = [];
  const waiters = [];
  const server = net.createServer((socket) => {
    let partial = '';
    socket.on('data', (d) => {
      partial += d;
      let lf;
      while ((lf = partial.indexOf('\n')) >= 0) {
        events.push(JSON.parse(partial.slice(0, lf)));
        partial = partial.slice(lf + 1);
        for (const w of waiters.splice(0)) w();
      }
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  scope.add(() => new Promise((resolve) => server.close(resolve)));
  return {
    port: server.address().port,
    events,
    async wait(predicate, what, ms = 20000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = events.filter(predicate);
        if (found.length > 0) return found;
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`${what}: not seen within ${ms} ms; events: ${JSON.stringify(events)}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
    },
    starts() {
      return events.filter((e) => e.event === 'start');
    },
  };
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
  const file = installBundle(engineDir, variant);
  const sink = await startSink(scope);
  const client = startClient(scope, {home, webUrl: platform.base,
                                     env: Object.assign({ZVK_DESKTOP_ENGINE_DIR: engineDir,
                                                         ZVK_TEST_ENGINE_EVENTS: String(sink.port)}, engineEnv)});
  scope.add(() => {
    for (const e of sink.starts()) {
      if (alive(e.pid)) process.kill(e.pid, 'SIGKILL');
    }
  });
  return {platform, home, engineDir, file, sink, client};
}

test('engine-run', 'the engine runs from the installed bundle, comes back after a kill and stops at quit',
     (t) => scenario(t, async (scope) => {
       const {platform, engineDir, file, sink, client} = await launchWithEngine(scope, 'echo');
       const [first] = await sink.wait((e) => e.event === 'start', 'the engine start');
       assert.strictEqual(first.ppid, client.child.pid);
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
