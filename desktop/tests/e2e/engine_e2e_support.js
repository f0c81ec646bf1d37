// The tools of the tests that run the real client with the engine host's Node fixture: the fixture as a
// module the sample platform publishes, the TCP sink on 127.0.0.1 the fixture reports to, and looks at
// processes that are not this one's children.
'use strict';

const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const {REPORT_MS, startClient, startPlatform, tempHome} = require('./harness');

const fixture = path.join(__dirname, '..', 'fixtures', 'engine', 'engine.mjs');

// The fixture with `variant`, as a module (`tag` makes modules of one variant differ), and the file
// name its digest gives it.
function fixtureModule(variant, tag = '') {
  const module = `const VARIANT = ${JSON.stringify(variant)};\n` + fs.readFileSync(fixture, 'utf8') +
                 (tag ? `// ${tag}\n` : '');
  const sha256 = crypto.createHash('sha256').update(module).digest('hex');
  return {module, file: `zvk-desktop-host-${sha256.slice(0, 16)}.mjs`};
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
    async wait(predicate, what, ms = REPORT_MS) {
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

// Alive and not a zombie: an orphan that nobody reaps yet has ended all the same.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    return !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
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

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

// Whether `ancestor` is among the parents of `pid`, as the machine sees them.
function descendsFrom(pid, ancestor) {
  for (let p = parentOf(pid), hops = 0; p > 1 && hops < 16; p = parentOf(p), hops++) {
    if (p === ancestor) return true;
  }
  return false;
}

// The real client against the sample platform publishing the fixture of `variant`, reporting to a sink;
// `engineEnv` is more of the client's environment, or a function that makes it from the home.
// Every engine and every process whose pid the fixture reported is killed when the scope ends.
async function launchWithEngine(scope, variant, engineEnv = {}) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  if (typeof engineEnv === 'function') engineEnv = engineEnv(home);
  const engineDir = path.join(home.env.HOME, 'engine');
  const {module, file} = fixtureModule(variant);
  const manifest = await platform.publishEngine(module);
  assert.strictEqual(manifest.file, file);
  const sink = await startSink(scope);
  const client = startClient(scope, {home, webUrl: platform.base,
                                     env: Object.assign({ZVK_DESKTOP_ENGINE_DIR: engineDir,
                                                         ZVK_TEST_ENGINE_EVENTS: String(sink.port)}, engineEnv)});
  scope.add(() => {
    for (const e of sink.events) {
      for (const pid of [e.event === 'start' ? e.pid : 0, ...(e.children || [])]) {
        if (pid > 0 && alive(pid)) process.kill(pid, 'SIGKILL');
      }
    }
  });
  return {platform, home, engineDir, file, manifest, sink, client};
}

module.exports = {alive, descendsFrom, fixtureModule, gone, launchWithEngine, startSink};
