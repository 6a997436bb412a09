// What the shell gives the page: deep-link events, the embedded files as the program serves them, the
// behavioural style rules, and a screenshot of every page at the window's size for people to look at.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { startBridge, startBrowser, openPage, gotoPage, waitReady, waitFor, resolveRoute, settledScreenshot, animationsOver, OUT_DIR } from "./harness.mjs";

let bridge, browser;
before(async () => {
  bridge = await startBridge();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await bridge?.close();
});
beforeEach(() => bridge.reset());

const LINK = "zelto+s3://bucket#package=team/data@abc123&path=dir/a b.csv";
const ENCODED = "zelto%2Bs3%3A%2F%2Fbucket%23package%3Dteam%2Fdata%40abc123%26path%3Ddir%2Fa%20b.csv";

async function eventsOpen(page) {
  await page.waitForFunction(() => window.__bridgeEventsOpen === true);
}

test("a deep link moves to its remote-package route; another scheme and the route already shown do nothing", async () => {
  const page = await openPage(browser);
  const start = bridge.url("/pages/installed-packages-list.html");
  await gotoPage(page, start);
  await eventsOpen(page);
  const loads = async () => (await bridge.calls()).filter((c) => c.cmd === "load_page").length;

  await bridge.event("open-url", ["https://catalog.example/b/bucket"]);
  await bridge.event("open-url", ["s3://bucket/key"]);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(page.url(), start);

  await bridge.event("open-url", [LINK, "zelto+s3://other#package=x/y"]);
  const target = resolveRoute(`remote-package.html#uri=${ENCODED}`, start);
  await page.waitForURL(target);
  await waitReady(page);
  assert.equal(page.url(), target);
  await eventsOpen(page);
  const before_ = await loads();
  await bridge.event("open-url", [LINK]);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(page.url(), target);
  assert.equal(await loads(), before_);
  const [, load] = (await bridge.calls()).filter((c) => c.cmd === "load_page");
  assert.deepEqual(load.args, { location: target });
  await page.context().close();
});

test("the embedded files are served by key, with the fallbacks, content types and the origin echoed, as they are", async () => {
  const shell = await (await fetch(bridge.url("/pages/commit.html"))).text();
  const index = await (await fetch(bridge.url("/index.html"))).text();
  const CASES = [
    ["/pages/commit.html", shell, "text/html"],
    ["/pages/commit", shell, "text/html"],
    ["/pages/commit/", shell, "text/html"],
    ["/pages/commit.html?x=1", shell, "text/html"],
    ["/pages/%63ommit.html", shell, "text/html"],
    ["/pages/no-such-page.html", index, "text/html"],
    ["/assets/css/external/files/roboto-math-400-normal.woff2", index, "text/html"],
    ["/", index, "text/html"],
    ["/dist/main.js", null, "text/javascript"],
    ["/assets/img/icons/home.svg", null, "image/svg+xml"],
    ["/assets/img/zelto.png", null, "image/png"],
    ["/assets/css/styles.css", null, "text/css"],
    ["/assets/css/external/files/roboto-latin-400-normal.woff2", null, "application/font-woff"],
    ["/assets/css/external/files/roboto-greek-ext-700-italic.woff", null, "application/font-woff"],
  ];
  for (const [path, body, type] of CASES) {
    // The program's scheme hands the view each file as it is; so does the bridge, to a browser that accepts
    // compressed bodies too.
    const res = await fetch(bridge.url(path), { headers: { Origin: "zelto-app://localhost", "Accept-Encoding": "gzip, deflate, br" } });
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get("content-encoding"), null, path);
    assert.equal(res.headers.get("content-type"), type, path);
    assert.equal(res.headers.get("access-control-allow-origin"), "zelto-app://localhost", path);
    if (body !== null) assert.equal(await res.text(), body, path);
  }
  const bundle = await (await fetch(bridge.url("/dist/main.js"))).text();
  assert.match(bundle.trimEnd().split("\n").at(-1), /^\/\/# sourceMappingURL=main\.js\.map$/);
});

test("the table holds the shells, the script, the 27 sheets, the 84 font files and the images", async () => {
  const keys = new Set(await bridge.get("/__bridge/keys"));
  const want = ["/index.html", "/dist/main.js", "/dist/main.js.map", "/assets/js/main.ts", "/assets/img/zelto.png", "/assets/img/how-to-deep-link.png", "/assets/img/icon-32.png"];
  for (const p of ["commit", "installed-package", "installed-packages-list", "login", "merge", "remote-package", "setup"]) want.push(`/pages/${p}.html`);
  const sheets = ["styles", "theme", "spinner", "layout", "components/button", "external/400", "external/500", "external/700"];
  for (const p of ["commit", "error", "installed-package", "installed-packages-list", "login", "merge", "setup"]) sheets.push(`pages/${p}`);
  for (const v of ["actionbar", "appbar", "breadcrumbs", "entries-toolbar", "entry", "installed-package-item", "layout", "logo", "notify", "progress", "status", "toolbar"]) sheets.push(`views/${v}`);
  assert.equal(sheets.length, 27);
  want.push(...sheets.map((s) => `/assets/css/${s}.css`));
  for (const s of ["cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext", "vietnamese"])
    for (const w of [400, 500, 700]) for (const st of ["normal", "italic"]) for (const f of ["woff", "woff2"]) want.push(`/assets/css/external/files/roboto-${s}-${w}-${st}.${f}`);
  const icons = "account_circle arrow_forward back block broken_image chevron_right cloud_download cloud_upload commit done folder_open home link link_off merge more_vert open_in_browser open_in_new refresh".split(" ");
  want.push(...icons.map((i) => `/assets/img/icons/${i}.svg`));
  for (const key of want) assert.ok(keys.has(key), key);
  assert.equal([...keys].filter((k) => k.startsWith("/assets/css/")).length, 27 + 84);
  assert.equal([...keys].filter((k) => k.startsWith("/assets/img/icons/")).length, 19);
  // The script, its source, and the JSON editor's module that only the commit page loads, with their maps.
  for (const key of ["/dist/json_editor.js", "/dist/json_editor.js.map", "/assets/js/json_editor.ts"]) assert.ok(keys.has(key), key);
  const scripts = [...keys].filter((k) => k.startsWith("/assets/js/") || k.startsWith("/dist/"));
  assert.equal(scripts.filter((k) => k.endsWith(".js")).length * 2 + 2, scripts.length, scripts.join(" "));
});

test("the style rules that carry behaviour", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/installed-package.html#namespace=team/data"));
  const style = (sel, prop) => page.locator(sel).first().evaluate((e, p) => getComputedStyle(e)[p], prop);
  // The page has its fonts and theme from the entry sheet.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--z-ui-palette-primary").trim()), "#2d306d");
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('16px "Roboto"')));
  // An empty notification area is not displayed.
  assert.equal(await style("#notify", "display"), "none");
  // The entries toolbar sticks 244px from the top under a status block.
  assert.equal(await style(".zel-entries-toolbar.with-status", "top"), "244px");
  assert.equal(await style(".zel-entries-toolbar", "position"), "sticky");
  // The UI lock and the progress bar are checked on the real pages (real_look.test.mjs).
  // A notice makes the box appear.
  await page.evaluate(() => (document.getElementById("notify").innerHTML = '<div class="error">x</div>'));
  assert.equal(await style("#notify", "display"), "block");
  assert.equal(await style("#notify .error", "color"), "rgb(239, 83, 80)");
  // A disabled primary button keeps white text on the primary colour and does not change on hover.
  await page.locator("#notify").click();
  const install = page.locator(".js-entries-install");
  await page.locator(".zel-entry.remote .js-entries-checkbox").first().check();
  await install.evaluate((e) => e.setAttribute("disabled", "disabled"));
  await animationsOver(page); // past the colour transition
  const before_ = await install.evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color, getComputedStyle(e).boxShadow]);
  await install.hover({ force: true });
  // A transition that the hover started would still run after this, or have moved the colours.
  await page.waitForTimeout(300);
  await animationsOver(page);
  const after_ = await install.evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color, getComputedStyle(e).boxShadow]);
  assert.deepEqual(after_, before_);
  assert.deepEqual(before_.slice(0, 2), ["rgb(45, 48, 109)", "rgb(255, 255, 255)"]);
  await page.context().close();
});

// A screenshot of each page at 1280x900, for people to look at.
const SHOTS = [
  ["installed-packages-list", "/pages/installed-packages-list.html"],
  ["installed-packages-list-empty", "/pages/installed-packages-list.html", "installed-packages-list-empty.html"],
  ["installed-package", "/pages/installed-package.html#namespace=team/data"],
  ["commit", "/pages/commit.html#namespace=team/data"],
  ["merge", "/pages/merge.html#namespace=team/data"],
  ["login", "/pages/login.html"],
  ["setup", "/pages/setup.html"],
  ["error", "/pages/installed-package.html#namespace=gone/pkg", "error.html"],
  ["remote-package", `/pages/remote-package.html#uri=${ENCODED}`],
];
test("a screenshot of every page at 1280x900", async () => {
  const dir = join(OUT_DIR);
  mkdirSync(dir, { recursive: true });
  for (const [name, path, fixture] of SHOTS) {
    const page = await openPage(browser);
    if (fixture) await bridge.script("load_page", { page: fixture });
    await gotoPage(page, bridge.url(path));
    if (name === "commit") await page.locator(".jse-main").waitFor();
    await settledScreenshot(page, join(dir, `${name}.png`));
    assert.deepEqual(page.viewportSize(), { width: 1280, height: 900 });
    await page.context().close();
  }
  // The spinner of a shell waiting for its page, and a notice over a page.
  const page = await openPage(browser);
  await bridge.hold();
  await page.goto(bridge.url("/pages/setup.html"));
  await waitFor(async () => (await bridge.state()).holding, { what: "the held load" });
  await page.screenshot({ path: join(dir, "spinner.png") });
  await bridge.release();
  await waitReady(page);
  await bridge.hold();
  await page.locator(".js-setup").click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held setup" });
  await page.screenshot({ path: join(dir, "locked.png") });
  await bridge.release();
  await page.context().close();
});

test("a deep link for the route already shown does nothing, however the shell has encoded that route", async () => {
  const page = await openPage(browser);
  // The shell writes every byte but letters, digits and "-._~" as an escape; the page script keeps "()!*'".
  const link = "zelto+s3://bucket#package=team/data@abc123&path=it's (1)!*.csv";
  const shellEncoded = [...new TextEncoder().encode(link)]
    .map((b) => (/[A-Za-z0-9._~-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0")))
    .join("");
  const shown = bridge.url(`/pages/remote-package.html#uri=${shellEncoded}`);
  await gotoPage(page, shown);
  await waitReady(page);
  await eventsOpen(page);
  const loads = async () => (await bridge.calls()).filter((c) => c.cmd === "load_page").length;
  const before_ = await loads();
  await bridge.event("open-url", [link]);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(page.url(), shown);
  assert.equal(await loads(), before_);
  await page.context().close();
});
