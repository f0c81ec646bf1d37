// The tray, external links and notifications of the real client (run under xvfb-run -a dbus-run-session),
// against stand-ins for the desktop's services on the test's own session bus: a tray host that reads the
// menu over D-Bus, a notification server, and a default browser registered in the test's XDG folders.
'use strict';

const assert = require('node:assert');
const nodeTest = require('node:test');

const {startStandIn} = require('./dbus_stand_in');
const {installBrowser, settingsFile, scenario, startClient, startPlatform, tempHome} = require('./harness');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

// The menu as the tray host reads it: label -> {enabled, checked} (checked only for check items).
function menuView(layout) {
  return layout.items.map((i) => {
    const view = {label: i.label, enabled: i.enabled};
    if (i.toggleType === 'checkmark') view.checked = i.toggleState === 1;
    return view;
  });
}

function menuOf({startWithWindows = false, startMinimized = false, closeToTray = true} = {}) {
  return [
    {label: 'Open ZVK Quorvel', enabled: true},
    {label: 'Start with Windows', enabled: true, checked: startWithWindows},
    {label: 'Start minimized', enabled: startWithWindows, checked: startMinimized},
    {label: 'Keep running in tray when closed', enabled: true, checked: closeToTray},
    {label: 'Quit', enabled: true},
  ];
}

// The tray host's next layout that shows `want`.
async function layoutShowing(host, want, what) {
  return host.next((e) => e.event === 'layout' && JSON.stringify(menuView(e)) === JSON.stringify(want), what);
}

async function launch(scope, {env = {}, home} = {}) {
  const platform = await startPlatform(scope);
  home = home || tempHome(scope);
  const client = startClient(scope, {home, webUrl: platform.base, env});
  await platform.wait('desktop');
  return {platform, home, client};
}

async function invoke(platform, command, payload) {
  const request = {action: 'invoke', command};
  if (payload !== undefined) request.payload = payload;
  return platform.command(request);
}

test('tray-menu', 'a tray host reads the menu with its check states, and a click changes the setting',
     (t) => scenario(t, async (scope) => {
       const host = await startStandIn(scope, 'tray-host');
       const {platform, home} = await launch(scope);
       await host.next((e) => e.event === 'registered', 'the client registers its tray item');
       await layoutShowing(host, menuOf(), 'the menu of the default settings');

       const state = await invoke(platform, 'desktop_tray_menu_state');
       assert.ok(state.ok, state.error);
       assert.deepStrictEqual(state.value, {
         startWithWindows: {checked: false, enabled: true},
         startMinimized: {checked: false, enabled: false},
         closeToTray: {checked: true, enabled: true},
       });

       host.send({cmd: 'click', label: 'Keep running in tray when closed'});
       const [changed] = await platform.wait('settings-changed');
       assert.deepStrictEqual(changed.detail, {available: true, platform: 'windows', startWithWindows: false,
                                               startMinimized: false, closeToTray: false});
       assert.strictEqual(home.readSettings(), settingsFile({closeToTray: false}));
       await layoutShowing(host, menuOf({closeToTray: false}), 'the rebuilt menu');

       host.send({cmd: 'click', label: 'Start with Windows'});
       await platform.wait('settings-changed', {count: 2});
       await layoutShowing(host, menuOf({startWithWindows: true, closeToTray: false}),
                           'start minimized enabled once start with Windows is on');
       const after = await invoke(platform, 'desktop_tray_menu_state');
       assert.deepStrictEqual(after.value.startMinimized, {checked: false, enabled: true});

       const toggled = await invoke(platform, 'desktop_tray_menu_toggle', {toggle: {itemId: 'start_minimized'}});
       assert.ok(toggled.ok, toggled.error);
       assert.strictEqual(toggled.value.startMinimized, true);
       await layoutShowing(host, menuOf({startWithWindows: true, startMinimized: true, closeToTray: false}),
                           'the toggle command rebuilds the menu too');
       const refused = await invoke(platform, 'desktop_tray_menu_toggle', {toggle: {itemId: 'quit'}});
       assert.strictEqual(refused.ok, false);
       assert.strictEqual(refused.error, "Unsupported tray menu item 'quit'");
     }));

test('tray-menu-from-file', 'a settings file with startMinimized but not startWithWindows shows it checked and disabled',
     (t) => scenario(t, async (scope) => {
       const host = await startStandIn(scope, 'tray-host');
       const home = tempHome(scope);
       home.writeSettings(settingsFile({startMinimized: true}));
       await launch(scope, {home});
       await layoutShowing(host, menuOf({startMinimized: true}), 'checked and disabled');
     }));

test('tray-quit', '"Quit" in the tray menu ends the client with exit code 0 even with closeToTray on',
     (t) => scenario(t, async (scope) => {
       const host = await startStandIn(scope, 'tray-host');
       const {client} = await launch(scope);
       await layoutShowing(host, menuOf(), 'the menu');
       host.send({cmd: 'click', label: 'Quit'});
       const ended = await client.exit();
       assert.deepStrictEqual(ended, {code: 0, signal: null});
     }));

test('tray-tooltip', 'the tooltip limit is 127 UTF-16 units', (t) => scenario(t, async (scope) => {
  const {platform} = await launch(scope);
  const long = await platform.command({action: 'call', group: 'tray', method: 'setTooltip', arg: '\u{1F600}'.repeat(64)});
  assert.strictEqual(long.ok, false);
  assert.strictEqual(long.error, 'Tray tooltip must be at most 127 UTF-16 units without null characters');
  assert.strictEqual(await platform.call('tray', 'setTooltip', 'x'.repeat(127)), null);
  assert.strictEqual(await platform.call('tray', 'setTooltip', null), null);
}));

test('notification', 'a notification server on the bus receives the cleaned title and the escaped body',
     (t) => scenario(t, async (scope) => {
       const server = await startStandIn(scope, 'notification-server');
       const {platform} = await launch(scope);
       const title = '  ' + 'T'.repeat(150) + '  ';
       const body = ' Order <b>filled</b> & paid ' + 'x'.repeat(500);
       assert.strictEqual(await platform.call('notifications', 'show', {title, body}), null);
       const shown = await server.next((e) => e.event === 'notify', 'the notification');
       // The server shows the product as the sender, with its icon, and ties it to the desktop entry.
       assert.deepStrictEqual([shown.appName, shown.icon, shown.desktopEntry],
                              ['ZVK Quorvel', 'com.zvkquorvel.desktop', 'com.zvkquorvel.desktop']);
       assert.strictEqual(shown.summary, 'T'.repeat(120));
       const cut = ('Order <b>filled</b> & paid ' + 'x'.repeat(500)).slice(0, 400);
       assert.strictEqual(shown.body, cut.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'));

       const letters = '\u0436'.repeat(120);
       await platform.call('notifications', 'show', {title: letters, body: ''});
       const second = await server.next((e) => e.event === 'notify', 'the second notification');
       assert.strictEqual(second.summary, letters);
       assert.strictEqual(second.body, '');

       const blank = await platform.command({action: 'call', group: 'notifications', method: 'show',
                                             arg: {title: ' \t ', body: 'b'}});
       assert.strictEqual(blank.ok, false);
       assert.strictEqual(blank.error, 'A desktop notification needs a title');
     }));

test('notification-plain', 'a notification server that reads no markup receives the body as given',
     (t) => scenario(t, async (scope) => {
       const server = await startStandIn(scope, 'notification-server', ['--plain-bodies']);
       const {platform} = await launch(scope);
       assert.strictEqual(await platform.call('notifications', 'show', {title: 'T', body: ' a < b & c > d '}), null);
       const shown = await server.next((e) => e.event === 'notify', 'the notification');
       assert.strictEqual(shown.summary, 'T');
       assert.strictEqual(shown.body, 'a < b & c > d');
     }));

test('browser', 'browser.openUrl reaches the default browser with the page of the web origin',
     (t) => scenario(t, async (scope) => {
       const platform = await startPlatform(scope);
       const home = tempHome(scope);
       installBrowser(home, platform.base + '/report');
       startClient(scope, {home, webUrl: platform.base});
       await platform.wait('desktop');

       assert.strictEqual(await platform.call('browser', 'openUrl', `  ${platform.base}/help?a=1  `), null);
       const [opened] = await platform.wait('browser');
       assert.strictEqual(opened.url, `${platform.base}/help?a=1`);
       assert.deepStrictEqual(opened.args, [`${platform.base}/help?a=1`]);

       const other = await platform.command({action: 'call', group: 'browser', method: 'openUrl',
                                             arg: 'http://localhost:1/help'});
       assert.strictEqual(other.ok, false);
       assert.strictEqual(other.error, 'Desktop browser URLs must stay on the configured ZVK Quorvel origin');
       const invalid = await platform.command({action: 'call', group: 'browser', method: 'openUrl', arg: 'help'});
       assert.strictEqual(invalid.error, 'Desktop browser URL is invalid: relative URL without a base');
     }));
