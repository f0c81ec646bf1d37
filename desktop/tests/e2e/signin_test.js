// The browser sign-in of the real client (run under the display wrapper): the page starts it, a stand-in
// browser registered in the test's XDG folders approves or denies on the sample platform's verification
// page, and an approval comes back through the client's own desktop entry for the zvk-quorvel scheme,
// started by xdg-open as a second instance, or through the session bus's open request to the running
// client. The platform's session then survives a restart of the client.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {scenario, startClient, startPlatform, tempHome} = require('./harness');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

const PACKAGING = path.join(__dirname, '..', '..', 'packaging', 'com.zvkquorvel.desktop.desktop.in');

// The stand-in browser for http and https, and the client's own entry for its scheme (none when the
// browser hands the link over the bus: then no second start can carry it).
function installHandlers(home, reportUrl, decision) {
  const applications = path.join(home.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, {recursive: true});
  fs.writeFileSync(path.join(applications, 'zvk-test-browser.desktop'),
                   '[Desktop Entry]\nType=Application\nName=ZVK test browser\n' +
                   `Exec=${process.execPath} ${path.join(__dirname, 'signin_browser_stand_in.js')} ${reportUrl} ` +
                   `${decision} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  let defaults = '[Default Applications]\nx-scheme-handler/http=zvk-test-browser.desktop\n' +
                 'x-scheme-handler/https=zvk-test-browser.desktop\n';
  if (decision !== 'approve-open') {
    const entry = fs.readFileSync(PACKAGING, 'utf8').replace('@ZVK_DESKTOP_EXEC@', process.env.ZVK_E2E_CLIENT);
    fs.writeFileSync(path.join(applications, 'com.zvkquorvel.desktop.desktop'), entry);
    defaults += 'x-scheme-handler/zvk-quorvel=com.zvkquorvel.desktop.desktop\n';
  }
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), defaults);
}

// xdg-open decides by the desktop it finds; none here, so it reads the XDG folders above.
const CLIENT_ENV = {XDG_CURRENT_DESKTOP: '', DE: '', XDG_DATA_DIRS: '/usr/share'};

async function launch(scope, decision) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  installHandlers(home, platform.base + '/report', decision);
  const client = startClient(scope, {home, webUrl: platform.base, env: CLIENT_ENV});
  const [signedOut] = await platform.wait('session');
  assert.strictEqual(signedOut.signedIn, false);
  return {platform, client, home};
}

// The sign-in from the page to the signed-in web application; gives the browser's report.
async function signIn(platform) {
  const started = await platform.call('login', 'startBrowserLogin');
  assert.strictEqual(started.browserOpened, true, started.openError);
  const [done] = await platform.wait('browser-done', {ms: 60000});
  assert.strictEqual(done.handOverCode, 0, JSON.stringify(done));
  const [exchange] = await platform.wait('signin', {match: {step: 'exchange'}, ms: 60000});
  assert.strictEqual(exchange.verifierCookie, true, 'the exchange carried the verifier cookie');
  assert.strictEqual(exchange.completionOk, true);
  await platform.wait('session', {match: {signedIn: true}, ms: 60000});
  return done;
}

test('signin', 'an approval in the browser comes back through the scheme handler and signs the window in',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope, 'approve');
       const started = await platform.call('login', 'startBrowserLogin');
       assert.deepStrictEqual(Object.keys(started), ['loginCode', 'verificationUri', 'verificationUriComplete',
                                                      'expiresIn', 'interval', 'displayName', 'platform',
                                                      'browserOpened', 'openError']);
       assert.strictEqual(started.browserOpened, true, started.openError);
       assert.strictEqual(started.verificationUriComplete,
                          `${platform.base}/auth/desktop-login/verify?code=${started.loginCode}`);
       const [opened] = await platform.wait('browser');
       assert.strictEqual(opened.url, started.verificationUriComplete);

       const [done] = await platform.wait('browser-done', {ms: 60000});
       assert.strictEqual(done.handOverCode, 0, JSON.stringify(done));
       assert.match(done.location, /^zvk-quorvel:\/\/desktop-login\?code=/);

       const [exchange] = await platform.wait('signin', {match: {step: 'exchange'}, ms: 60000});
       assert.strictEqual(exchange.verifierCookie, true, 'the exchange carried the verifier cookie');
       assert.strictEqual(exchange.completionOk, true);
       assert.strictEqual(exchange.redirect, platform.base);
       const [session] = await platform.wait('session', {match: {signedIn: true}, ms: 60000});
       assert.strictEqual(session.route, '/trade');
       const [start] = await platform.wait('signin', {match: {step: 'start'}});
       assert.strictEqual(JSON.parse(start.body).return_url, 'zvk-quorvel://desktop-login');
       assert.strictEqual(client.child.exitCode, null, 'the first client runs on');
     }));

test('signin-denied', 'a denial in the browser reaches the page as zvk-desktop-login-denied',
     (t) => scenario(t, async (scope) => {
       const {platform} = await launch(scope, 'deny');
       await platform.call('login', 'startBrowserLogin');
       const [done] = await platform.wait('browser-done', {ms: 60000});
       assert.strictEqual(done.status, 200, JSON.stringify(done));
       await platform.wait('login-denied', {ms: 60000});
       const exchanges = await platform.reports('signin');
       assert.ok(!exchanges.some((r) => r.step === 'exchange'), 'no exchange after a denial');
     }));

test('signin-open', 'a link the running client is asked to open over the session bus signs the window in',
     (t) => scenario(t, async (scope) => {
       const {platform, client} = await launch(scope, 'approve-open');
       const done = await signIn(platform);
       assert.strictEqual(done.handOver, 'gapplication');
       assert.match(done.location, /^zvk-quorvel:\/\/desktop-login\?code=/);
       const [session] = await platform.wait('session', {match: {signedIn: true}});
       assert.strictEqual(session.route, '/trade');
       const exchanges = (await platform.reports('signin')).filter((r) => r.step === 'exchange');
       assert.strictEqual(exchanges.length, 1, 'one exchange');
       assert.strictEqual(client.child.exitCode, null, 'the client runs on');
     }));

test('signin-restart', 'the platform\'s session survives a clean quit and a new start of the client',
     (t) => scenario(t, async (scope) => {
       const {platform, client, home} = await launch(scope, 'approve');
       await signIn(platform);
       const before = (await platform.reports('session')).length;
       platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       const cookies = path.join(home.env.XDG_DATA_HOME, 'com.zvkquorvel.desktop', 'webview', 'cookies.sqlite');
       assert.ok(fs.existsSync(cookies), `${cookies} exists`);

       startClient(scope, {home, webUrl: platform.base, env: CLIENT_ENV});
       await platform.wait('session', {count: before + 1, ms: 60000});
       const [again] = (await platform.reports('session')).slice(before);
       assert.strictEqual(again.signedIn, true, 'the new start shows the session: ' + JSON.stringify(again));
     }));
