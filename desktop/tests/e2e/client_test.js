// The real client in a real window (run under xvfb-run -a dbus-run-session), against the sample platform.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const nodeTest = require('node:test');

const {startStandIn} = require('./dbus_stand_in');
const {
  DEFAULT_SETTINGS_FILE, processesOf, scenario, settingsFile, startClient, startPlatform, tempHome, until, windowState,
  xWindow,
} = require('./harness');

const identifier = 'com.zvkquorvel.desktop';
const NO_TRAY_HOST_LINE = 'ZVK Quorvel: no tray host is running (nothing owns org.kde.StatusNotifierWatcher on ' +
                          'the session bus), so closing the window quits instead of keeping the client in the tray';

// Each test has a short id; ZVK_E2E_ONLY runs the one named (CTest runs each in its own display and bus).
function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

const DEFAULT_INFO = {available: true, platform: 'windows', startWithWindows: false, startMinimized: false,
                      closeToTray: true};

async function launch(scope, options = {}) {
  const platform = options.platform || await startPlatform(scope);
  const home = options.home || tempHome(scope);
  const client = startClient(scope, {home, webUrl: platform.base, args: options.args, env: options.env});
  return {platform, home, client};
}

test('start', 'the start page opens the web application at the default route /trade', (t) => scenario(t, async (scope) => {
  const {platform, client} = await launch(scope);
  const [loaded] = await platform.wait('loaded');
  assert.strictEqual(loaded.route, '/trade');
  assert.strictEqual(loaded.bridge, true);
  assert.strictEqual(loaded.visibility, 'visible');
  const [desktop] = await platform.wait('desktop');
  const info = {available: true, platform: 'windows', webUrl: platform.base + '/trade', apiUrl: platform.base,
                crashRecoveryAvailable: true, recoveredFromCrash: false, crashRecoveryAttempt: null};
  assert.deepStrictEqual(desktop.info, info);
  assert.deepStrictEqual(Object.keys(desktop.info), Object.keys(info), 'members in declared order');
  assert.deepStrictEqual(desktop.settings, DEFAULT_INFO);
  assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
  // The page's first heartbeat arms the runtime watchdog and is answered with its state.
  const [watchdog] = await platform.wait('watchdog');
  assert.deepStrictEqual(watchdog.state, {available: true, active: true, profileIds: ['sample-profile'],
                                          route: '/trade', reloadCount: 0, lastReloadRoute: null});
}));

test('settings-set', 'settings.set writes the file with the exact bytes and the page gets the event',
     (t) => scenario(t, async (scope) => {
       const {platform, home} = await launch(scope);
       await platform.wait('desktop');
       assert.strictEqual(home.readSettings(), null, 'nothing is written at start');

       const answer = await platform.call('settings', 'set', {startWithWindows: true, startMinimized: true,
                                                              closeToTray: false, other: 1});
       const want = {available: true, platform: 'windows', startWithWindows: true, startMinimized: true,
                     closeToTray: false};
       assert.deepStrictEqual(answer, want);
       assert.deepStrictEqual(Object.keys(answer), Object.keys(want), 'members in declared order');
       assert.strictEqual(home.readSettings(),
                          settingsFile({startWithWindows: true, startMinimized: true, closeToTray: false}));
       const [changed] = await platform.wait('settings-changed');
       assert.deepStrictEqual(changed.detail, want);
       assert.ok(fs.existsSync(home.autostartPath), 'the start-at-login entry follows startWithWindows');
       const entry = fs.readFileSync(home.autostartPath, 'utf8');
       assert.match(entry, /^Exec=.* --autostart$/m);
       assert.match(entry, /^Name=ZVK Quorvel$/m);
       assert.match(entry, /^Icon=com\.zvkquorvel\.desktop$/m);

       const off = await platform.call('settings', 'set', {startWithWindows: false});
       assert.deepStrictEqual(off, Object.assign({}, want, {startWithWindows: false, startMinimized: false}));
       assert.strictEqual(home.readSettings(), settingsFile({closeToTray: false}));
       assert.ok(!fs.existsSync(home.autostartPath));
       await platform.wait('settings-changed', {count: 2});

       const refused = await platform.command({action: 'call', group: 'settings', method: 'set',
                                               arg: {closeToTray: 'yes'}});
       assert.strictEqual(refused.ok, false);
       assert.strictEqual(refused.errorIsString, true);
       assert.match(refused.error, /^invalid args `patch` for command `desktop_settings_set`: invalid type: /);
       assert.strictEqual(home.readSettings(), settingsFile({closeToTray: false}));
     }));

test('route', 'a route change is remembered and the next start opens it', (t) => scenario(t, async (scope) => {
  const {platform, home, client} = await launch(scope);
  await platform.wait('desktop');
  await platform.command({action: 'navigate', route: '/portfolio?tab=2&desktop_watchdog=reloaded#open'});
  // Commands reach the client in the page's order, so this answer comes after the route report.
  await platform.call('settings', 'get');
  assert.strictEqual(home.readSettings(), settingsFile({lastRoute: '/portfolio?tab=2#open'}));
  await platform.command({action: 'navigate', route: '/login'});
  await platform.call('settings', 'get');
  assert.strictEqual(home.readSettings(), settingsFile({lastRoute: '/portfolio?tab=2#open'}), 'sign-in routes are not kept');

  platform.send({action: 'call', group: 'window', method: 'quit'});
  assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});

  const again = startClient(scope, {home, webUrl: platform.base});
  const loaded = await platform.wait('loaded', {count: 2});
  assert.strictEqual(loaded[1].route, '/portfolio?tab=2#open');
  platform.send({action: 'call', group: 'window', method: 'quit'});
  assert.deepStrictEqual(await again.exit(), {code: 0, signal: null});
}));

// The web processes that descend from the process `root` (read from /proc).
function webProcessesOf(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1'); } catch (e) { continue; }
    const close = stat.lastIndexOf(')');
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
  }
  const descends = (pid) => {
    for (let up = parents.get(pid); up > 1; up = parents.get(up)) if (up === root) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

test('web-process-killed', 'a killed web process is reported and the page shown again at the last route',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope);
       await platform.wait('desktop');
       await platform.command({action: 'navigate', route: '/portfolio?tab=2'});
       await platform.call('settings', 'get');
       for (let kill = 1; kill <= 2; ++kill) {
         const processes = webProcessesOf(client.child.pid);
         assert.ok(processes.length > 0, 'the client has a web process');
         for (const pid of processes) process.kill(pid, 'SIGKILL');
         const loaded = await platform.wait('loaded', {count: 1 + kill, ms: 20000});
         assert.strictEqual(loaded[kill].route, '/portfolio?tab=2');
         assert.strictEqual(loaded[kill].bridge, true);
       }
       const lines = client.output.stderr.split('\n').filter((line) => line.includes('web process'));
       assert.deepStrictEqual(lines, [
         "ZVK Quorvel: the page's web process crashed; loading the page again in 1 s",
         "ZVK Quorvel: the page's web process crashed; loading the page again in 5 s",
       ]);
       platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
     }));

// The desktop entry's StartupWMClass, as the source tree has it.
function startupWmClass() {
  const folder = path.join(__dirname, '..', '..', 'packaging');
  const entries = fs.readdirSync(folder).filter((name) => name.endsWith('.desktop.in'));
  assert.strictEqual(entries.length, 1, `one desktop entry in ${folder}: ${entries}`);
  const line = /^StartupWMClass=(.*)$/m.exec(fs.readFileSync(path.join(folder, entries[0]), 'utf8'));
  assert.ok(line, 'the desktop entry names its StartupWMClass');
  return line[1];
}

test('wm-class', "the window's WM_CLASS is the identifier, the desktop entry's StartupWMClass",
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope);
       await platform.wait('desktop');
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
       const wmClass = xWindow('class', client.child.pid);
       assert.strictEqual(wmClass.status, 0);
       assert.deepStrictEqual(wmClass.out.split('\t'), [identifier, identifier]);
       assert.strictEqual(startupWmClass(), identifier);
     }));

test('cache-dir', "the web view's HTTP cache is under XDG_CACHE_HOME; its cookies and storage stay under XDG_DATA_HOME",
     (t) => scenario(t, async (scope) => {
       const {platform, home} = await launch(scope);
       await platform.wait('desktop');
       const cache = path.join(home.env.XDG_CACHE_HOME, identifier);
       const webview = path.join(home.env.XDG_DATA_HOME, identifier, 'webview');
       await until(() => fs.existsSync(path.join(cache, 'WebKitCache')), 20000, `the HTTP cache in ${cache}`);
       await platform.call('settings', 'get');
       assert.ok(fs.existsSync(path.join(webview, 'data')), `website data stays in ${webview}`);
       assert.ok(!fs.existsSync(path.join(webview, 'cache')), 'no cache beside the website data');
     }));

test('close-to-tray', 'a close request with closeToTray and a tray host hides the window and the client lives on',
     (t) => scenario(t, async (scope) => {
       const host = await startStandIn(scope, 'tray-host');
       const {platform, client} = await launch(scope);
       await platform.wait('desktop');
       await host.next((e) => e.event === 'registered', 'the client registers its tray item');
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
       assert.strictEqual(xWindow('close', client.child.pid).status, 0);
       assert.strictEqual(await windowState(client.child.pid, ['unmapped', 'none']), 'unmapped');
       assert.deepStrictEqual(await platform.call('settings', 'get'), DEFAULT_INFO, 'the client still answers');
       assert.strictEqual(client.child.exitCode, null);

       await platform.call('window', 'open');
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
     }));

// The crash-recovery log's events of a home, without their timestamps.
function recoveryEvents(home) {
  const file = path.join(home.env.XDG_DATA_HOME, identifier, 'crash-recovery', 'crash-recovery.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l).map((l) => l.slice(l.indexOf(' ') + 1));
}

// Whether a name has an owner on the test's session bus, as the bus itself answers.
function nameHasOwner(name) {
  const r = childProcess.spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
                                                 '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
                                                 `string:${name}`], {encoding: 'utf8', timeout: 10000});
  assert.strictEqual(r.status, 0, r.stderr);
  return /boolean true/.test(r.stdout);
}

// A close that quits ends the client as the tray's quit does: exit code 0, the supervisor told of a clean
// exit (it logs it and relaunches nothing), every process of the client gone, and the reason said once.
async function closeQuits(client, home) {
  await until(() => recoveryEvents(home).some((e) => e.startsWith('event=supervisor_started')), 30000,
              'the crash supervisor watches the client');
  assert.strictEqual(xWindow('close', client.child.pid).status, 0);
  assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
  await until(() => processesOf(home).length === 0, 20000, 'every process of the client ends');
  assert.deepStrictEqual(recoveryEvents(home).slice(-1), ['event=clean_exit']);
  assert.deepStrictEqual(client.output.stderr.split('\n').filter((line) => line.includes('tray host')),
                         [NO_TRAY_HOST_LINE]);
}

test('close-no-tray-host', 'with no tray host on the bus a close request quits, closeToTray on or not',
     (t) => scenario(t, async (scope) => {
       const {platform, home, client} = await launch(scope);
       const [desktop] = await platform.wait('desktop');
       assert.strictEqual(desktop.settings.closeToTray, true);
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
       await closeQuits(client, home);
     }));

test('close-tray-host-gone', 'once the tray host goes away a close request quits instead of hiding',
     (t) => scenario(t, async (scope) => {
       const host = await startStandIn(scope, 'tray-host');
       const {platform, home, client} = await launch(scope);
       await platform.wait('desktop');
       await host.next((e) => e.event === 'registered', 'the client registers its tray item');
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
       assert.strictEqual(xWindow('close', client.child.pid).status, 0);
       assert.strictEqual(await windowState(client.child.pid, ['unmapped', 'none']), 'unmapped');
       assert.strictEqual(client.child.exitCode, null);

       await host.stop();
       await until(() => !nameHasOwner('org.kde.StatusNotifierWatcher'), 10000, 'the tray host leaves the bus');
       await platform.call('window', 'open');
       assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
       await closeQuits(client, home);
     }));

test('quit', 'window.quit ends the client with exit code 0, even with closeToTray on', (t) => scenario(t, async (scope) => {
  const {platform, client} = await launch(scope);
  await platform.wait('desktop');
  platform.send({action: 'call', group: 'window', method: 'quit'});
  assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
}));

test('close-quits', 'a close request with closeToTray off ends the client', (t) => scenario(t, async (scope) => {
  const {platform, client} = await launch(scope);
  await platform.wait('desktop');
  await platform.call('settings', 'set', {closeToTray: false});
  assert.strictEqual(xWindow('close', client.child.pid).status, 0);
  const ended = await client.exit();
  assert.strictEqual(ended.signal, null);
}));

test('start-minimized', '--start-minimized with startMinimized on starts hidden', (t) => scenario(t, async (scope) => {
  const home = tempHome(scope);
  home.writeSettings(settingsFile({startWithWindows: true, startMinimized: true}));
  const {platform, client} = await launch(scope, {home, args: ['--start-minimized']});
  const [loaded] = await platform.wait('loaded');
  assert.strictEqual(loaded.route, '/trade');
  assert.strictEqual(loaded.visibility, 'hidden');
  assert.notStrictEqual(xWindow('state', client.child.pid).out, 'mapped');

  await platform.call('window', 'open');
  assert.strictEqual(await windowState(client.child.pid, ['mapped']), 'mapped');
}));

test('start-minimized-off', '--start-minimized with startMinimized off opens the window', (t) => scenario(t, async (scope) => {
  const {platform} = await launch(scope, {args: ['--start-minimized']});
  const [loaded] = await platform.wait('loaded');
  assert.strictEqual(loaded.visibility, 'visible');
}));

test('ftp', 'an ftp web origin ends set-up with the fatal report and exit code 101', (t) => scenario(t, async (scope) => {
  const home = tempHome(scope);
  const client = startClient(scope, {home, webUrl: 'ftp://x'});
  const ended = await client.exit();
  assert.deepStrictEqual(ended, {code: 101, signal: null});
  assert.match(client.output.stderr,
               /Failed to setup app: error encountered during setup hook: ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation/);
}));

test('iframe', 'a cross-origin iframe gets every desktop command refused', (t) => scenario(t, async (scope) => {
  const {platform, home, client} = await launch(scope);
  await platform.wait('desktop');
  await platform.command({action: 'embed-frame'});
  const [frame] = await platform.wait('frame-result', {ms: 120000});
  assert.deepStrictEqual(frame.answered, [], JSON.stringify(frame.results));
  assert.strictEqual(Object.keys(frame.results).length, 22);
  // The refused quit and settings calls changed nothing.
  assert.strictEqual(client.child.exitCode, null);
  assert.deepStrictEqual(await platform.call('settings', 'get'), DEFAULT_INFO);
  assert.strictEqual(home.readSettings(), null);
}));

for (const [id, name, bytes] of [
  ['torn-settings', 'torn', '{\n  "startWithWindows": true,\n  "startMinimized": true,\n  "closeTo'],
  ['settings-not-json', 'not JSON', 'startWithWindows=true\n'],
  ['settings-with-bom', 'with a byte-order mark', '\ufeff' + settingsFile({startWithWindows: true, closeToTray: false})],
]) {
  test(id, `a settings file ${name} gives the defaults and the next save writes a whole new file`,
       (t) => scenario(t, async (scope) => {
         const home = tempHome(scope);
         home.writeSettings(Buffer.from(bytes, 'utf8'));
         const {platform} = await launch(scope, {home});
         const [desktop] = await platform.wait('desktop');
         assert.strictEqual(desktop.route, '/trade');
         assert.deepStrictEqual(desktop.settings, DEFAULT_INFO);
         assert.strictEqual(home.readSettings(), Buffer.from(bytes, 'utf8').toString('latin1'), 'left alone at start');

         await platform.call('settings', 'set', {});
         assert.strictEqual(home.readSettings(), DEFAULT_SETTINGS_FILE);
       }));
}

// The page channel's folder in the runtime folder lives as long as the client: a termination signal and
// a quit both take it (and its socket) away.
test('channel-folder', 'the page channel folder is removed at SIGTERM, at quit and after a failed set-up', (t) => scenario(t, async (scope) => {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  const runtime = home.env.XDG_RUNTIME_DIR;
  const channels = () => fs.readdirSync(runtime).filter((name) => name.startsWith('zvk-page-channel-'));
  for (const end of ['SIGTERM', 'quit']) {
    const client = startClient(scope, {home, webUrl: platform.base});
    await platform.wait('desktop', {count: end === 'quit' ? 2 : 1});
    assert.strictEqual(channels().length, 1, `one channel folder while the client runs: ${channels()}`);
    if (end === 'SIGTERM') {
      client.child.kill('SIGTERM');
    } else {
      platform.send({action: 'call', group: 'window', method: 'quit'});
    }
    assert.deepStrictEqual(await client.exit(), {code: 0, signal: null}, end);
    assert.deepStrictEqual(channels(), [], `left after ${end}`);
  }
  // A set-up that fails ends the loop the same way.
  const failed = startClient(scope, {home, webUrl: 'ftp://x'});
  assert.deepStrictEqual(await failed.exit(), {code: 101, signal: null});
  assert.deepStrictEqual(channels(), [], 'left after a failed set-up');
}));

// A FIFO where the settings and the window state are read whole does not hold the start: the page loads
// at the default route with the default settings, and each refusal is printed once.
test('planted-fifos', 'FIFOs at the settings and window-state files give the defaults at once',
     (t) => scenario(t, async (scope) => {
       const home = tempHome(scope);
       fs.mkdirSync(path.dirname(home.settingsPath), {recursive: true});
       for (const file of [home.settingsPath, home.windowStatePath]) {
         assert.strictEqual(childProcess.spawnSync('mkfifo', [file], {timeout: 10000}).status, 0);
       }
       const started = Date.now();
       const {platform, client} = await launch(scope, {home});
       const [desktop] = await platform.wait('desktop', {ms: 20000});
       assert.strictEqual(desktop.route, '/trade');
       assert.deepStrictEqual(desktop.settings, DEFAULT_INFO);
       assert.ok(Date.now() - started < 20000);
       for (const file of [home.settingsPath, home.windowStatePath]) {
         const said = client.output.stderr.split('\n').filter((l) => l.includes(`${file}: it is not a regular file`));
         assert.strictEqual(said.length, 1, client.output.stderr);
       }
     }));

// An older client remembered a failed exchange page, secrets and all; the next start opens the default
// route and never asks for the exchange again.
test('exchange-route', 'a remembered exchange route is not opened again at the next start', (t) => scenario(t, async (scope) => {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  const route = '/auth/desktop-login/exchange?login_code=C1&completion=T1&redirect_url=' +
                encodeURIComponent(platform.base);
  home.writeSettings(settingsFile({lastRoute: route}));
  await launch(scope, {platform, home});
  const [desktop] = await platform.wait('desktop');
  assert.strictEqual(desktop.route, '/trade');
  assert.deepStrictEqual((await platform.reports('signin')).filter((r) => r.step === 'exchange'), []);
}));
