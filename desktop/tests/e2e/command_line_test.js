// --help and --version of the client executable: each prints its text and ends with 0 at once, without
// loading the client library (so with no window, no display, no bus and nothing written in the home).
// The dynamic loader's own record of what it loads (LD_DEBUG=files) shows what the process mapped.
//   node command_line_test.js CLIENT_EXECUTABLE VERSION
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const nodeTest = require('node:test');
const os = require('node:os');
const path = require('node:path');

const [client, version] = process.argv.slice(2);

const cases = [
  {
    args: ['--help'],
    stdout: new RegExp('^Usage: \\S*zvk-quorvel \\[--autostart\\] \\[--start-minimized\\] \\[zvk-quorvel://LINK\\.\\.\\.\\]\\n' +
                       '[^]*\\n  --autostart [^]*\\n  --start-minimized [^]*\\n  zvk-quorvel://LINK [^]*\\n' +
                       '  --help [^]*\\n  --version [^]*\\n$'),
  },
  {args: ['--help', 'zvk-quorvel://desktop-login?code=1'], stdout: /^Usage: /},
  {args: ['--version'], stdout: new RegExp(`^ZVK Quorvel ${version.replaceAll('.', '\\.')}\\n$`)},
];

for (const c of cases) {
  nodeTest.test(`${c.args.join(' ')} prints and ends without the client library`, () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-command-line-'));
    try {
      const env = Object.assign({}, process.env, {
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        LD_DEBUG: 'files',
      });
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.DBUS_SESSION_BUS_ADDRESS;
      const run = childProcess.spawnSync(client, c.args, {env, encoding: 'utf8', timeout: 30000});
      assert.strictEqual(run.error, undefined, `${client} ran: ${run.error}`);
      assert.deepStrictEqual([run.status, run.signal], [0, null], run.stderr);
      assert.match(run.stdout, c.stdout);
      const loaded = run.stderr.split('\n').filter((l) => /file=\S+/.test(l)).map((l) => /file=(\S+)/.exec(l)[1]);
      assert.ok(loaded.length > 0, 'the loader reported what it loaded');
      for (const file of loaded) {
        assert.doesNotMatch(file, /zvk-quorvel-client|libgtk|libgdk|libwebkit|libjavascriptcore|libglib|libgio|libgobject/,
                            'loaded ' + file);
      }
      assert.deepStrictEqual(fs.readdirSync(home), [], 'nothing is written in the home');
    } finally {
      fs.rmSync(home, {recursive: true, force: true});
    }
  });
}
