// The client executable starts in a real window: window "main" shows the embedded start page, which
// asks for the web address and replaces itself with the web application of the (loopback) web origin.
//   node client_start.js CLIENT_EXECUTABLE
// Run under xvfb-run and dbus-run-session; the client gets a temporary HOME and is stopped at the end.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");

const client = process.argv[2];
const home = fs.mkdtempSync(path.join(os.tmpdir(), "zvk-client-start-"));
let child = null;

function finish(code, message) {
  if (message) process.stderr.write(`client_start: ${message}\n`);
  // A termination signal is a quit: the client's crash supervisor takes it for a clean exit and ends.
  if (child && child.exitCode === null) child.kill("SIGTERM");
  // The client's web processes may still write their caches for a moment.
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  process.exit(code);
}
const deadline = setTimeout(() => finish(1, "the web application was not requested within 60 s"), 60000);

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><meta charset=utf-8><title>web app</title><p>web app</p>");
  if (req.url === "/trade") {
    clearTimeout(deadline);
    finish(0);
  }
});
server.listen(0, "127.0.0.1", () => {
  const origin = `http://127.0.0.1:${server.address().port}`;
  child = spawn(client, [], {
    stdio: ["ignore", "inherit", "inherit"],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      ZVK_DESKTOP_WEB_URL: origin,
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      NO_AT_BRIDGE: "1",
    },
  });
  child.on("exit", (code, signal) => finish(1, `the client ended early (${code ?? signal})`));
});
