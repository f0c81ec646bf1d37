// The engine side of the engine line benchmark: answers "host.identity" requests at once and reads every
// other line without an answer. The same script serves the bare baseline and the client's engine host.
import readline from "node:readline";

const identity = { deviceId: "bench-device", sessionId: "bench-session" };
const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (text) => {
  if (!text.includes('"request"')) return;
  const message = JSON.parse(text);
  if (message.type === "request") {
    process.stdout.write(JSON.stringify({ type: "reply", id: message.id, ok: true, result: identity }) + "\n");
  }
});
lines.on("close", () => process.exit(0));
