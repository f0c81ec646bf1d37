// A stand-in for the user's default web browser and mail program, registered for http, https and mailto
// in a test's XDG folders:
// it reports the address it was started with to the sample platform and ends.
//   node browser_stand_in.js <report URL> <address>...
'use strict';

const [reportUrl, ...addresses] = process.argv.slice(2);
const body = JSON.stringify({kind: 'browser', url: addresses[0] || null, args: addresses});
fetch(reportUrl, {method: 'POST', headers: {'Content-Type': 'application/json'}, body,
                  signal: AbortSignal.timeout(10000)})
    .then(() => process.exit(0), () => process.exit(1));
