// The installed-package page's file selection: the install button and the select-all box follow the
// checked entries, installing chosen files moves to the package's page whatever the answer.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { startBridge, startBrowser, openPage, gotoPage, waitReady, waitFor, commandCalls, resolveRoute } from "./harness.mjs";
import { TEAM, TEAM_URI } from "./pages.mjs";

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

test("installing chosen files sends the checked enabled paths and moves even when the answer is an error", async () => {
  for (const answer of [{ answer: `<div class="js-success success">Installed</div>` }, { answer: `<div class="error">Failed to install</div>` }, { reject: "Failed to install: gone" }]) {
    const page = await openPage(browser);
    await bridge.reset();
    // From another package's address, so the move is a real one.
    const start = bridge.url("/pages/installed-package.html#namespace=other/pkg");
    await gotoPage(page, start);
    await bridge.script("package_install_paths", answer);
    await page.locator(".zel-entry.remote .js-entries-checkbox").nth(1).check();
    await page.locator(".js-entries-install").click();
    await page.waitForURL(resolveRoute(`installed-package.html#namespace=${TEAM}`, start));
    await waitReady(page);
    const [call] = await commandCalls(bridge);
    assert.deepEqual(call, { cmd: "package_install_paths", args: { paths: [`odd &'"<> name.txt`], uri: TEAM_URI } });
    await page.context().close();
  }
});

test("on the package's own address the move reloads nothing and the notice stays; without '@' no move", async () => {
  for (const [fixture, note] of [["installed-package.html", "Installed"], ["installed-package-no-at.html", "Installed"]]) {
    const page = await openPage(browser);
    await bridge.reset();
    await bridge.script("load_page", { page: fixture });
    const start = bridge.url(PACKAGE);
    await gotoPage(page, start);
    await bridge.script("package_install_paths", { answer: `<div class="error">${note}</div>` });
    await page.locator(".js-entries-select-all").check();
    await page.locator(".js-entries-install").click();
    await page.locator("#notify .error").waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(page.url(), start);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === "load_page").length, 1);
    assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
    assert.deepEqual((await commandCalls(bridge))[0].args.paths, ["a.csv", `odd &'"<> name.txt`]);
    await page.context().close();
  }
});

test("the UI is locked while the install is held", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(PACKAGE));
  await page.locator(".zel-entry.remote .js-entries-checkbox").first().check();
  await bridge.hold();
  await page.locator(".js-entries-install").click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held install" });
  assert.equal(await page.locator("#layout").getAttribute("disabled"), "disabled");
  await bridge.release();
  await page.waitForFunction(() => !document.getElementById("layout").hasAttribute("disabled"));
  await page.context().close();
});
