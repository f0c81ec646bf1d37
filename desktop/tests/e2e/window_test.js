// The client's window on the 1280x1024 screen of the test's window system: under in_display.sh (Xvfb,
// no window manager) or in_display.sh --wayland (a headless weston). Its first size, a saved maximized
// state (also pending while the client starts hidden), saved sizes far beyond the screen, the position
// saved or not, and no GTK or GDK critical of the client's own on standard error.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const nodeTest = require('node:test');

const {onWayland, scenario, settingsFile, startClient, startPlatform, tempHome} = require('./harness');

const identifier = 'com.zvkquorvel.desktop';
const SCREEN = {width: 1280, height: 1024};

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

function writeWindowState(home, state) {
  fs.mkdirSync(path.dirname(home.windowStatePath), {recursive: true});
  fs.writeFileSync(home.windowStatePath, JSON.stringify(state));
}

function readWindowState(home) {
  return JSON.parse(fs.readFileSync(home.windowStatePath, 'utf8'));
}

// The critical lines of a client's standard error. A headless weston has no seat, and GDK logs
// "gdk_seat_get_keyboard" criticals there for any GTK window (a plain one too): they are the
// compositor's lack, not the client's.
function criticals(stderr) {
  return stderr.split('\n').filter((line) => /CRITICAL/.test(line)).filter(
      (line) => !(onWayland && /gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed/.test(line)));
}

// The window as the page sees it.
async function pageWindow(platform) {
  const result = await platform.command({action: 'window'});
  assert.ok(result.ok, result.error);
  return result.value;
}

// The window once it fills the screen's width, as a maximized one does: the window system's configure
// that maximizes it may come after the page already shows.
async function screenWide(platform, ms = 10000) {
  const deadline = Date.now() + ms;
  const seen = [];
  for (;;) {
    const shown = await pageWindow(platform);
    seen.push(`${shown.innerWidth}x${shown.innerHeight}`);
    if (shown.innerWidth === SCREEN.width) return shown;
    if (Date.now() > deadline) assert.fail(`not as wide as the screen within ${ms} ms: ${seen.join(', ')}`);
  }
}

async function launch(scope, {state, settings, args = []} = {}) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  if (state) writeWindowState(home, state);
  if (settings) home.writeSettings(settings);
  const client = startClient(scope, {home, webUrl: platform.base, args});
  return {platform, home, client};
}

// Ends the client by the page's quit, and checks what it said on the way.
async function quit(platform, client) {
  platform.send({action: 'call', group: 'window', method: 'quit'});
  assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
  assert.deepStrictEqual(criticals(client.output.stderr), []);
  assert.doesNotMatch(client.output.stderr, /Protocol error|does not match the configured/);
}

function recoveryEvents(home) {
  const file = path.join(home.env.XDG_DATA_HOME, identifier, 'crash-recovery', 'crash-recovery.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l).map((l) => l.slice(l.indexOf(' ') + 1));
}

test('first-size', 'the first window is 1440 wide where the screen holds it, else the screen\'s width, and ' +
         'starts, hides, shows and quits without a critical', (t) => scenario(t, async (scope) => {
  const {platform, home, client} = await launch(scope);
  await platform.wait('desktop');
  const shown = await pageWindow(platform);
  assert.deepStrictEqual([shown.visibility, shown.innerWidth, shown.innerHeight], ['visible', SCREEN.width, 960]);

  await platform.call('window', 'hideToTray');
  await platform.wait('visibility', {match: {visibility: 'hidden'}});
  await platform.call('window', 'open');
  await platform.wait('visibility', {match: {visibility: 'visible'}});
  await quit(platform, client);
  const saved = readWindowState(home).main;
  assert.deepStrictEqual([saved.width, saved.height, saved.maximized], [SCREEN.width, 960, false]);
  // A Wayland compositor gives no positions: none is saved there.
  assert.deepStrictEqual(['x' in saved, 'y' in saved], [!onWayland, !onWayland], JSON.stringify(saved));
}));

// Without a window manager X maximizes nothing, so there only the start itself is checked.
test('maximized', 'a saved maximized window starts maximized in one start', (t) => scenario(t, async (scope) => {
  const {platform, home, client} = await launch(
      scope, {state: {main: {x: 26, y: 23, width: 1440, height: 960, maximized: true, visible: true,
                             decorations: true, fullscreen: false}}});
  await platform.wait('desktop');
  const shown = await pageWindow(platform);
  assert.strictEqual(shown.visibility, 'visible');
  if (onWayland) await screenWide(platform);
  assert.strictEqual(client.child.exitCode, null, 'the client runs');
  await quit(platform, client);
  assert.strictEqual((await platform.reports('loaded')).length, 1, 'one start, no relaunch');
  assert.ok(!recoveryEvents(home).some((e) => e.startsWith('event=crash_detected')), recoveryEvents(home).join('\n'));
  if (onWayland) assert.strictEqual(readWindowState(home).main.maximized, true);
}));

test('hidden-maximized', 'a client started hidden with a saved maximize maximizes its window at the first show',
     (t) => scenario(t, async (scope) => {
       const {platform, home, client} = await launch(scope, {
         state: {main: {width: 1440, height: 960, maximized: true, decorations: true, fullscreen: false}},
         settings: settingsFile({startWithWindows: true, startMinimized: true}),
         args: ['--start-minimized'],
       });
       const [loaded] = await platform.wait('loaded');
       assert.strictEqual(loaded.visibility, 'hidden');
       await platform.call('window', 'open');
       await platform.wait('visibility', {match: {visibility: 'visible'}});
       if (onWayland) await screenWide(platform);
       await quit(platform, client);
       if (onWayland) assert.strictEqual(readWindowState(home).main.maximized, true);
     }));

// A saved size far beyond the screen once left the web process building a page of that size (it crashed
// in a loop at 32767, and took a gigabyte at 16000): the window gets what the screen holds, and the
// page loads as at any start.
for (const extent of [32767, 16000]) {
  test(`huge-${extent}`, `a saved ${extent}x${extent} window gets the screen's size and its page loads`,
       (t) => scenario(t, async (scope) => {
         const {platform, home, client} = await launch(scope, {state: {main: {x: 0, y: 0, width: extent, height: extent}}});
         await platform.wait('desktop');
         const shown = await pageWindow(platform);
         assert.strictEqual(shown.innerWidth, SCREEN.width);
         // On Wayland the window's own title bar takes part of the height.
         assert.ok(onWayland ? shown.innerHeight < SCREEN.height : shown.innerHeight === SCREEN.height,
                   JSON.stringify(shown));
         await quit(platform, client);
         assert.strictEqual(readWindowState(home).main.width, SCREEN.width);
       }));
}
