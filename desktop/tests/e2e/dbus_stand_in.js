// The desktop services' stand-ins on the test's session bus (fixtures/dbus_stand_ins.py): a tray host and
// a notification server, as child processes whose events a test awaits one by one.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const {timeout} = require('./harness');

// Debian's python3 has the GObject bindings; another python3 on PATH may not.
const PYTHON = '/usr/bin/python3';
const STAND_INS = path.join(__dirname, '..', 'fixtures', 'dbus_stand_ins.py');

// A D-Bus stand-in: its events are awaited one by one; it is stopped when the scope ends, or earlier by
// `stop()` (its bus name then goes with it).
async function startStandIn(scope, mode, options = []) {
  const child = childProcess.spawn(PYTHON, [STAND_INS, mode, ...options, '--max-seconds', '170'],
                                   {stdio: ['pipe', 'pipe', 'inherit']});
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) {
      const gone = await Promise.race([ended, new Promise((r) => setTimeout(() => r('late'), 5000))]);
      if (gone === 'late') {
        child.kill('SIGKILL');
        await ended;
      }
    }
  };
  scope.add(stop);
  const events = [];
  let waiters = [];
  readline.createInterface({input: child.stdout}).on('line', (line) => {
    events.push(JSON.parse(line));
    waiters = waiters.filter((w) => !w());
  });
  const standIn = {
    events,
    // The first event not yet taken that satisfies `pred` (taken events are not offered again).
    next(pred, what, ms = 30000) {
      return timeout(new Promise((resolve) => {
        const look = () => {
          const i = events.findIndex((e) => !e.taken && pred(e));
          if (i < 0) return false;
          events[i].taken = true;
          resolve(events[i]);
          return true;
        };
        if (!look()) waiters.push(look);
      }), ms, `${mode}: ${what} (seen ${JSON.stringify(events)})`);
    },
    send(command) {
      child.stdin.write(JSON.stringify(command) + '\n');
    },
    stop,
  };
  await standIn.next((e) => e.event === 'ready' || e.event === 'error', 'ready', 10000).then((e) => {
    assert.strictEqual(e.event, 'ready', e.message);
  });
  return standIn;
}

module.exports = {startStandIn};
