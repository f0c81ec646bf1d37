function fail(message) {
  document.body.innerHTML = "";
  const main = document.createElement("main");
  main.textContent = message;
  document.body.appendChild(main);
}

async function resolveInvoke() {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline) {
    const invoke = window.__ZVK_SHELL__?.invoke;
    if (typeof invoke === "function") {
      return invoke;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("Desktop bridge is unavailable.");
}

try {
  const invoke = await resolveInvoke();
  const info = await invoke("desktop_bootstrap");
  if (!info || !info.webUrl) {
    fail("Desktop app URL is not configured.");
  } else {
    window.location.replace(info.webUrl);
  }
} catch (error) {
  fail(error instanceof Error ? error.message : "Unable to open ZVK Quorvel.");
}
