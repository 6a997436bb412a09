// The installed-package page's file selection: the install button and the select-all box follow the
// checked entries; a download that succeeds renders the package's page anew with its notice, one that fails
// leaves the page as it was.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { startBridge, startBrowser, openPage, gotoPage, waitReady, waitFor, commandCalls } from "./harness.mjs";
import { TEAM_URI } from "./pages.mjs";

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

const PACKAGE = "/pages/installed-package.html#namespace=team/data";
const state = (page) =>
  page.evaluate(() => {
    const install = document.querySelector(".js-entries-install");
    const all = document.querySelector(".js-entries-select-all");
    return {
      installPrimary: install.classList.contains("primary"),
      installDisabled: install.hasAttribute("disabled"),
      commitPrimary: document.querySelector(".zel-actionbar button").classList.contains("primary"),
      selectAllEnabled: !all.disabled,
      selectAllChecked: all.checked,
      checked: [...document.querySelectorAll(".js-entries-checkbox")].map((c) => c.checked),
    };
  });

test("on load the selection settles the primary button; select-all follows the enabled entries", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(PACKAGE));
  // Disabled entries are checked as rendered and never counted or changed.
  assert.deepEqual(await state(page), {
    installPrimary: false,
    installDisabled: true,
    commitPrimary: true,
    selectAllEnabled: true,
    selectAllChecked: false,
    checked: [false, true, true, true, false],
  });
  const remote = page.locator(".zel-entry.remote .js-entries-checkbox");
  await remote.nth(0).check();
  assert.deepEqual(await state(page), {
    installPrimary: true,
    installDisabled: false,
    commitPrimary: false,
    selectAllEnabled: true,
    selectAllChecked: false,
    checked: [true, true, true, true, false],
  });
  await remote.nth(1).check();
  assert.equal((await state(page)).selectAllChecked, true);
  await remote.nth(0).uncheck();
  assert.equal((await state(page)).selectAllChecked, false);

  await page.locator(".js-entries-select-all").check();
  assert.deepEqual((await state(page)).checked, [true, true, true, true, true]);
  await page.locator(".js-entries-select-all").uncheck();
  const after_ = await state(page);
  assert.deepEqual(after_.checked, [false, true, true, true, false]);
  assert.equal(after_.installDisabled, true);
  assert.equal(after_.commitPrimary, true);
  await page.context().close();
});

test("a page without remote files wires no selection and keeps the rendered primary button", async () => {
  const page = await openPage(browser);
  await bridge.script("load_page", { page: "installed-package-uptodate.html" });
  await gotoPage(page, bridge.url(PACKAGE));
  assert.equal(await page.locator(".js-entries-install").count(), 0);
  assert.equal(await page.locator(".zel-actionbar button.primary").count(), 1);
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

const loads = async () => (await bridge.calls()).filter((c) => c.cmd === "load_page").length;
const INSTALLED = `<div class="js-success success">Paths installed successfully, [&#34;a.csv&#34;]</div>`;
const rowOf = (page, path) => page.locator(".zel-entry", { has: page.getByTitle(path, { exact: true }) }).locator(".text-secondary");

// After a download the page is loaded anew from its shell; the old document's ready flag says nothing of it.
async function waitRenderedAnew(page, loadsBefore, what) {
  await waitFor(async () => (await loads()) > loadsBefore, { what: `${what}: the page loaded anew` });
  await waitReady(page);
}

test("a download renders the package's page anew, also from its own address, and its notice stays its usual time", async () => {
  const cases = [
    { name: "from another package's address", start: "/pages/installed-package.html#namespace=other/pkg", fixture: "installed-package.html" },
    // The route of the download, fragment included: a plain move there would load nothing.
    { name: "from the package's own address", start: PACKAGE, fixture: "installed-package.html" },
    // Without "@" the URI names no package page: the page shown is rendered anew.
    { name: "a URI without '@'", start: PACKAGE, fixture: "installed-package-no-at.html" },
  ];
  for (const c of cases) {
    const page = await openPage(browser);
    await bridge.reset();
    await bridge.script("load_page", { page: c.fixture });
    await bridge.script("load_page", { page: "installed-package-downloaded.html" });
    const start = bridge.url(c.start);
    await page.clock.install();
    await gotoPage(page, start);
    await bridge.script("package_install_paths", { answer: INSTALLED });
    await page.locator(".zel-entry.remote .js-entries-checkbox").first().check();
    // The notice's time runs only as the test moves the page's clock on.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.locator(".js-entries-install").click();
    await waitRenderedAnew(page, 1, c.name);
    assert.equal(page.url(), c.fixture === "installed-package-no-at.html" ? start : bridge.url(PACKAGE), c.name);
    assert.equal(await loads(), 2, c.name);
    assert.deepEqual((await commandCalls(bridge)).map((call) => call.args.paths), [["a.csv"]], c.name);
    assert.equal(await rowOf(page, "a.csv").textContent(), "Downloaded, 1.54 kB", c.name);
    assert.equal(await page.locator(".js-entries-install").count(), 0, c.name);
    assert.equal(await page.locator("#notify .js-success").textContent(), `Paths installed successfully, ["a.csv"]`, c.name);
    assert.equal(await page.locator("#notify .js-success").isVisible(), true, c.name);
    await page.clock.runFor(2999);
    assert.equal(await page.locator("#notify .js-success").count(), 1, c.name);
    await page.clock.runFor(1);
    assert.equal(await page.locator("#notify").innerHTML(), "", c.name);
    assert.deepEqual(page.pageErrors, [], c.name);
    await page.context().close();
  }
});

test("a failed download leaves the page as it was, with its error notice", async () => {
  const answers = [
    { answer: `<div class="error">Failed to install paths. Uri: x, paths: [&#34;a.csv&#34;], Error: gone</div>`, text: "Failed to install paths." },
    { reject: "Failed to install: gone", text: "Failed to install: gone" },
  ];
  for (const start of [bridge.url("/pages/installed-package.html#namespace=other/pkg"), bridge.url(PACKAGE)]) {
    for (const { text, ...answer } of answers) {
      const what = `${start} ${text}`;
      const page = await openPage(browser);
      await bridge.reset();
      await gotoPage(page, start);
      await page.evaluate(() => (window.__sameDocument = true));
      await bridge.script("package_install_paths", answer);
      await page.locator(".zel-entry.remote .js-entries-checkbox").nth(1).check();
      await page.locator(".js-entries-install").click();
      await page.locator("#notify .error", { hasText: text }).waitFor();
      assert.equal(page.url(), start, what);
      assert.equal(await page.evaluate(() => window.__sameDocument), true, what);
      assert.equal(await loads(), 1, what);
      assert.deepEqual(await commandCalls(bridge), [{ cmd: "package_install_paths", args: { paths: [`odd &'"<> name.txt`], uri: TEAM_URI } }], what);
      assert.deepEqual(await state(page), {
        installPrimary: true,
        installDisabled: false,
        commitPrimary: false,
        selectAllEnabled: true,
        selectAllChecked: false,
        checked: [false, true, true, true, true],
      }, what);
      assert.equal(await page.locator("#layout").getAttribute("disabled"), null, what);
      await page.context().close();
    }
  }
});

test("the UI is locked while the install is held", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(PACKAGE));
  await page.locator(".zel-entry.remote .js-entries-checkbox").first().check();
  // A failure, so that the lock is seen lifted on the same page rather than on a new one.
  await bridge.script("package_install_paths", { answer: `<div class="error">Failed to install paths</div>` });
  await bridge.hold();
  await page.locator(".js-entries-install").click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held install" });
  assert.equal(await page.locator("#layout").getAttribute("disabled"), "disabled");
  await bridge.release();
  await page.waitForFunction(() => !document.getElementById("layout").hasAttribute("disabled"));
  await page.context().close();
});
