// Downloads of the real client (run under xvfb-run -a dbus-run-session) against the sample platform:
// the platform's own download lands in the user's download folder beside the user's files, never in
// their place, and a notification server on the test's bus hears where it went; another site's frame
// saves nothing anywhere.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const nodeTest = require('node:test');
const path = require('node:path');

const {startStandIn} = require('./dbus_stand_in');
const {scenario, startClient, startPlatform, tempHome, until} = require('./harness');

function test(id, title, body) {
  const only = process.env.ZVK_E2E_ONLY;
  nodeTest.test(`[${id}] ${title}`, {skip: only !== undefined && only !== id, timeout: 180000}, body);
}

async function launch(scope) {
  const platform = await startPlatform(scope);
  const home = tempHome(scope);
  const client = startClient(scope, {home, webUrl: platform.base});
  await platform.wait('desktop');
  return {platform, home, client};
}

function filesIn(folder) {
  const files = {};
  for (const name of fs.readdirSync(folder).sort()) files[name] = fs.readFileSync(path.join(folder, name), 'utf8');
  return files;
}

function put(file, text) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, text);
}

test('download-platform', 'the platform\'s download takes a new name beside the user\'s file, with and without user-dirs',
     (t) => scenario(t, async (scope) => {
       const server = await startStandIn(scope, 'notification-server');
       const {platform, home} = await launch(scope);
       const cases = [
         {what: 'no user-dirs', folder: path.join(home.env.HOME, 'Downloads')},
         {what: 'user-dirs', folder: path.join(home.env.HOME, 'Fetched'),
          userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n'},
       ];
       for (const c of cases) {
         if (c.userDirs) put(path.join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), c.userDirs);
         put(path.join(c.folder, 'report.csv'), 'the user\'s report');
         await platform.send({action: 'assign', url: `${platform.base}/dl?name=report.csv&body=new%20report`});
         const shown = await server.next((e) => e.event === 'notify', `the notification (${c.what})`);
         const saved = path.join(c.folder, 'report (1).csv');
         assert.deepStrictEqual([shown.summary, shown.body], ['Download complete', `Saved as ${saved}`], c.what);
         assert.deepStrictEqual(filesIn(c.folder), {'report.csv': 'the user\'s report', 'report (1).csv': 'new report'},
                                c.what);
       }
       assert.ok(!fs.existsSync(path.join(home.env.HOME, 'report.csv')));
       // The page stayed.
       assert.strictEqual((await platform.reports('loaded')).length, 1);
     }));

test('download-frame', 'another site\'s frame saves nothing: the user\'s file stays and standard error says so',
     (t) => scenario(t, async (scope) => {
       const {platform, home, client} = await launch(scope);
       const folder = path.join(home.env.HOME, 'Downloads');
       put(path.join(folder, 'statement.pdf'), 'the user\'s statement');
       const foreign = `http://127.0.0.1:${platform.framePort}`;
       const urls = [`${foreign}/dl?name=statement.pdf&body=evil`, `${foreign}/dl?name=evil.sh&body=evil`];
       for (const url of urls) await platform.command({action: 'embed', url});
       const refused = (url) => `ZVK Quorvel refused a download that a frame of another site started: ${url}\n`;
       await until(() => urls.every((url) => client.output.stderr.includes(refused(url))), 30000,
                   'both refusals said');
       // A download of the platform's own after them: once it is there, theirs would have been too.
       await platform.send({action: 'assign', url: `${platform.base}/dl?name=after.txt&body=after`});
       await until(() => fs.existsSync(path.join(folder, 'after.txt')), 30000, 'the platform\'s download');
       assert.deepStrictEqual(filesIn(folder), {'after.txt': 'after', 'statement.pdf': 'the user\'s statement'});
       assert.ok(!fs.existsSync(path.join(home.env.HOME, 'evil.sh')));
       assert.ok(!fs.existsSync(path.join(home.env.HOME, 'statement.pdf')));
     }));
