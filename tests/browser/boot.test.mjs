// Boot: the start file moves to the packages list, the first answer replaces the spinner, and every body
// replacement fires "page-is-ready" once, when its sheets are in (until then the body is out of sight); a
// rejected page load shows its text where the spinner was.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { startBridge, startBrowser, openPage, waitReady, countReadyEvents, waitFor } from "./harness.mjs";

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

test("the start file moves to the packages list, whose body replaces the spinner", async () => {
  const page = await openPage(browser);
  await countReadyEvents(page);
  await page.goto(bridge.url("/"));
  await waitReady(page);
  assert.equal(page.url(), bridge.url("/pages/installed-packages-list.html"));
  assert.equal(await page.locator(".z-spinner").count(), 0);
  assert.equal(await page.locator(".zel-installed-package-item").count(), 4);
  assert.equal(await page.evaluate(() => window.__readyCount), 1);
  const loads = (await bridge.calls()).filter((c) => c.cmd === "load_page");
  assert.deepEqual(loads, [{ cmd: "load_page", args: { location: bridge.url("/pages/installed-packages-list.html") } }]);
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test("the shell shows the spinner until load_page answers, with the location fragment included", async () => {
  const page = await openPage(browser);
  await bridge.hold();
  await page.goto(bridge.url("/pages/installed-package.html#namespace=team/data"));
  await waitFor(async () => (await bridge.state()).holding, { what: "the held page load" });
  assert.equal(await page.locator("body > .z-spinner > div").count(), 4);
  assert.equal(await page.locator("#layout").count(), 0);
  await bridge.release();
  await waitReady(page);
  assert.equal(await page.locator(".z-spinner").count(), 0);
  const [load] = await bridge.calls();
  assert.deepEqual(load.args, { location: bridge.url("/pages/installed-package.html#namespace=team/data") });
  await page.context().close();
});

// The page's sheets are imported by its style elements, so they load only once the body is in: one of them is
// held back, then served or failed.
for (const [outcome, finish] of [
  ["served", (route) => route.continue()],
  ["failed", (route) => route.abort()],
]) {
  test(`a body is kept out of sight and page-is-ready waits while a sheet of it loads (${outcome})`, async () => {
    const page = await openPage(browser);
    await countReadyEvents(page);
    await page.addInitScript(() =>
      window.addEventListener("page-is-ready", () => {
        window.__atReady = getComputedStyle(document.querySelector(".zel-page-installed-packages-list")).paddingTop;
      }),
    );
    let held;
    const arrived = new Promise((resolve) => (held = resolve));
    await page.route("**/assets/css/pages/installed-packages-list.css", (route) => held(route));
    // The held sheet holds the document's load event back when it is asked for before that event.
    await page.goto(bridge.url("/pages/installed-packages-list.html"), { waitUntil: "commit" });
    const route = await arrived;
    await page.locator("#layout").waitFor({ state: "attached" });
    assert.equal(await page.locator(".z-spinner").count(), 0);
    assert.equal(await page.locator("#layout").isVisible(), false);
    assert.equal(await page.locator(".zel-appbar .js-refresh").isVisible(), false);
    assert.equal(await page.evaluate(() => window.__readyCount), 0);
    // The top band stays while the body waits.
    assert.equal(await page.evaluate(() => getComputedStyle(document.body, "::before").visibility), "visible");
    await finish(route);
    await waitReady(page);
    assert.equal(await page.locator("#layout").isVisible(), true);
    assert.equal(await page.locator(".zel-appbar .js-refresh").isVisible(), true);
    assert.equal(await page.evaluate(() => window.__readyCount), 1);
    // Ready with the held sheet's rules in force, or without them when it failed.
    assert.equal(await page.evaluate(() => window.__atReady), outcome === "served" ? "24px" : "0px");
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
}

test("a rejected page load shows its text as text in place of the spinner", async () => {
  const page = await openPage(browser);
  await bridge.script("load_page", { reject: "Failed rendering template: <b>broken</b>" });
  await page.goto(bridge.url("/pages/merge.html#namespace=team/data"));
  const failure = page.locator("body > .z-load-failed");
  await failure.waitFor();
  assert.equal(await failure.textContent(), "Failed rendering template: <b>broken</b>");
  assert.equal(await page.locator("b").count(), 0);
  assert.equal(await page.locator(".z-spinner").count(), 0);
  await page.context().close();
});

test("index.html holds one inline script and no stylesheet; the shells are identical", async () => {
  const index = await (await fetch(bridge.url("/index.html"))).text();
  assert.match(index, /<script>/);
  assert.doesNotMatch(index, /<link|src=/);
  const names = ["commit", "installed-package", "installed-packages-list", "login", "merge", "remote-package", "setup"];
  const shells = await Promise.all(names.map(async (n) => (await fetch(bridge.url(`/pages/${n}.html`))).text()));
  for (const shell of shells) assert.equal(shell, shells[0]);
  const page = await openPage(browser);
  await page.route("**/dist/main.js", (route) => route.abort());
  await page.goto(bridge.url("/pages/setup.html"));
  // Without the script the shell is the spinner alone, with the entry sheet and the module script.
  assert.equal(await page.locator('head link[rel="stylesheet"][href="../assets/css/styles.css"]').count(), 1);
  assert.equal(await page.locator('head script[type="module"][src="../dist/main.js"]').count(), 1);
  assert.equal(await page.locator('head meta[name="viewport"]').getAttribute("content"), "width=device-width, initial-scale=1.0");
  assert.equal(await page.locator("body > *").count(), 1);
  await page.context().close();
});
