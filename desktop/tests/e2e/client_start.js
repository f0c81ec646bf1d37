// The client executable starts in a real window: window "main" shows the embedded start page, which
// asks for the web address and replaces itself with the web application of the (loopback) web origin.
//   node client_start.js CLIENT_EXECUTABLE
// Run under the display wrapper and the subreaper; the client gets a temporary home (its XDG folders and
// runtime folder) and is stopped at the end.
"use strict";
const http = require("http");

const { endProcessesOf, processesOf, startClient, tempHome, until, using } = require("./harness");

const clientPath = process.argv[2];
const scope = using();
const home = tempHome(scope);
let client = null;
let finishing = false;

async function finish(code, message) {
  if (finishing) return;
  finishing = true;
  clearTimeout(deadline);
  server.close();
  if (message) process.stderr.write(`client_start: ${message}\n`);
  // A termination signal is a quit: the client ends, and its crash supervisor takes that for a clean exit
  // and ends too. Until they (and the web processes) have, they may still write in the home.
  if (client && client.child.exitCode === null && client.child.signalCode === null) client.child.kill("SIGTERM");
  try {
    await until(() => processesOf(home).length === 0, 20000, "the client and its crash supervisor end after SIGTERM");
  } catch (e) {
    process.stderr.write(`client_start: ${e.message}: ${JSON.stringify(processesOf(home))}\n`);
    code = 1;
    await endProcessesOf(home).catch(() => {});
  }
  if (code !== 0 && client) process.stderr.write(`client output:\n${client.output.stdout}${client.output.stderr}\n`);
  await scope.release();
  process.exit(code);
}
const deadline = setTimeout(() => finish(1, "the web application was not requested within 60 s"), 60000);

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><meta charset=utf-8><title>web app</title><p>web app</p>");
  if (req.url === "/trade") finish(0);
});
server.listen(0, "127.0.0.1", () => {
  const origin = `http://127.0.0.1:${server.address().port}`;
  client = startClient(scope, { home, webUrl: origin, clientPath });
  client.ended.then(
    (end) => finish(1, `the client ended early (${end.code ?? end.signal})`),
    (error) => finish(1, `the client did not start: ${error.message}`),
  );
});
