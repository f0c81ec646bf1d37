// The navigation policy of the real client against pages and servers that try to get around it: other
// sites than the platform's (another loopback host name or address, so another site for the web view),
// addresses with fragments, credentials or odd spellings, redirect chains and frames. A stand-in origin
// of the test's own counts every request that reaches it; a stand-in default browser reports what it is
// given. What leaves the platform reaches the browser once and the other site never.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const nodeTest = require('node:test');
const path = require('node:path');

const {installBrowser, settingsFile, scenario, startClient, startPlatform, tempHome, timeout, until} =
    require('./harness');
const {webServerCredentials} = require('../fixtures/platform/tls');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

// Another origin on `host` (127.0.0.1 or ::1) that records every request and answers with `answer`
// (default: a plain page).
async function startForeign(scope, host, answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.method + ' ' + req.url);
    if (answer && answer(req, res)) return;
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
    res.end('<!doctype html><title>Foreign page</title><p>another site</p>');
  });
  await new Promise((resolve, reject) => server.listen(0, host, resolve).once('error', reject));
  scope.add(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return {port: server.address().port, requests};
}

async function launch(scope) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  installBrowser(home, platform.base + '/report');
  home.writeSettings(settingsFile({lastRoute: '/portfolio'}));
  const client = startClient(scope, {home, webUrl: platform.base});
  await platform.wait('desktop');
  return {platform, home, client};
}

// The browser's reports once there are `count`, after one more round trip through the page, so that a
// second opening of the same link would have arrived too.
async function browserReports(platform, count) {
  await platform.wait('browser', {count});
  await platform.call('settings', 'get');
  return (await platform.reports('browser')).map((r) => r.url);
}

test('hostile-other-site', 'a navigation to another site sends it nothing; the browser gets it once',
     (t) => scenario(t, async (scope) => {
       const {platform} = await launch(scope);
       const v6 = await startForeign(scope, '::1');
       const v4 = await startForeign(scope, '127.0.0.1');
       // [address assigned, address the browser gets]; the last is a redirect of the platform's sign-in
       // start (which opens the sign-in window, in which an http page still goes outside).
       const redirected = `http://[::1]:${v6.port}/redirected#part`;
       const cases = [
         [`http://[::1]:${v6.port}/page?by=address`],
         [`http://localhost:${v4.port}/page?by=name`],
         [`http://127.0.0.1:${platform.framePort}/outside.html?by=fragment#part`],
         [`${platform.base}/auth/google/start?provider=${encodeURIComponent(redirected)}`, redirected],
       ];
       const [first] = await platform.reports('loaded');
       const sent = [];
       for (const [url, outside = url] of cases) {
         await platform.send({action: 'assign', url});
         sent.push(outside);
         assert.deepStrictEqual(await browserReports(platform, sent.length), sent, `${url}: opened once`);
       }
       assert.deepStrictEqual(v6.requests, [], 'nothing reached the IPv6 site');
       assert.deepStrictEqual(v4.requests, [], 'nothing reached the site named localhost');
       const reached = (await platform.reports('foreign-request')).map((r) => r.path);
       assert.deepStrictEqual(reached, [], 'nothing reached the platform\'s second origin');
       const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
       assert.strictEqual(answer.pageId, first.pageId, 'the page stayed');
     }));

// Runs `source` in the platform's page (a javascript: address assigned from its own script).
function inPage(platform, source) {
  return platform.send({action: 'assign', url: 'javascript:void((()=>{' + encodeURIComponent(source) + '})())'});
}

// Every way a page has to send the window elsewhere: each opens the address outside once (or, with
// credentials in it, refuses it), none sends the other site anything, and the platform's page stays.
// The address with credentials comes last, and its refusal is awaited on the client's standard error:
// after it the page's pending long poll of the test channel is now and then never answered.
test('hostile-leave-ways', 'forms, a refresh, frames that move the top and odd addresses send the other site nothing',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope);
       const foreign = await startForeign(scope, '::1');
       const F = `http://[::1]:${foreign.port}`;
       const form = (method, name) =>
         `const f = document.createElement('form'); f.method = '${method}'; f.action = '${F}/${name}';` +
         'const i = document.createElement("input"); i.name = "a"; i.value = "b"; f.appendChild(i);' +
         'document.body.appendChild(f); f.submit();';
       // A frame of the platform's own origin, which then moves the top frame.
       const framed = (then) =>
         'const fr = document.createElement("iframe"); fr.src = "/e2e/outside.html";' +
         `fr.onload = () => { const w = fr.contentWindow, d = fr.contentDocument; ${then} };` +
         'document.body.appendChild(fr);';
       const cases = [
         ['a form posted to another site', form('post', 'form-post'), `${F}/form-post`],
         ['a form sent by GET', form('get', 'form-get'), `${F}/form-get?a=b`],
         ['a refresh', `const m = document.createElement('meta'); m.httpEquiv = 'refresh';` +
                       `m.content = '0;url=${F}/refresh'; document.head.appendChild(m);`, `${F}/refresh`],
         ['a frame that sets top.location', framed(`w.top.location = '${F}/frame-top';`), `${F}/frame-top`],
         ['a frame\'s link with target _top',
          framed(`const a = d.createElement('a'); a.href = '${F}/target-top'; a.target = '_top';` +
                 'd.body.appendChild(a); a.click();'), `${F}/target-top`],
         ['a scheme in capitals', `location.href = 'HTTP://[::1]:${foreign.port}/upper';`, `${F}/upper`],
         ['a host with a trailing dot', `location.href = 'http://localhost.:${foreign.port}/dot';`,
          `http://localhost.:${foreign.port}/dot`],
       ];
       const [first] = await platform.reports('loaded');
       const opened = [];
       for (const [what, source, outside] of cases) {
         await inPage(platform, source);
         if (outside) {
           opened.push(outside);
           await platform.wait('browser', {count: opened.length});
         }
         // One more round trip through the page, so that a late or second opening would have arrived too.
         await platform.call('settings', 'get');
         const seen = (await platform.reports('browser')).map((r) => r.url);
         assert.deepStrictEqual(seen, opened, `${what}: what reached the browser`);
         assert.deepStrictEqual(foreign.requests, [], `${what}: nothing reached the other site`);
       }
       const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
       assert.strictEqual(answer.pageId, first.pageId, 'the platform\'s page stayed');
       await inPage(platform, `location.href = 'http://user@[::1]:${foreign.port}/creds';`);
       await until(() => client.output.stderr.includes('blocked a navigation the app window does not show'), 30000,
                   'the address with credentials refused');
       assert.deepStrictEqual((await platform.reports('browser')).map((r) => r.url), opened, 'credentials: browser');
       assert.deepStrictEqual(foreign.requests, [], 'credentials: nothing reached the other site');
     }));

// A frame of another site that makes a frame for a mail address every 20 ms: a sub-frame's navigation is
// not the window's, so none of them starts the mail program; the top frame's own mail link still does.
test('hostile-mail-frames', 'mail-address frames made by another site\'s frame open nothing; the page\'s own mail link does',
     (t) => scenario(t, async (scope) => {
       const {platform} = await launch(scope);
       const frames = `http://127.0.0.1:${platform.framePort}/mailto-flood.html?count=25`;
       await inPage(platform, `const f = document.createElement('iframe'); f.src = ${JSON.stringify(frames)};` +
                              'document.body.appendChild(f);');
       const [made] = await platform.wait('mailto-flood');
       assert.strictEqual(made.made, 25);
       // The page's own mail link goes after the frames' navigations: once the browser has it, a frame's
       // opening would have arrived too.
       await inPage(platform, "location.href = 'mailto:desk@example.test';");
       assert.deepStrictEqual(await browserReports(platform, 1), ['mailto:desk@example.test']);
     }));

// An identity provider's page is shown in the window during the sign-in window only. Once the window is
// back on the platform, going back in the history to that page is a navigation like any other: it opens
// outside, and the page is not shown again, also not from the web view's cache of pages gone back from.
test('hostile-history-back', 'going back to an identity provider\'s page after the sign-in does not show it',
     (t) => scenario(t, async (scope) => {
       const trust = process.env.ZVK_E2E_TEST_TRUST;
       assert.ok(trust, 'ZVK_E2E_TEST_TRUST names the folder of the test authority');
       const {platform, home, client} = await launch(scope);
       const folder = fs.mkdtempSync(path.join(home.env.HOME, 'provider-'));
       const credentials = webServerCredentials((name) => (name === '--tls-ca' ? trust : ''), () => folder);
       const requests = [];
       const provider = https.createServer(credentials, (req, res) => {
         requests.push(req.url);
         if (!req.url.startsWith('/authorize')) return res.writeHead(204).end();
         // A page the web view may keep when it is left: cacheable, no unload handler. It reports each
         // time it is shown, and sends the window back to the platform when it was first shown.
         res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
         res.end('<!DOCTYPE html><title>Sample identity provider</title><p>Choose an account.</p><script>' +
                 'addEventListener("pageshow", (e) => {' +
                 '  fetch("/shown?persisted=" + e.persisted).finally(() => {' +
                 `    if (!e.persisted) location.href = ${JSON.stringify(platform.base + '/trade?back=1')};` +
                 '  });' +
                 '});</script>');
       });
       await new Promise((resolve, reject) => provider.listen(0, '127.0.0.1', resolve).once('error', reject));
       scope.add(() => new Promise((resolve) => {
         provider.closeAllConnections();
         provider.close(resolve);
       }));
       const page = `https://127.0.0.1:${provider.address().port}/authorize?client=zvk`;
       await platform.send({action: 'assign',
                            url: `${platform.base}/auth/google/start?provider=${encodeURIComponent(page)}`});
       // The provider's page was shown, then the platform's page came back.
       const [, back] = await platform.wait('loaded', {count: 2});
       assert.strictEqual(back.route, '/trade?back=1');
       assert.deepStrictEqual(requests, ['/authorize?client=zvk', '/shown?persisted=false']);
       await platform.wait('desktop', {count: 2});
       await inPage(platform, 'history.back()');
       assert.deepStrictEqual(await browserReports(platform, 1), [page], 'opened outside once');
       assert.deepStrictEqual(requests, ['/authorize?client=zvk', '/shown?persisted=false'],
                              'the provider\'s page was neither loaded nor shown again');
       const answer = await platform.command({action: 'call', group: 'settings', method: 'get'});
       assert.strictEqual(answer.pageId, back.pageId, 'the platform\'s page stayed');
       assert.ok(!client.output.stderr.includes('blocked a navigation'), client.output.stderr);
     }));

// The sign-in window stays open while the provider's own pages follow one another: the platform page
// that was left reports its route as it goes (pagehide), which must not close the window the start
// page opened.
test('hostile-provider-pages', 'an identity provider\'s second page is shown in the window too',
     (t) => scenario(t, async (scope) => {
       const trust = process.env.ZVK_E2E_TEST_TRUST;
       assert.ok(trust, 'ZVK_E2E_TEST_TRUST names the folder of the test authority');
       const {platform, home} = await launch(scope);
       const folder = fs.mkdtempSync(path.join(home.env.HOME, 'provider-'));
       const credentials = webServerCredentials((name) => (name === '--tls-ca' ? trust : ''), () => folder);
       const requests = [];
       let resolveConsent;
       const consent = new Promise((resolve) => (resolveConsent = resolve));
       const provider = https.createServer(credentials, (req, res) => {
         requests.push(req.url);
         res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
         if (req.url.startsWith('/consent')) {
           resolveConsent();
           return res.end('<!DOCTYPE html><title>Consent</title><p>Allow?</p>');
         }
         res.end('<!DOCTYPE html><title>Sample identity provider</title><script>' +
                 'addEventListener("load", () => setTimeout(() => { location.href = "/consent"; }, 500));</script>');
       });
       await new Promise((resolve, reject) => provider.listen(0, '127.0.0.1', resolve).once('error', reject));
       scope.add(() => new Promise((resolve) => {
         provider.closeAllConnections();
         provider.close(resolve);
       }));
       const page = `https://127.0.0.1:${provider.address().port}/authorize`;
       await platform.send({action: 'assign',
                            url: `${platform.base}/auth/google/start?provider=${encodeURIComponent(page)}`});
       const browser = platform.wait('browser', {ms: 60000}).then((r) => r.map((x) => x.url));
       const first = await timeout(Promise.race([consent.then(() => 'consent'), browser]), 60000,
                                   'the provider\'s second page, in the window or the browser');
       assert.strictEqual(first, 'consent', `the second page went to the browser: ${JSON.stringify(first)}`);
       assert.deepStrictEqual(requests, ['/authorize', '/consent']);
       assert.deepStrictEqual(await platform.reports('browser'), [], 'nothing reached the browser');
     }));
