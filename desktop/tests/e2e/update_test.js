// The signed self-update of the real client (run under the display wrapper and the subreaper): the
// sample platform serves its web application and its update feed over HTTPS with a certificate of the
// test authority, and the client under test is the one built with the test update key and that authority.
// From the application's page, updates.check() finds the feed's newer version and updates.install()
// downloads and verifies the package, hands the crash supervisor off, runs the installer and ends the
// client; a package whose signature does not hold is refused with the error sentence and stays pending.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {killLeftovers, processesOf, scenario, startClient, startPlatform, tempHome, until} = require('./harness');

const identifier = 'com.zvkquorvel.desktop';
// How the page's bridge fails a call still waiting when the client's end closes its connection.
const connectionEnded = "The page's connection to the desktop client ended before the call was answered";
const trust = process.env.ZVK_E2E_TEST_TRUST;

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 200000}, body);
}

function sessionOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
}

function recoveryDir(home) {
  return path.join(home.env.XDG_DATA_HOME, identifier, 'crash-recovery');
}

function logEvents(home) {
  const file = path.join(recoveryDir(home), 'crash-recovery.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l).map((line) => line.slice(line.indexOf(' ') + 1));
}

// The HTTPS platform with the update feed, and the client built with the test trust on it. The
// installer writes `record` when it runs; the client's temporary folder (the installer's) is in `home`.
async function launch(scope, args = []) {
  assert.ok(trust, 'ZVK_E2E_TEST_TRUST names the folder of the test key pairs and authority');
  const home = tempHome(scope);
  killLeftovers(scope, home);
  const record = path.join(home.env.HOME, 'installer-run.json');
  const platform = await startPlatform(scope, {
    args: ['--tls-ca', trust, '--update-keys', trust, '--update-record', record,
           '--minisign', process.env.ZVK_E2E_MINISIGN || 'minisign'],
  });
  assert.match(platform.base, /^https:\/\/127\.0\.0\.1:\d+$/);
  const tmp = path.join(home.env.HOME, 'tmp');
  fs.mkdirSync(tmp, {mode: 0o700});
  const client = startClient(scope, {home, webUrl: platform.base, args, env: {TMPDIR: tmp}});
  const [desktop] = await platform.wait('desktop', {ms: 60000});
  assert.ok(desktop.info.webUrl.startsWith(platform.base + '/'), `the page came from the HTTPS origin: ${desktop.info.webUrl}`);
  assert.strictEqual(desktop.info.crashRecoveryAvailable, true);
  const supervisor = await until(() => processesOf(home).find((p) => p.cmdline[1] === '--zvk-crash-supervisor'),
                                 20000, 'the crash supervisor');
  return {platform, home, client, supervisor, record, tmp};
}

async function setFeed(platform, change) {
  const response = await fetch(`${platform.base}/desktop-updates/feed`, {method: 'POST', body: JSON.stringify(change)});
  assert.strictEqual(response.status, 200, await response.text());
}

const AVAILABLE = {available: true, checked: true, installing: false, message: 'Update available.'};

test('update-install', 'the page finds the newer version, and the install runs the signed installer and ends the client',
     (t) => scenario(t, async (scope) => {
       const {platform, home, client, supervisor, record, tmp} = await launch(scope, ['--own-flag']);
       const clientSession = sessionOf(client.child.pid);

       // The page's own buttons, as a user clicks them.
       await platform.command({action: 'click', element: 'update-check'});
       const [checked] = await platform.wait('update-status', {match: {method: 'check'}});
       assert.deepStrictEqual(checked.status, AVAILABLE);
       const [asked] = await platform.wait('update-feed', {match: {request: 'release'}});
       assert.strictEqual(asked.path, '/api/desktop-updates/windows/x86_64/2026.10.12');
       assert.strictEqual(asked.accept, 'application/json');

       // A successful install answers nothing: the client ends.
       await platform.send({action: 'click', element: 'update-install'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       const [download] = await platform.wait('update-feed', {match: {request: 'package'}});
       assert.strictEqual(download.path, '/desktop-updates/2026.10.13/zvk-quorvel-installer');
       assert.strictEqual(download.accept, 'application/octet-stream');

       const run = await until(() => fs.existsSync(record) && JSON.parse(fs.readFileSync(record, 'utf8')), 20000,
                               'the installer\'s record');
       assert.deepStrictEqual(run.args, ['/P', '/R', '/UPDATE', '/ARGS', '--own-flag']);
       assert.strictEqual(path.dirname(path.dirname(run.installer)), tmp, 'a folder of its own in the temporary folder');
       assert.strictEqual(run.cwd, path.dirname(run.installer));
       assert.deepStrictEqual([run.folderMode, run.fileMode], [0o700, 0o700]);
       assert.deepStrictEqual(run.stdio, ['/dev/null', '/dev/null', '/dev/null']);
       assert.notStrictEqual(run.session, clientSession, 'the installer runs in a session of its own');

       // The supervisor took the end for the hand-off, not for a crash: nothing is relaunched.
       await until(() => processesOf(home).length === 0, 20000, 'every process of the client ends');
       assert.ok(!processesOf(home).some((p) => p.pid === supervisor.pid));
       assert.deepStrictEqual(logEvents(home), [`event=supervisor_started parent_pid=${client.child.pid}`,
                                                'event=supervisor_update_handoff']);
       assert.ok(!fs.existsSync(path.join(recoveryDir(home), 'restart-history.json')));
       assert.strictEqual((await platform.reports('desktop')).length, 1, 'no relaunch');
       assert.deepStrictEqual(fs.readdirSync(tmp), [], 'the installer removed its folder');
       // The page's web process may outlive the client for a moment: its bridge then fails the waiting call
       // with the connection's end, which the client never sent. Any other report is an answer.
       const statuses = (await platform.reports('update-status'))
                            .filter((report) => !(report.method === 'install' && report.error === connectionEnded));
       assert.deepStrictEqual(statuses, [checked], 'the install was never answered');
     }));

test('update-bad-signature', 'a package whose signature does not hold is refused from the page and stays pending',
     (t) => scenario(t, async (scope) => {
       const {platform, home, client, supervisor, record} = await launch(scope);
       const refused = async (want) => {
         const result = await platform.command({action: 'call', group: 'updates', method: 'install'}, 60000);
         assert.deepStrictEqual([result.ok, result.error, result.errorIsString], [false, want, true]);
       };

       // Signed with a key the client does not trust.
       await setFeed(platform, {package: 'other-key'});
       assert.deepStrictEqual(await platform.call('updates', 'check'), AVAILABLE);
       await refused('Unable to download desktop update: the signature was made with another key');

       // Signed with the trusted key, and changed afterwards; the update stays pending, so a second
       // install downloads it again without a check.
       await setFeed(platform, {package: 'tampered'});
       assert.deepStrictEqual(await platform.call('updates', 'check'), AVAILABLE);
       await refused('Unable to download desktop update: the signature does not match the data');
       await refused('Unable to download desktop update: the signature does not match the data');
       assert.strictEqual((await platform.reports('update-feed')).filter((r) => r.request === 'package').length, 3);

       // Nothing was handed off: the same supervisor watches, armed.
       assert.ok(processesOf(home).some((p) => p.pid === supervisor.pid), 'the supervisor lives');
       const intents = fs.readdirSync(recoveryDir(home)).filter((n) => n.startsWith('intent-'));
       assert.deepStrictEqual(intents.map((n) => fs.readFileSync(path.join(recoveryDir(home), n), 'utf8')), ['armed\n']);

       // The client has the feed's version: up to date, and then nothing to install.
       await setFeed(platform, {version: '2026.10.12', package: 'signed'});
       assert.deepStrictEqual(await platform.call('updates', 'check'),
                              {available: false, checked: true, installing: false, message: 'ZVK Quorvel is up to date.'});
       await refused('No desktop update is ready to install.');

       await platform.send({action: 'call', group: 'window', method: 'quit'});
       assert.deepStrictEqual(await client.exit(), {code: 0, signal: null});
       await until(() => processesOf(home).length === 0, 20000, 'every process of the client ends');
       assert.deepStrictEqual(logEvents(home), [`event=supervisor_started parent_pid=${client.child.pid}`,
                                                'event=clean_exit']);
       assert.ok(!fs.existsSync(record), 'no installer ran');
     }));
