// Click hooks: each hook calls its command with exactly the arguments its data attributes hold, and moves,
// renders again or only notifies by its style, the success notice shown on the page that follows; failing
// answers and rejected calls of each style; the success notice's timer, and the success that stays until it is
// clicked away; the UI lock while a call is held; a namespace with every escaped character.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { startBridge, startBrowser, openPage, gotoPage, waitReady, waitFor, commandCalls, resolveRoute } from "./harness.mjs";
import { ODD_NAMESPACE, TEAM } from "./pages.mjs";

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

const ERROR = `<div class="error">Failed to push package: no commits</div>`;
const SUCCESS = `<div class="js-success success">Package pushed successfully</div>`;
const STAYS_TEXT =
  "Package pushed successfully, team/data. Another window changed team/data while the push ran, so data.json keeps that change: press REFRESH, then PULL or MERGE as the page offers.";
const STAYS = `<div class="js-success js-stays success">${STAYS_TEXT}</div>`;
const page_ = (name) => `/pages/${name}`;
const catalog = (ns, tail = "") => `https://catalog.example/b/bucket/packages/${ns}/tree/abc123${tail}`;

// page, hook (nth match), command, arguments, what follows a success: a route, "again" or "stay".
const HOOKS = [
  ["installed-packages-list.html", ".js-open-in-file-browser", 0, "open_in_file_browser", { namespace: "alpha/one" }, "stay"],
  ["installed-packages-list.html", ".js-open-in-web-browser", 1, "open_in_web_browser", { url: catalog("beta/two") }, "stay"],
  ["installed-packages-list.html", ".js-packages-pull", 0, "package_pull", { namespace: "beta/two" }, "again"],
  ["installed-packages-list.html", ".js-packages-push", 0, "package_push", { namespace: "gamma/three" }, "again"],
  ["merge.html#namespace=team/data", ".js-packages-certify-latest", 0, "certify_latest", { namespace: TEAM }, `installed-package.html#namespace=${TEAM}`],
  ["merge.html#namespace=team/data", ".js-packages-reset-local", 0, "reset_local", { namespace: TEAM }, `installed-package.html#namespace=${TEAM}`],
  ["merge.html#namespace=team/data", ".js-packages-uninstall", 0, "package_uninstall", { namespace: TEAM }, "installed-packages-list.html"],
  ["installed-package.html#namespace=team/data", ".zel-entry.modified .js-open-in-default-application", 0, "open_in_default_application", { namespace: TEAM, path: "b.csv" }, "stay"],
  ["installed-package.html#namespace=team/data", ".zel-entry.pristine .js-reveal-in-file-browser", 0, "reveal_in_file_browser", { namespace: TEAM, path: "c/d.parquet" }, "stay"],
  ["installed-package.html#namespace=team/data", ".js-packages-pull", 0, "package_pull", { namespace: TEAM }, "again"],
  ["commit.html#namespace=team/data", ".workflow .js-open-in-web-browser", 0, "open_in_web_browser", { url: "https://catalog.example/b/bucket/tree/.zelto/workflows/config.yml" }, "stay"],
  ["installed-package.html#namespace=gone/pkg", ".js-debug-dot-zelto", 0, "debug_dot_zelto", {}, "stay", "error.html"],
];

async function waitCommand(n = 1) {
  return waitFor(async () => {
    const calls = await commandCalls(bridge);
    return calls.length >= n && calls;
  }, { what: `${n} command call(s)` });
}

const loadsOf = async () => (await bridge.calls()).filter((c) => c.cmd === "load_page").length;

for (const [pageName, selector, nth, command, args, after_, fixture] of HOOKS) {
  test(`${selector} on ${pageName.split("#")[0]} calls ${command} and then ${after_ === "stay" ? "only notifies" : after_ === "again" ? "renders the page again" : `moves to ${after_}`}`, async () => {
    const page = await openPage(browser);
    const start = bridge.url(page_(pageName));
    if (fixture) await bridge.script("load_page", { page: fixture });
    await page.clock.install();
    await gotoPage(page, start);
    // The page's clock stands still from here, so the success notice cannot run out before it is read.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.evaluate(() => (window.__oldArea = document.getElementById("notify")));
    const hook = page.locator(selector).nth(nth);
    await hook.click();
    const [call] = await waitCommand();
    assert.deepEqual(call, { cmd: command, args });
    if (after_ === "stay") {
      await page.locator("#notify .js-success").waitFor();
      assert.equal(await page.locator("#notify").textContent(), `Done: ${command}`);
      assert.equal(page.url(), start);
      assert.equal(await loadsOf(), 1);
      assert.equal(await hook.getAttribute("disabled"), null);
    } else if (after_ === "again") {
      await waitFor(async () => (await loadsOf()) === 2, { what: "the page rendered again" });
      // The new body's own notification area, with the success in it.
      await page.waitForFunction(() => {
        const area = document.getElementById("notify");
        return area !== window.__oldArea && area?.querySelector(".js-success") !== null;
      });
      assert.equal(await page.locator("#notify").textContent(), `Done: ${command}`);
      assert.equal(page.url(), start);
    } else {
      await page.waitForURL(resolveRoute(after_, start));
      await waitReady(page);
      assert.equal(await page.locator("#notify .js-success").textContent(), `Done: ${command}`);
    }
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
}

// A failure answer leaves every style on its page with the error notice, and nothing is loaded again.
for (const [pageName, selector, command] of [
  ["merge.html#namespace=team/data", ".js-packages-certify-latest", "certify_latest"],
  ["installed-packages-list.html", ".js-packages-push", "package_push"],
  ["installed-packages-list.html", ".js-open-in-file-browser", "open_in_file_browser"],
]) {
  test(`an error answer of ${command} stays on the page with the notice`, async () => {
    const page = await openPage(browser);
    const start = bridge.url(page_(pageName));
    await gotoPage(page, start);
    await bridge.script(command, { answer: ERROR });
    await page.locator(selector).first().click();
    await page.locator("#notify .error").waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(page.url(), start);
    assert.equal(await loadsOf(), 1);
    assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
    assert.equal(await page.locator(selector).first().getAttribute("disabled"), null);
    await page.context().close();
  });
}

// A rejected call never leaves the UI locked, and its text is shown as text.
for (const [pageName, selector, command] of [
  ["merge.html#namespace=team/data", ".js-packages-reset-local", "reset_local"],
  ["installed-packages-list.html", ".js-packages-pull", "package_pull"],
  ["installed-packages-list.html", ".js-open-in-web-browser", "open_in_web_browser"],
  ["setup.html", ".js-setup", "setup"],
]) {
  test(`a rejected ${command} unlocks the UI and shows the rejection as text`, async () => {
    const page = await openPage(browser);
    const start = bridge.url(page_(pageName));
    await gotoPage(page, start);
    const text = `invalid args \`namespace\` for command \`${command}\`: <i>missing</i>`;
    await bridge.script(command, { reject: text });
    await page.locator(selector).first().click();
    await page.locator("#notify .error").waitFor();
    assert.equal(await page.locator("#notify .error").textContent(), text);
    assert.equal(await page.locator("#notify i").count(), 0);
    assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
    assert.equal(await page.locator(selector).first().getAttribute("disabled"), null);
    assert.equal(page.url(), start);
    // The page works on: the next click runs the command again.
    await page.locator(selector).first().click();
    await waitCommand(2);
    await page.context().close();
  });
}

test("while a page command is held the layout is locked, and clicks under the lock call nothing", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  await bridge.hold();
  await page.locator(".js-packages-push").click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held call" });
  assert.equal(await page.locator("#layout").getAttribute("disabled"), "disabled");
  // The lock layer takes the pointer: a click on a button lands on the layer.
  await page.locator(".js-open-in-file-browser").first().click({ force: true });
  await page.mouse.click(640, 300);
  assert.equal(await page.evaluate(() => document.elementFromPoint(640, 300)?.id), "layout");
  const pushButtonBox = await page.locator(".js-packages-push").boundingBox();
  const hit = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x, y)?.closest("button") === null,
    [pushButtonBox.x + 5, pushButtonBox.y + 5],
  );
  assert.ok(hit, "the lock layer lies over the buttons");
  assert.equal((await commandCalls(bridge)).length, 1);
  await bridge.release();
  await waitFor(async () => (await loadsOf()) === 2, { what: "the page rendered again" });
  await page.waitForFunction(() => !document.getElementById("layout")?.hasAttribute("disabled"));
  assert.deepEqual((await commandCalls(bridge)).map((c) => c.cmd), ["package_push"]);
  await page.context().close();
});

test("an inline command disables only its own button and takes no lock", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  await bridge.hold();
  const open = page.locator(".js-open-in-file-browser").first();
  await open.click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held call" });
  assert.equal(await open.getAttribute("disabled"), "disabled");
  assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
  await page.locator(".js-open-in-file-browser").nth(1).click();
  await waitCommand(2);
  await bridge.release();
  await waitFor(async () => (await open.getAttribute("disabled")) === null, { what: "the button enabled again" });
  await page.context().close();
});

test("a success notice is emptied after 3000 ms, and takes a later error notice with it", async () => {
  const page = await openPage(browser);
  await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  await page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
  const notify = page.locator("#notify");
  await bridge.script("open_in_file_browser", { answer: SUCCESS });
  await page.locator(".js-open-in-file-browser").first().click();
  await page.locator("#notify .js-success").waitFor();
  await page.clock.runFor(2999);
  assert.equal(await notify.textContent(), "Package pushed successfully");
  await page.clock.runFor(1);
  assert.equal(await notify.innerHTML(), "");

  await bridge.script("open_in_file_browser", { answer: SUCCESS });
  await bridge.script("open_in_web_browser", { answer: ERROR });
  await page.locator(".js-open-in-file-browser").first().click();
  await page.locator("#notify .js-success").waitFor();
  await page.clock.runFor(1000);
  await page.locator(".js-open-in-web-browser").first().click();
  await page.locator("#notify .error").waitFor();
  await page.clock.runFor(1999);
  assert.equal(await notify.locator(".error").count(), 1);
  await page.clock.runFor(1);
  assert.equal(await notify.innerHTML(), "");

  // An error notice stays until the area is clicked.
  await bridge.script("open_in_web_browser", { answer: ERROR });
  await page.locator(".js-open-in-web-browser").first().click();
  await page.locator("#notify .error").waitFor();
  await page.clock.runFor(10000);
  assert.equal(await notify.locator(".error").count(), 1);
  await notify.click();
  assert.equal(await notify.innerHTML(), "");
  await page.context().close();
});

// The success on the page that follows a command keeps its kind there: a plain one goes after its time, one that
// stays goes only when clicked away. Either is shown once: the document loaded again does not show it anew.
const FOLLOWING = [
  ["installed-packages-list.html", ".js-packages-push", "package_push", undefined],
  ["merge.html#namespace=team/data", ".js-packages-certify-latest", "certify_latest", `installed-package.html#namespace=${TEAM}`],
];
for (const [pageName, selector, command, route] of FOLLOWING) {
  for (const [kind, answer, text] of [["plain", SUCCESS, "Package pushed successfully"], ["staying", STAYS, STAYS_TEXT]]) {
    test(`a ${kind} success of ${command} on the page that follows it`, async () => {
      const page = await openPage(browser);
      const start = bridge.url(page_(pageName));
      await page.clock.install();
      await gotoPage(page, start);
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.evaluate(() => (window.__oldArea = document.getElementById("notify")));
      await bridge.script(command, { answer });
      await page.locator(selector).first().click();
      if (route === undefined) {
        await page.waitForFunction(() => {
          const area = document.getElementById("notify");
          return area !== window.__oldArea && area?.querySelector(".js-success") !== null;
        });
      } else {
        await page.waitForURL(resolveRoute(route, start));
        await waitReady(page);
      }
      const notify = page.locator("#notify");
      assert.equal(await notify.textContent(), text);
      if (kind === "plain") {
        await page.clock.runFor(2999);
        assert.equal(await notify.textContent(), text);
        await page.clock.runFor(1);
        assert.equal(await notify.innerHTML(), "");
      } else {
        await page.clock.runFor(600_000);
        assert.equal(await notify.textContent(), text);
        assert.equal(await notify.locator(".js-stays").isVisible(), true);
        await notify.click();
        assert.equal(await notify.innerHTML(), "");
      }
      const loads = await loadsOf();
      await page.evaluate(() => (window.__zeltodeskPageReady = false));
      await page.locator(".zel-appbar .js-refresh").click();
      await waitFor(async () => (await loadsOf()) > loads, { timeout: 30000, what: "the reload" });
      await waitReady(page);
      assert.equal(await notify.innerHTML(), "");
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
}

test("a success that stays outlives an earlier success's time, and the next answer replaces it", async () => {
  const page = await openPage(browser);
  await page.clock.install();
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  await page.clock.pauseAt(Date.now() + 60_000);
  const notify = page.locator("#notify");
  await bridge.script("open_in_file_browser", { answer: SUCCESS });
  await bridge.script("open_in_web_browser", { answer: STAYS });
  await bridge.script("open_in_file_browser", { answer: ERROR });
  await page.locator(".js-open-in-file-browser").first().click();
  await notify.locator(".js-success").waitFor();
  await page.clock.runFor(1000);
  await page.locator(".js-open-in-web-browser").first().click();
  await notify.locator(".js-stays").waitFor();
  await page.clock.runFor(600_000);
  assert.equal(await notify.textContent(), STAYS_TEXT);
  await page.locator(".js-open-in-file-browser").first().click();
  await notify.locator(".error").waitFor();
  assert.equal(await notify.locator(".js-success").count(), 0);
  await page.context().close();
});

test("a namespace with & ' \" < > is read back from the page and sent exactly", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  const item = page.locator(".zel-installed-package-item").nth(3);
  assert.equal(await item.locator(".item-primary").textContent(), ODD_NAMESPACE);
  await item.locator(".js-open-in-file-browser").click();
  await item.locator(".js-packages-uninstall").click();
  const calls = await waitCommand(2);
  assert.deepEqual(calls, [
    { cmd: "open_in_file_browser", args: { namespace: ODD_NAMESPACE } },
    { cmd: "package_uninstall", args: { namespace: ODD_NAMESPACE } },
  ]);
  await page.context().close();

  // The same namespace on its package page: a page command and a move to a route built from it.
  const pkg = await openPage(browser);
  await bridge.reset();
  await bridge.script("load_page", { page: "installed-package-odd.html" });
  await gotoPage(pkg, bridge.url(page_("merge.html")));
  await pkg.locator(".zel-entry .js-open-in-default-application").click();
  const [open] = await waitCommand();
  assert.deepEqual(open.args, { namespace: ODD_NAMESPACE, path: `odd &'"<> name.txt` });
  await pkg.context().close();
});

test("a hook without its data attribute stops the wiring pass there", async () => {
  const page = await openPage(browser);
  await bridge.script("load_page", { page: "broken-hooks.html" });
  await gotoPage(page, bridge.url(page_("installed-packages-list.html")));
  await waitFor(() => page.pageErrors.length > 0, { what: "the wiring error" });
  assert.match(page.pageErrors[0], /Element is missing data attribute: namespace/);
  const loads = await loadsOf();
  await page.locator(".js-refresh").click();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await loadsOf(), loads, "the refresh button after the broken hook is not wired");
  assert.equal((await commandCalls(bridge)).length, 0);
  await page.context().close();
});

test("the refresh button reloads the document, which asks for the same page again", async () => {
  const page = await openPage(browser);
  const start = bridge.url(page_("merge.html#namespace=team/data"));
  await gotoPage(page, start);
  await page.locator(".zel-appbar .js-refresh").click();
  // A reload fetches the shell and the script again: on a loaded machine that takes seconds.
  await waitFor(async () => (await loadsOf()) === 2, { timeout: 30000, what: "the reload" });
  await waitReady(page);
  const loads = (await bridge.calls()).map((c) => c.args.location);
  assert.deepEqual(loads, [start, start]);
  await page.context().close();
});
