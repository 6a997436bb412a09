// The browser suite's harness: starts the bridge (the embedded frontend on a loopback port), drives Debian's
// Chromium headless through playwright-core, and installs the page's test transport, which carries the page
// script's calls to the bridge and the bridge's events (deep links, window moves) to the page.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

import { PAGES } from "./pages.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../assets/package.json"));
const { chromium } = require("playwright-core");

export const BRIDGE = process.env.ZELTO_BRIDGE;
export const OUT_DIR = process.env.ZELTO_BROWSER_OUT ?? tmpdir();
const CHROMIUM = process.env.ZELTO_CHROMIUM ?? "/usr/bin/chromium";

// Options: `real` sends the calls to the application's dispatcher with a model on a fresh data root
// (`dataRoot` in the result); `catalog` starts the catalog test server (`catalogHost` in the result);
// `env` adds variables to the bridge's environment (the S3 endpoint and keys).
export async function startBridge({ real = false, catalog = false, env = {} } = {}) {
  if (!BRIDGE) throw new Error("ZELTO_BRIDGE names no bridge executable");
  const work = mkdtempSync(join(tmpdir(), "zelto-browser-"));
  const pages = join(work, "pages");
  mkdirSync(pages);
  for (const [name, html] of Object.entries(PAGES)) writeFileSync(join(pages, name), html);
  const home = join(work, "home");
  const dataRoot = join(work, "data");
  mkdirSync(home);
  const argv = ["--pages", pages, "--home", home];
  if (real) argv.push("--real", dataRoot);
  if (catalog) argv.push("--catalog");
  const child = spawn(BRIDGE, argv, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  const said = {};
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const m = /^(\w+) (.*)$/.exec(line);
      if (!m) return reject(new Error(`bridge said: ${line}`));
      said[m[1]] = m[2];
      if (m[1] === "listening") resolve(Number(m[2]));
    });
    child.once("exit", (code) => reject(new Error(`bridge exited with ${code}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  const post = async (path, body = {}) => {
    const res = await fetch(origin + path, { method: "POST", body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.json();
  };
  const get = async (path) => (await fetch(origin + path)).json();
  return {
    origin,
    home,
    dataRoot,
    catalogHost: said.catalog,
    url: (path) => origin + path,
    post,
    get,
    calls: () => get("/__bridge/calls"),
    state: () => get("/__bridge/state"),
    reset: () => post("/__bridge/reset"),
    script: (cmd, answer) => post("/__bridge/script", { cmd, ...answer }),
    hold: () => post("/__bridge/hold"),
    release: () => post("/__bridge/release"),
    picker: (answer) => post("/__bridge/picker", answer === undefined ? {} : { answer }),
    event: (name, payload) => post("/__bridge/event", { name, payload }),
    opened: () => get("/__bridge/opened"),
    async close() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// Runs before any script of every document the test opens: the test transport and the event stream.
function transportScript() {
  window.__zeltodeskTestTransport = {
    async call(cmd, args) {
      const res = await fetch("/__bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zeltodesk-Page": window.location.href },
        body: JSON.stringify({ cmd, args }),
      });
      const reply = await res.json();
      if (reply.ok) return reply.value;
      throw reply.error;
    },
  };
  // The page script's own signal that the body is in, styled and wired.
  window.addEventListener("page-is-ready", () => (window.__zeltodeskPageReady = true));
  const source = new EventSource("/__bridge/events");
  source.onopen = () => (window.__bridgeEventsOpen = true);
  source.onmessage = (message) => {
    const event = JSON.parse(message.data);
    // The shell's window move (a command's `navigate`) lands after the command's answer, as a web view's
    // load of a new URL does.
    if (event.name === "navigate") window.setTimeout(() => window.location.assign(event.payload), 100);
    else window.__zeltodeskEvent?.(event.name, event.payload);
  };
}

// A time limit scaled by ZELTO_TEST_TIMEOUT_SCALE (a positive number, default 1), as the C++ tests' peer start-ups
// are, so that a loaded machine can give the browser, the bridge and their peers longer.
export function scaled(ms) {
  const factor = Number(process.env.ZELTO_TEST_TIMEOUT_SCALE);
  return Number.isFinite(factor) && factor > 0 ? ms * factor : ms;
}

export async function startBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"], timeout: scaled(30000) });
}

// A fresh page at 1280x900 with the transport installed; errors the page raises are collected.
export async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  // Playwright's own limit on every wait, move and action.
  context.setDefaultTimeout(scaled(30000));
  await context.addInitScript(transportScript);
  const page = await context.newPage();
  page.pageErrors = [];
  page.on("pageerror", (e) => page.pageErrors.push(e.message));
  page.requests = [];
  page.on("request", (r) => page.requests.push(r.url()));
  return page;
}

// Opens a page shell and waits until its body has been rendered and wired ("page-is-ready").
export async function gotoPage(page, url) {
  await page.goto(url);
  await waitReady(page);
}

// A body in place is not yet the page: its sheets load after it, and the page tells when they are in.
export async function waitReady(page) {
  await page.waitForFunction(() => window.__zeltodeskPageReady === true);
}

// Counts "page-is-ready" events of each document the page loads.
export async function countReadyEvents(page) {
  await page.addInitScript(() => {
    window.__readyCount = 0;
    window.addEventListener("page-is-ready", () => window.__readyCount++);
  });
}

// A screenshot of a page at rest, for people to look at: the pointer off every button, the images, fonts and
// style-sheet backgrounds arrived (network idle), and every transition that ends (a hover fading out) over.
export async function settledScreenshot(page, path) {
  await page.mouse.move(640, 890);
  await page.waitForLoadState("networkidle");
  await page.waitForFunction(() => [...document.images].every((img) => img.complete) && document.fonts.status === "loaded");
  await animationsOver(page);
  await page.screenshot({ path });
}

// Waits until every animation that ends is over: the body's entrance (scaled and moved while it runs, and it
// may start only with the page's first frame, as late as "page-is-ready"), a hover fading out.
export async function animationsOver(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

// `timeout` is scaled (see `scaled`).
export async function waitFor(check, { timeout = 5000, interval = 25, what = "condition" } = {}) {
  const end = Date.now() + scaled(timeout);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// The calls the bridge received since the last reset, without the page loads.
export async function commandCalls(bridge) {
  return (await bridge.calls()).filter((c) => c.cmd !== "load_page");
}

// The URL that a route relative to a page resolves to, by the URL Standard (Node's own parser).
export const resolveRoute = (route, base) => new URL(route, base).href;

// The colours that the renderer painted in one row of the viewport, read from a screenshot (decoded by the
// browser's own image decoder in a blank page of the same context): [[r, g, b], ...], one per pixel.
export async function paintedRow(page, y) {
  const png = await page.screenshot({ clip: { x: 0, y, width: page.viewportSize().width, height: 1 } });
  const reader = await page.context().newPage();
  const row = await reader.evaluate(async (b64) => {
    const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, image.width, 1).data;
    const out = [];
    for (let i = 0; i < data.length; i += 4) out.push([data[i], data[i + 1], data[i + 2]]);
    return out;
  }, png.toString("base64"));
  await reader.close();
  return row;
}

// Whether two colours are within `tolerance` in every channel.
export const near = (a, b, tolerance = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
