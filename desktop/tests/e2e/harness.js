// The end-to-end tests' tools: the sample platform, the real client in a temporary home, the report
// channel and the X window tool. Every process started here is bounded in time and stopped by the test
// that started it (see `using()`), also when the test fails.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const fixtures = path.join(__dirname, '..', 'fixtures');
const client = process.env.ZVK_E2E_CLIENT;
const xWindowTool = process.env.ZVK_E2E_X_WINDOW_TOOL;
const artifacts = process.env.ZVK_E2E_ARTIFACTS || os.tmpdir();
const identifier = 'com.zvkquorvel.desktop';
const LIMIT_MS = 60000;
// The bound of a wait for what the page or the engine reports. The first such wait after a start covers
// the whole start (the web and network processes, the start page, the web application's page and its
// first calls), which on a machine with a load average above 30 took up to 31 s, every call answered.
const REPORT_MS = 90000;
// Under in_display.sh --wayland: a Wayland compositor and no X display.
const onWayland = process.env.GDK_BACKEND === 'wayland' && !!process.env.WAYLAND_DISPLAY;

// Resources to release when a test ends, last made first released.
function using() {
  const cleanups = [];
  return {
    add(fn) {
      cleanups.push(fn);
    },
    async release() {
      for (const fn of cleanups.reverse()) {
        try {
          await fn();
        } catch (e) {
          // keep releasing the rest
        }
      }
    },
  };
}

function timeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A process whose end can be awaited, killed when the scope ends.
function spawn(scope, command, args, options) {
  const child = childProcess.spawn(command, args, Object.assign({stdio: ['pipe', 'pipe', 'pipe']}, options));
  const output = {stdout: '', stderr: ''};
  child.stdout.on('data', (d) => (output.stdout += d));
  child.stderr.on('data', (d) => (output.stderr += d));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  const spawnError = new Promise((_, reject) => child.on('error', reject));
  scope.add(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const gone = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 5000))]);
      if (gone === null) child.kill('SIGKILL');
      await ended;
    }
  });
  return {child, output, ended: Promise.race([ended, spawnError])};
}

// The sample platform on free loopback ports; it publishes the sample engine of `engineVersion` (none
// when 0, as the tests that are not about the engine have it); `port` is its web port (0: a free one);
// `args` are more of its options (server.js).
async function startPlatform(scope, {engineVersion = 0, port = 0, args = []} = {}) {
  const server = spawn(scope, process.execPath,
                       [path.join(fixtures, 'platform', 'server.js'), '--port', String(port), '--frame-port', '0',
                        '--max-seconds', '300', '--exit-on-stdin-close', '--engine-version', String(engineVersion),
                        ...args]);
  const line = await timeout(new Promise((resolve, reject) => {
    server.child.stdout.on('data', () => {
      const m = /listening port=(\d+) frame-port=(\d+) scheme=(https?)/.exec(server.output.stdout);
      if (m) resolve(m);
    });
    server.ended.then(() => reject(new Error('the sample platform ended: ' + server.output.stderr)), reject);
  }), 30000, 'sample platform start');
  const base = `${line[3]}://127.0.0.1:${line[1]}`;
  return new Platform(base, Number(line[2]));
}

let commandCounter = 0;

class Platform {
  constructor(base, framePort) {
    this.base = base;
    this.framePort = framePort;
  }
  // The reports of `kind` (count of them, members matching `match`), once they exist.
  async wait(kind, {match = {}, count = 1, ms = REPORT_MS} = {}) {
    const q = new URLSearchParams({kind, count: String(count), timeout: String(ms), match: JSON.stringify(match)});
    const response = await fetch(`${this.base}/wait?${q}`);
    const body = await response.json();
    if (response.status !== 200) {
      throw new Error(`no ${count} report(s) "${kind}" matching ${JSON.stringify(match)}; seen: ` +
                      JSON.stringify(await this.reports()));
    }
    return body;
  }
  // Publishes a desktop engine module (text), or with `{version}` the sample engine of that version;
  // gives the manifest the platform serves.
  async publishEngine(what) {
    const body = typeof what === 'string' ? {module: what} : what;
    const response = await fetch(`${this.base}/engine/publish`, {method: 'POST', body: JSON.stringify(body)});
    assert.strictEqual(response.status, 200);
    return response.json();
  }
  async reports(kind) {
    const response = await fetch(`${this.base}/reports` + (kind ? `?kind=${kind}` : ''));
    return response.json();
  }
  // Runs a command in the web application's page and gives its result report.
  async command(command, ms = 20000) {
    const id = `c${++commandCounter}`;
    await fetch(`${this.base}/command`, {method: 'POST', body: JSON.stringify(Object.assign({id}, command))});
    return (await this.wait('result', {match: {id}, ms}))[0];
  }
  // Queues a command without waiting for its result (for a command that ends the page).
  async send(command) {
    const id = `c${++commandCounter}`;
    await fetch(`${this.base}/command`, {method: 'POST', body: JSON.stringify(Object.assign({id}, command))});
  }
  // A bridge method's answer; fails the test when the call was rejected.
  async call(group, method, arg) {
    const command = {action: 'call', group, method};
    if (arg !== undefined) command.arg = arg;
    const result = await this.command(command);
    assert.ok(result.ok, `${group}.${method} was rejected: ${result.error}`);
    return result.value;
  }
}

// A fresh home for one client: XDG folders (the runtime folder too) in a temporary directory. It is
// removed when the scope ends, once no process of it is left to write there.
function tempHome(scope) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-e2e-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, {recursive: true, mode: 0o700});
  // On Wayland the compositor's socket is found in the runtime folder by its name (see in_display.sh).
  if (onWayland) {
    fs.symlinkSync(path.join(process.env.XDG_RUNTIME_DIR, process.env.WAYLAND_DISPLAY),
                   path.join(dirs.XDG_RUNTIME_DIR, process.env.WAYLAND_DISPLAY));
  }
  const made = {
    env: dirs,
    settingsPath: path.join(dirs.XDG_CONFIG_HOME, identifier, 'desktop-settings.json'),
    windowStatePath: path.join(dirs.XDG_CONFIG_HOME, identifier, '.window-state.json'),
    autostartPath: path.join(dirs.XDG_CONFIG_HOME, 'autostart', identifier + '.desktop'),
    writeSettings(bytes) {
      fs.mkdirSync(path.dirname(this.settingsPath), {recursive: true});
      fs.writeFileSync(this.settingsPath, bytes);
    },
    readSettings() {
      return fs.existsSync(this.settingsPath) ? fs.readFileSync(this.settingsPath, 'latin1') : null;
    },
  };
  scope.add(async () => {
    await endProcessesOf(made);
    fs.rmSync(home, {recursive: true, force: true});
  });
  return made;
}

// The clients the running scenario started: a failure keeps what they said on standard error.
let startedClients = [];

// The real client against the platform, in `home`.
function startClient(scope, {home, webUrl, args = [], env = {}, clientPath = client}) {
  assert.ok(clientPath, 'ZVK_E2E_CLIENT names the client executable');
  const childEnv = Object.assign({}, process.env, home.env, {
    ZVK_DESKTOP_WEB_URL: webUrl,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
  }, env);
  delete childEnv.ZVK_DESKTOP_API_URL;
  const started = spawn(scope, clientPath, args, {env: childEnv});
  startedClients.push(started);
  started.child.stdin.end();
  started.exit = (ms = LIMIT_MS) => timeout(started.ended, ms, 'client exit');
  return started;
}

function xWindow(action, pid) {
  assert.ok(xWindowTool, 'ZVK_E2E_X_WINDOW_TOOL names the X window tool');
  const r = childProcess.spawnSync(xWindowTool, [action, String(pid)], {encoding: 'utf8', timeout: 10000});
  return {status: r.status, out: (r.stdout || '').trim()};
}

// The process's window state, once it is `want` (windows are mapped and unmapped asynchronously).
async function windowState(pid, want, ms = 10000) {
  const deadline = Date.now() + ms;
  let seen;
  for (;;) {
    seen = xWindow('state', pid).out;
    if (want.includes(seen) || Date.now() > deadline) return seen;
    // The X server offers no event to a process that does not own the window; poll briefly.
    await new Promise((r) => setTimeout(r, 100));
  }
}

function screenshot(name) {
  const file = path.join(artifacts, `${name.replace(/[^A-Za-z0-9_-]+/g, '_')}.png`);
  childProcess.spawnSync('import', ['-window', 'root', file], {timeout: 10000});
  return file;
}

// Runs `body(scope)` and releases everything it started; a failure saves a screenshot and each client's
// standard error first.
async function scenario(t, body) {
  const scope = using();
  startedClients = [];
  try {
    await body(scope);
  } catch (e) {
    const file = screenshot(t.name);
    e.message += `\n(screenshot: ${file})`;
    startedClients.forEach((started, i) => {
      const log = path.join(artifacts, `${t.name.replace(/[^A-Za-z0-9_-]+/g, '_')}-client-${i + 1}.log`);
      fs.writeFileSync(log, started.output.stderr);
      e.message += `\n(client ${started.child.pid} standard error: ${log})`;
    });
    throw e;
  } finally {
    await scope.release();
  }
}

const DEFAULT_SETTINGS_FILE =
    '{\n  "startWithWindows": false,\n  "startMinimized": false,\n  "closeToTray": true,\n  "lastRoute": "/trade"\n}';

function settingsFile({startWithWindows = false, startMinimized = false, closeToTray = true, lastRoute = '/trade'}) {
  return `{\n  "startWithWindows": ${startWithWindows},\n  "startMinimized": ${startMinimized},\n` +
         `  "closeToTray": ${closeToTray},\n  "lastRoute": ${JSON.stringify(lastRoute)}\n}`;
}

// Every live process of a home (clients, supervisors, web processes, an installer): they carry its XDG
// folders.
function processesOf(home) {
  const marker = 'XDG_DATA_HOME=' + home.env.XDG_DATA_HOME;
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker)) continue;
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'latin1');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      found.push({pid: Number(name), cmdline: fs.readFileSync(`/proc/${name}/cmdline`, 'latin1').split('\0').slice(0, -1)});
    } catch (e) {
      // gone meanwhile
    }
  }
  return found;
}

function killAll(processes) {
  for (const p of processes) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch (e) {
      // gone
    }
  }
}

// Whatever is left of a home when a scenario ends, killed (the subreaper reaps it).
function killLeftovers(scope, home) {
  scope.add(() => killAll(processesOf(home)));
}

// Every process of a home, killed until none is left (a supervisor may relaunch a client meanwhile), for
// at most `ms`; throws if some outlive that.
async function endProcessesOf(home, ms = 20000) {
  await until(() => {
    const left = processesOf(home);
    killAll(left);
    return left.length === 0;
  }, ms, 'every process of the home ends');
}

// Polls `probe` until it gives a value: other processes' files and ends give this one no event.
async function until(probe, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A default browser (and mail program) for http, https and mailto in the test's XDG folders.
function installBrowser(home, reportUrl) {
  const applications = path.join(home.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, {recursive: true});
  fs.writeFileSync(path.join(applications, 'zvk-test-browser.desktop'),
                   '[Desktop Entry]\nType=Application\nName=ZVK test browser\n' +
                   `Exec=${process.execPath} ${path.join(__dirname, 'browser_stand_in.js')} ${reportUrl} %u\n` +
                   'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n');
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
                   '[Default Applications]\nx-scheme-handler/http=zvk-test-browser.desktop\n' +
                   'x-scheme-handler/https=zvk-test-browser.desktop\nx-scheme-handler/mailto=zvk-test-browser.desktop\n');
}

module.exports = {
  DEFAULT_SETTINGS_FILE, LIMIT_MS, REPORT_MS, endProcessesOf, installBrowser, killLeftovers, onWayland, processesOf,
  scenario, settingsFile,
  startClient, startPlatform, tempHome, timeout, until, using, windowState, xWindow,
};
