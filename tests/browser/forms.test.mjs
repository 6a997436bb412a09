// The forms: commit (workflow toggle, user metadata through the JSON editor or, when the editor's module cannot be
// loaded, the raw field; an error answer), login (the command's own move to the page that needed the login wins
// over the script's move to the list), setup, and the folder picker. A success is shown on the page that follows.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { startBridge, startBrowser, openPage, gotoPage, waitReady, waitFor, commandCalls, resolveRoute } from "./harness.mjs";
import { TEAM } from "./pages.mjs";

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

const SUCCESS = (text) => `<div class="js-success success">${text}</div>`;
const waitCommand = () =>
  waitFor(async () => {
    const calls = await commandCalls(bridge);
    return calls.length > 0 && calls[0];
  }, { what: "the command call" });

test("commit sends the form's fields with the workflow, then moves to the package's page with its notice", async () => {
  const page = await openPage(browser);
  const start = bridge.url("/pages/commit.html#namespace=team/data");
  await page.clock.install();
  await gotoPage(page, start);
  // The page's clock stands still from here, so the success notice cannot run out before it is read.
  await page.clock.pauseAt(Date.now() + 60_000);
  await bridge.script("package_commit", { answer: SUCCESS("Successfully committed team/data") });
  await page.fill("#message", "Second revision");
  await page.locator(".js-packages-commit").click();
  const call = await waitCommand();
  assert.deepEqual(call, {
    cmd: "package_commit",
    args: { workflow: "alpha", namespace: TEAM, message: "Second revision", metadata: '{"b":1,"a":2}' },
  });
  await page.waitForURL(resolveRoute(`installed-package.html#namespace=${TEAM}`, start));
  await waitReady(page);
  assert.equal(await page.locator("#notify .js-success").textContent(), "Successfully committed team/data");
  await page.context().close();
});

test("No workflow disables the workflow field, which is then not sent; unchecking enables it again", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/commit.html#namespace=team/data"));
  await page.locator(".js-workflow-null").check();
  assert.equal(await page.locator("#workflow").getAttribute("disabled"), "disabled");
  await bridge.script("package_commit", { answer: `<div class="error">Message is required</div>` });
  await page.locator(".js-packages-commit").click();
  const call = await waitCommand();
  assert.deepEqual(call.args, { namespace: TEAM, message: "", metadata: '{"b":1,"a":2}' });
  // "Message is required": the page stays with the notice.
  await page.locator("#notify .error").waitFor();
  assert.equal(await page.locator("#notify").textContent(), "Message is required");
  assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
  assert.match(page.url(), /commit\.html#namespace=team\/data$/);
  await page.locator(".js-workflow-null").uncheck();
  assert.equal(await page.locator("#workflow").getAttribute("disabled"), null);
  await page.context().close();
});

test("a recorded workflow without id starts disabled, and a missing one is never sent", async () => {
  for (const [fixture, expectWorkflow] of [["commit-workflow-noid.html", ""], ["commit-no-workflow.html", undefined]]) {
    const page = await openPage(browser);
    await bridge.reset();
    await bridge.script("load_page", { page: fixture });
    await gotoPage(page, bridge.url("/pages/commit.html#namespace=team/data"));
    if (expectWorkflow !== undefined) {
      assert.equal(await page.locator("#workflow").getAttribute("disabled"), "");
      await page.locator(".js-workflow-null").uncheck();
    }
    await page.fill("#message", "m");
    await page.locator(".js-packages-commit").click();
    const call = await waitCommand();
    assert.equal(call.args.workflow, expectWorkflow, fixture);
    await page.context().close();
  }
});

test("the JSON editor replaces the metadata field and writes its content back as compact JSON", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/commit.html#namespace=team/data"));
  const editor = page.locator(".js-metadata .jse-main");
  await editor.waitFor();
  assert.equal(await page.locator("#metadata").isVisible(), false);
  assert.equal(await page.locator("#metadata").evaluate((t) => getComputedStyle(t.parentElement).display), "none");
  assert.equal(await page.locator(".js-metadata .jse-navigation-bar").count(), 0);
  // Edit the value of "b" in the tree: the callback gets parsed JSON and writes it compactly.
  await editor.locator(".jse-value", { hasText: "1" }).first().dblclick();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("42");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await page.locator("#metadata").inputValue()) === '{"b":42,"a":2}', {
    what: "the edited metadata",
  });
  // In text mode the callback gets text, which is written as it stands.
  await editor.locator(".jse-menu .jse-group-button", { hasText: "text" }).click();
  await editor.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type('{ "k": null }');
  await waitFor(async () => (await page.locator("#metadata").inputValue()) === '{ "k": null }', { what: "the typed text" });
  await page.fill("#message", "m");
  await page.locator(".js-packages-commit").click();
  const call = await waitCommand();
  assert.equal(call.args.metadata, '{ "k": null }');
  await page.context().close();
});

test("a metadata editor whose module fails to load leaves the raw field, says so, and the commit sends the field's text", async () => {
  const page = await openPage(browser);
  await page.route("**/dist/json_editor.js", (route) => route.abort());
  await gotoPage(page, bridge.url("/pages/commit.html#namespace=team/data"));
  const notice = page.locator("#notify .error");
  await notice.waitFor();
  assert.match(await notice.textContent(), /^The metadata editor could not be loaded; the metadata can still be typed as JSON text\. \(.+\)$/);
  assert.equal(await page.locator(".js-metadata .jse-main").count(), 0);
  assert.equal(await page.locator("#metadata").isVisible(), true);
  await page.fill("#metadata", '{"typed": true}');
  await page.fill("#message", "m");
  await page.locator(".js-packages-commit").click();
  const call = await waitCommand();
  assert.deepEqual(call, {
    cmd: "package_commit",
    args: { workflow: "alpha", namespace: TEAM, message: "m", metadata: '{"typed": true}' },
  });
  await page.context().close();
});

test("login with a location: the command's move wins, the script does not also move to the list", async () => {
  const page = await openPage(browser);
  const start = bridge.url("/pages/login.html");
  await gotoPage(page, start);
  const back = bridge.url("/pages/installed-package.html#namespace=team/data");
  // A notice that stays, so that its time cannot run out before it is read: the bridge's move of the window
  // runs on the page's own timers, which a paused clock would hold.
  const notice = `<div class="js-success js-stays success">Successfully logged in to catalog.example</div>`;
  await bridge.script("login", { answer: notice, navigate: back });
  await page.fill("#code", "one-time-code");
  const before = page.requests.length;
  await page.locator(".js-login").click();
  const call = await waitCommand();
  assert.deepEqual(call.args, {
    host: "catalog.example",
    location: "http://127.0.0.1/pages/installed-package.html#namespace=team/data",
    code: "one-time-code",
  });
  await page.waitForURL(back);
  await waitReady(page);
  assert.equal(await page.locator("#notify .js-success").textContent(), "Successfully logged in to catalog.example");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(page.url(), back);
  const asked = page.requests.slice(before);
  assert.ok(!asked.some((u) => u.includes("installed-packages-list.html")), asked.join("\n"));
  await page.context().close();
});

test("login without a location moves to the list with its notice; an error answer stays with the typed code", async () => {
  const page = await openPage(browser);
  await bridge.script("load_page", { page: "login-route.html" });
  const start = bridge.url("/pages/login.html#host=catalog.example");
  await page.clock.install();
  await gotoPage(page, start);
  await page.clock.pauseAt(Date.now() + 60_000);
  await bridge.script("login", { answer: `<div class="error">Failed to login: Zelto error: code refused</div>` });
  await page.fill("#code", "bad");
  await page.locator(".js-login").click();
  await page.locator("#notify .error").waitFor();
  assert.equal(await page.inputValue("#code"), "bad");
  assert.equal(page.url(), start);
  await bridge.script("load_page", { page: "login-route.html" });
  await page.locator(".js-login").click();
  await page.waitForURL(resolveRoute("installed-packages-list.html", start));
  await waitReady(page);
  assert.equal(await page.locator("#notify .js-success").textContent(), "Done: login");
  const logins = (await commandCalls(bridge)).filter((c) => c.cmd === "login");
  assert.deepEqual(logins[1].args, { host: "catalog.example", code: "bad" });
  await page.context().close();
});

test("setup sends the read-only folder unescaped and moves to the list with its notice", async () => {
  const page = await openPage(browser);
  const start = bridge.url("/pages/setup.html");
  await page.clock.install();
  await gotoPage(page, start);
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.locator("#directory").press("Enter");
  await page.locator(".js-setup").click();
  const call = await waitCommand();
  assert.deepEqual(call, { cmd: "setup", args: { directory: "/home/o'neil & co/Zeltodesk" } });
  await page.waitForURL(resolveRoute("installed-packages-list.html", start));
  await waitReady(page);
  assert.equal(await page.locator("#notify .js-success").textContent(), "Done: setup");
  await page.context().close();
});

test("the folder picker refused twice leaves two texts in the hint; an answer fills the field and drops one", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/setup.html"));
  const hint = page.locator(".js-hint");
  const browse = page.locator(".js-open-directory-picker");
  for (let i = 1; i <= 2; i++) {
    await bridge.picker();
    await browse.click();
    await waitFor(async () => (await hint.evaluate((h) => h.childNodes.length)) === i, { what: `refusal ${i}` });
  }
  assert.equal(await hint.textContent(), "No directory selected".repeat(2));
  assert.equal(await page.inputValue("#directory"), "/home/o'neil & co/Zeltodesk");
  assert.equal(await page.locator("#layout").getAttribute("disabled"), null);

  await bridge.hold();
  await bridge.picker("/data/my <home> & 'work'");
  await browse.click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held picker" });
  assert.equal(await page.locator("#layout").getAttribute("disabled"), "disabled");
  await bridge.release();
  await waitFor(async () => (await page.inputValue("#directory")) === "/data/my <home> & 'work'", { what: "the chosen folder" });
  assert.equal(await hint.evaluate((h) => h.childNodes.length), 1);
  assert.equal(await page.locator("#layout").getAttribute("disabled"), null);
  assert.deepEqual((await commandCalls(bridge)).map((c) => [c.cmd, c.args]), Array(3).fill(["open_directory_picker", {}]));

  await page.locator(".js-setup").click();
  await waitFor(async () => (await commandCalls(bridge)).some((c) => c.cmd === "setup" && c.args.directory === "/data/my <home> & 'work'"), {
    what: "setup with the chosen folder",
  });
  await page.context().close();
});
