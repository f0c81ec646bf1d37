// The navigation policy of the real client (run under xvfb-run -a dbus-run-session) against the sample
// platform: what leaves the platform reaches a stand-in default browser registered in the test's XDG
// folders, once, and the window stays on (or goes back to) the platform.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const nodeTest = require('node:test');
const path = require('node:path');

const {installBrowser, settingsFile, scenario, startClient, startPlatform, tempHome, until, xWindow} =
    require('./harness');
const {webServerCredentials} = require('../fixtures/platform/tls');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

async function launch(scope, {lastRoute = '/portfolio', webPath = ''} = {}) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  installBrowser(home, platform.base + '/report');
  home.writeSettings(settingsFile({lastRoute}));
  const client = startClient(scope, {home, webUrl: platform.base + webPath});
  await platform.wait('desktop');
  const outside = (by) => `http://127.0.0.1:${platform.framePort}/outside.html?by=${by}`;
  return {platform, home, client, outside};
}

// The browser's reports once there are `count`, after one more round trip through the page, so that a
// second opening of the same link would have arrived too.
async function browserReports(platform, count) {
  await platform.wait('browser', {count});
  await platform.call('settings', 'get');
  return (await platform.reports('browser')).map((r) => r.url);
}

test('nav-leave', 'a link and a script navigation to another origin open outside once and the window goes back',
     (t) => scenario(t, async (scope) => {
       const {platform, outside} = await launch(scope);
       const sent = [];
       for (const [by, command] of [['link', {action: 'click', element: 'leave-link'}],
                                    ['script', {action: 'assign', url: outside('script')}]]) {
         await platform.send(command);
         sent.push(outside(by));
         const opened = await browserReports(platform, sent.length);
         assert.deepStrictEqual(opened, sent, `${by}: opened once`);
         // The window shows the last route: refused before its document changed, or sent back to it.
         const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
         assert.strictEqual(answer.route, '/portfolio', by);
       }
     }));

test('nav-redirect', 'a main-frame redirect from the platform to another origin is refused and opened outside',
     (t) => scenario(t, async (scope) => {
       const {platform, outside} = await launch(scope);
       await platform.send({action: 'click', element: 'leave-redirect'});
       const opened = await browserReports(platform, 1);
       assert.deepStrictEqual(opened, [outside('redirect')]);
       // The window shows the platform: the page that answered is the platform's.
       const reports = await platform.reports('loaded');
       assert.ok(reports.every((r) => r.route !== undefined && !String(r.route).startsWith('/outside')));
     }));

test('nav-new-window', 'window.open and a target=_blank link reach the browser and no window appears',
     (t) => scenario(t, async (scope) => {
       const {platform, client, outside} = await launch(scope);
       await platform.send({action: 'click', element: 'leave-blank'});
       await platform.wait('browser');
       const opened = await platform.command({action: 'open', url: outside('window-open')});
       assert.deepStrictEqual([opened.ok, opened.value], [true, false], 'window.open gave no window');
       const urls = await browserReports(platform, 2);
       assert.deepStrictEqual(urls.sort(), [outside('blank-link'), outside('window-open')].sort());
       assert.strictEqual(xWindow('count', client.child.pid).out, '1');
       assert.strictEqual((await platform.reports('loaded')).length, 1, 'the page stayed');
     }));

test('nav-frame', 'a cross-origin iframe in a platform page loads and nothing reaches the browser',
     (t) => scenario(t, async (scope) => {
       const {platform, outside} = await launch(scope);
       const framed = await platform.command({action: 'embed-outside'});
       assert.ok(framed.ok, framed.error);
       assert.strictEqual(framed.value, outside('frame'));
       await platform.call('settings', 'get');
       assert.deepStrictEqual(await platform.reports('browser'), []);
       assert.strictEqual((await platform.reports('loaded')).length, 1, 'the window was not sent back');
     }));

test('nav-title', 'the page title becomes the window title, trimmed; a blank title changes nothing',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope);
       const titleBecomes = async (want) => {
         const deadline = Date.now() + 10000;
         let seen;
         for (;;) {
           seen = xWindow('title', client.child.pid).out;
           if (seen === want || Date.now() > deadline) return seen;
           // The X server sends no event to a process that does not own the window; poll briefly.
           await new Promise((r) => setTimeout(r, 100));
         }
       };
       assert.strictEqual(await titleBecomes('ZVK Quorvel sample platform'), 'ZVK Quorvel sample platform');
       await platform.command({action: 'title', title: '  Trade desk \u00a0'});
       assert.strictEqual(await titleBecomes('Trade desk'), 'Trade desk');
       await platform.command({action: 'title', title: ' \t '});
       await platform.command({action: 'title', title: ''});
       await platform.call('settings', 'get');
       assert.strictEqual(xWindow('title', client.child.pid).out, 'Trade desk');
     }));

test('route-base', 'with a web origin that has a path, routes are kept relative to it',
     (t) => scenario(t, async (scope) => {
       const {platform, home} = await launch(scope, {lastRoute: '/trade', webPath: '/base'});
       const [first] = await platform.wait('loaded');
       assert.strictEqual(first.route, '/base/trade');
       await platform.command({action: 'navigate', route: '/base/portfolio?tab=2'});
       const info = await platform.call('info', 'get');
       assert.strictEqual(info.webUrl, `${platform.base}/base/portfolio?tab=2`);
       assert.strictEqual(home.readSettings(), settingsFile({lastRoute: '/portfolio?tab=2'}));
     }));



// A loopback port that nothing listens on (it was free a moment ago).
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => server.listen(0, '127.0.0.1', resolve).once('error', reject));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The window title, once it is `want` (or what it is when the time runs out).
async function titleBecomes(pid, want, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const seen = xWindow('title', pid).out;
    if (seen === want || Date.now() > deadline) return seen;
    // The X server sends no event to a process that does not own the window; poll briefly.
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('nav-nothing-sent', 'a refused main-frame navigation sends no request to the other site; the browser gets it once',
     (t) => scenario(t, async (scope) => {
       const {platform, outside} = await launch(scope);
       const cases = [
         ['link', {action: 'click', element: 'leave-link'}],
         ['script', {action: 'assign', url: outside('script')}],
         ['redirect', {action: 'click', element: 'leave-redirect'}],
       ];
       const sent = [];
       for (const [by, command] of cases) {
         await platform.send(command);
         sent.push(outside(by));
         assert.deepStrictEqual(await browserReports(platform, sent.length), sent, `${by}: opened once`);
       }
       const reached = (await platform.reports('foreign-request')).map((r) => r.path);
       assert.deepStrictEqual(reached, [], 'no request of the client reached the other origin');
       const loaded = await platform.reports('loaded');
       assert.strictEqual(loaded.length, 1, 'the page stayed');
     }));

test('nav-dead-host', 'a link to an outside host that does not answer leaves the page as it was',
     (t) => scenario(t, async (scope) => {
       const {platform} = await launch(scope);
       const [first] = await platform.reports('loaded');
       const dead = `http://127.0.0.1:${await closedPort()}/gone`;
       await platform.send({action: 'assign', url: dead});
       assert.deepStrictEqual(await browserReports(platform, 1), [dead]);
       // The same document still answers: it was neither reloaded nor replaced by an error page.
       const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
       assert.strictEqual(answer.pageId, first.pageId);
       assert.strictEqual((await platform.reports('loaded')).length, 1, 'the app was not reloaded');
     }));

test('nav-unreachable', 'an unreachable platform gives a readable error page whose retry reaches the platform',
     (t) => scenario(t, async (scope) => {
       const port = await closedPort();
       const home = tempHome(scope);
       home.writeSettings(settingsFile({lastRoute: '/portfolio'}));
       const client = startClient(scope, {home, webUrl: `http://127.0.0.1:${port}`});
       assert.strictEqual(await titleBecomes(client.child.pid, 'ZVK Quorvel cannot reach the platform'),
                          'ZVK Quorvel cannot reach the platform');
       // Mostly the window colour, and text that clearly differs from it.
       let seen = [];
       const [pixels, near, far] = await until(() => {
         seen = xWindow('colours', client.child.pid).out.split(' ').map(Number);
         return seen.length === 3 && seen[2] > 200 ? seen : null;
       }, 20000, 'the error page drawn with text that stands out').catch((e) => {
         throw new Error(`${e.message}; pixels, near the window colour, far from it: ${seen.join(' ')}`);
       });
       assert.ok(near > pixels / 2, `background ${near} of ${pixels}`);
       assert.ok(far > 200 && far < pixels / 4, `text pixels ${far} of ${pixels}`);
       const platform = await startPlatform(scope, {port});
       const [loaded] = await platform.wait('loaded', {ms: 60000});
       assert.strictEqual(loaded.route, '/portfolio');
     }));

test('nav-signin-redirect', 'a sign-in start that redirects to a foreign https page shows it in the window',
     (t) => scenario(t, async (scope) => {
       const trust = process.env.ZVK_E2E_TEST_TRUST;
       assert.ok(trust, 'ZVK_E2E_TEST_TRUST names the folder of the test authority');
       const {platform, home, client} = await launch(scope);
       const folder = fs.mkdtempSync(path.join(home.env.HOME, 'provider-'));
       const credentials = webServerCredentials((name) => (name === '--tls-ca' ? trust : ''), () => folder);
       const requests = [];
       const provider = https.createServer(credentials, (req, res) => {
         requests.push(req.url);
         res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
         res.end('<!DOCTYPE html><title>Sample identity provider</title><p>Choose an account.</p>');
       });
       await new Promise((resolve, reject) => provider.listen(0, '127.0.0.1', resolve).once('error', reject));
       scope.add(() => new Promise((resolve) => {
         provider.closeAllConnections();
         provider.close(resolve);
       }));
       const page = `https://127.0.0.1:${provider.address().port}/authorize?client=zvk`;
       await platform.send({action: 'assign',
                            url: `${platform.base}/auth/google/start?provider=${encodeURIComponent(page)}`});
       await platform.wait('signin', {match: {step: 'google-start'}});
       assert.strictEqual(await titleBecomes(client.child.pid, 'Sample identity provider'), 'Sample identity provider');
       assert.ok(requests.includes('/authorize?client=zvk'), JSON.stringify(requests));
       assert.deepStrictEqual(await platform.reports('browser'), [], 'nothing reached the browser');
     }));

// How often the client said it blocked a navigation.
function blockLines(client) {
  return client.output.stderr.split('\n').filter((line) => line === 'ZVK Quorvel blocked a navigation the app window does not show')
      .length;
}

test('nav-data-stays', 'a top-frame navigation to a data address is refused before it starts: the page stays, one line',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope);
       const [first] = await platform.reports('loaded');
       await platform.send({action: 'assign', url: 'data:text/html,<title>data page</title><p>data'});
       await until(() => blockLines(client) > 0, 30000, 'the block line');
       // The same document still answers: it was neither reloaded nor replaced.
       const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
       assert.strictEqual(answer.pageId, first.pageId, 'the same document');
       assert.strictEqual((await platform.reports('loaded')).length, 1, 'the app was not reloaded');
       assert.strictEqual(blockLines(client), 1, client.output.stderr);
       assert.deepStrictEqual(await platform.reports('browser'), []);
     }));

test('nav-refused-then-frame', 'a frame of a site the top frame was refused loads it; the site gets the frame\'s request only',
     (t) => scenario(t, async (scope) => {
       const {platform, outside} = await launch(scope);
       const page = outside('twice');
       await platform.send({action: 'assign', url: page});
       assert.deepStrictEqual(await browserReports(platform, 1), [page], 'the top frame\'s link opened outside');
       const framed = await platform.command({action: 'embed-outside', by: 'twice'});
       assert.ok(framed.ok, framed.error);
       const [reached] = await platform.wait('foreign-request');
       assert.strictEqual(reached.path, '/outside.html?by=twice', 'the frame loaded the page');
       await platform.call('settings', 'get');
       assert.strictEqual((await platform.reports('foreign-request')).length, 1, 'one request: the frame\'s');
       assert.deepStrictEqual((await platform.reports('browser')).map((r) => r.url), [page], 'the browser got it once');
       assert.strictEqual((await platform.reports('loaded')).length, 1, 'the page stayed');
     }));

test('nav-signin-script', 'a sign-in start that moves on by script or refresh shows the provider in the window, which comes back',
     (t) => scenario(t, async (scope) => {
       const trust = process.env.ZVK_E2E_TEST_TRUST;
       assert.ok(trust, 'ZVK_E2E_TEST_TRUST names the folder of the test authority');
       const {platform, home} = await launch(scope);
       const folder = fs.mkdtempSync(path.join(home.env.HOME, 'provider-'));
       const credentials = webServerCredentials((name) => (name === '--tls-ca' ? trust : ''), () => folder);
       const requests = [];
       // The provider's page says it was shown, then sends the window back to the platform.
       const provider = https.createServer(credentials, (req, res) => {
         requests.push(req.url);
         if (!req.url.startsWith('/authorize')) return res.writeHead(204).end();
         const back = new URL(req.url, 'https://provider').searchParams.get('back');
         res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
         res.end('<!DOCTYPE html><title>Sample identity provider</title><p>Choose an account.</p><script>' +
                 `fetch("/shown").finally(() => { location.href = ${JSON.stringify(platform.base)} + "/trade?back=" +` +
                 `${JSON.stringify(back)}; });</script>`);
       });
       await new Promise((resolve, reject) => provider.listen(0, '127.0.0.1', resolve).once('error', reject));
       scope.add(() => new Promise((resolve) => {
         provider.closeAllConnections();
         provider.close(resolve);
       }));
       const port = provider.address().port;
       for (const [round, by] of [[1, 'script'], [2, 'refresh']]) {
         const page = `https://127.0.0.1:${port}/authorize?back=${by}`;
         await platform.send({action: 'assign', url: `${platform.base}/auth/google/start?by=${by}&provider=` +
                                                    encodeURIComponent(page)});
         const loaded = await platform.wait('loaded', {count: round + 1});
         assert.strictEqual(loaded[round].route, `/trade?back=${by}`, `${by}: the window came back`);
         assert.deepStrictEqual(requests.slice(-2), [`/authorize?back=${by}`, '/shown'], `${by}: the provider was shown`);
         await platform.wait('desktop', {count: round + 1});
       }
       assert.deepStrictEqual(await platform.reports('browser'), [], 'nothing reached the browser');
     }));
