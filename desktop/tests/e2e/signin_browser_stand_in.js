// A stand-in for the user's default web browser in the sign-in tests: it opens the verification page it
// was started with, presses Approve or Deny as told, and, on approval, follows the page's redirect to the
// client's URL scheme: with xdg-open, as a browser hands a link of another scheme to the desktop, or
// (approve-open) as a launcher that asks the running client over the session bus to open it.
//   node signin_browser_stand_in.js <report URL> approve|approve-open|deny <address>
'use strict';

const childProcess = require('node:child_process');

const [reportUrl, how, address] = process.argv.slice(2);
const decision = how === 'deny' ? 'deny' : 'approve';
const handOver = how === 'approve-open' ? ['gapplication', ['launch', 'com.zvkquorvel.desktop']] : ['xdg-open', []];

function report(fields) {
  return fetch(reportUrl, {method: 'POST', headers: {'Content-Type': 'application/json'},
                           body: JSON.stringify(fields), signal: AbortSignal.timeout(10000)});
}

async function main() {
  await report({kind: 'browser', url: address});
  const verify = await fetch(address, {signal: AbortSignal.timeout(10000)});
  const html = await verify.text();
  const code = /name="code" value="([^"]*)"/.exec(html);
  if (verify.status !== 200 || !code) throw new Error(`no verification page (${verify.status})`);
  const decided = await fetch(new URL('/auth/desktop-login/decide', address), {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: new URLSearchParams({code: code[1], decision}).toString(),
    redirect: 'manual',
    signal: AbortSignal.timeout(10000),
  });
  const location = decided.headers.get('location');
  if (decision !== 'approve' || !location) return report({kind: 'browser-done', status: decided.status});
  const started = Date.now();
  const opened = childProcess.spawnSync(handOver[0], [...handOver[1], location], {timeout: 30000, encoding: 'utf8'});
  return report({kind: 'browser-done', status: decided.status, location, handOver: handOver[0], handOverCode: opened.status,
                 handOverMs: Date.now() - started, stderr: opened.stderr});
}

main().then(() => process.exit(0), (e) => report({kind: 'browser-done', error: String(e)}).finally(() => process.exit(1)));
