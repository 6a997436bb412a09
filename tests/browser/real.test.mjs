// The real program path in the browser: the bridge hands every call to the application's own dispatcher
// with a model on a fresh data root; the moto server and the catalog test server stand in for the bucket
// and the catalog. One story, in order: boot on a fresh data root (the setup form), setup through the
// folder picker, installing a package from a deep link, choosing files to install, a commit through the
// form, a push, and a namespace with unusual characters read back from the page. What the program did is
// checked in data.json, in the working folder and, through boto3, in the bucket.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";

import { openPage, gotoPage, waitReady, countReadyEvents, waitFor, commandCalls, settledScreenshot, OUT_DIR } from "./harness.mjs";
import { startRealStack } from "./real_peers.mjs";

const BUCKET = "zelto-browser-real";
const TEAM = "team/data";
// Unusual but legal: non-ASCII, a space, "+", "=", "~", "%" and "!" in both parts.
const ODD = "équipe+1 ~x/données=v2 %ok!";
const FILES = { "data.csv": "a,b\n1,2\n", "docs/notes.txt": "some notes\n" };

let stack, moto, bridge, browser, seeded, oddSeeded;
before(async () => {
  stack = await startRealStack(BUCKET);
  ({ moto, bridge, browser } = stack);
  seeded = await moto.seed(BUCKET, TEAM, FILES);
  oddSeeded = await moto.seed(BUCKET, ODD, { "a b.txt": "odd\n" });
});
after(() => stack?.close());

const dataJson = () => JSON.parse(readFileSync(join(bridge.dataRoot, ".zelto", "data.json"), "utf8"));
const home = () => join(bridge.home, "packages");
// The package URI's fragment value is percent-encoded (the namespace's "/" kept).
const packageUri = (ns, hash) => `zelto+s3://${BUCKET}#package=${ns.split("/").map(encodeURIComponent).join("/")}@${hash}`;
const deepLink = (ns, hash) => bridge.url(`/pages/remote-package.html#uri=${encodeURIComponent(packageUri(ns, hash))}`);
const packagePage = (ns) => bridge.url(`/pages/installed-package.html#namespace=${ns}`);
const shot = (page, name) => settledScreenshot(page, join(OUT_DIR, `real-${name}.png`));
const lastCall = async (cmd) => (await commandCalls(bridge)).filter((c) => c.cmd === cmd).at(-1);
const entryNames = (page) => page.locator(".zel-entry .text-primary").allTextContents();
// Each entry as it reads: its path, then its state and size.
const entryRows = (page) =>
  page.locator(".zel-entry .text").evaluateAll((texts) => texts.map((t) => `${t.children[0].textContent} ${t.children[1].textContent}`));
const loads = async () => (await bridge.calls()).filter((c) => c.cmd === "load_page").length;

test("boot on a fresh data root: index -> list, the real page loader's body replaces the spinner once, and it is the setup form", async () => {
  const page = await openPage(browser);
  await countReadyEvents(page);
  await page.goto(bridge.url("/"));
  await waitReady(page);
  assert.equal(page.url(), bridge.url("/pages/installed-packages-list.html"));
  assert.equal(await page.locator(".z-spinner").count(), 0);
  assert.equal(await page.evaluate(() => window.__readyCount), 1);
  assert.equal(await page.locator("#directory").inputValue(), join(bridge.home, "Zeltodesk"));
  assert.equal(await page.locator(".js-setup").count(), 1);
  assert.equal(await page.locator(".version").textContent(), "0.9.3");
  assert.equal(existsSync(join(bridge.dataRoot, ".zelto", "data.json")), false);
  await shot(page, "setup");
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test("setup: the picker refused leaves the field, answered fills it; Save records the home folder and shows the empty list", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/setup.html"));
  const before = await page.locator("#directory").inputValue();
  await bridge.picker(); // refused
  await page.locator(".js-open-directory-picker").click();
  await waitFor(async () => (await lastCall("open_directory_picker")) !== undefined, { what: "the picker call" });
  await page.waitForTimeout(200);
  assert.equal(await page.locator("#directory").inputValue(), before);
  mkdirSync(home(), { recursive: true });
  await bridge.picker(home());
  await page.locator(".js-open-directory-picker").click();
  await waitFor(async () => (await page.locator("#directory").inputValue()) === home(), { what: "the chosen folder" });
  await page.locator(".js-setup").click();
  await page.waitForURL(bridge.url("/pages/installed-packages-list.html"));
  await waitReady(page);
  assert.deepEqual(await lastCall("setup"), { cmd: "setup", args: { directory: home() } });
  assert.equal(dataJson().home, home());
  assert.equal(await page.locator(".js-setup").count(), 0);
  await shot(page, "installed-packages-list-empty");
  await page.context().close();
});

test("a deep link installs the package through the remote-package route and shows its page", async () => {
  const page = await openPage(browser);
  await countReadyEvents(page);
  await gotoPage(page, deepLink(TEAM, seeded.top_hash));
  assert.equal(await page.evaluate(() => window.__readyCount), 1);
  const lineage = dataJson().packages[TEAM];
  assert.deepEqual(lineage.remote, { catalog: null, bucket: BUCKET, namespace: TEAM, hash: seeded.top_hash });
  assert.deepEqual(lineage.paths, {});
  assert.deepEqual(await entryNames(page), ["data.csv", "docs/notes.txt"]);
  assert.equal(await page.locator(".zel-entry.remote").count(), 2);
  assert.equal(await page.locator(".zel-breadcrumb-current").textContent(), TEAM);
  // The catalog links name the catalog test server, the default catalog host.
  const catalogUrl = await page.locator(".zel-toolbar .js-open-in-web-browser").getAttribute("data-url");
  assert.equal(catalogUrl, `https://${bridge.catalogHost}/b/${BUCKET}/packages/${TEAM}/tree/${seeded.top_hash}`);
  assert.equal(await page.locator('.js-paths-install input[name="uri"]').inputValue(), packageUri(TEAM, seeded.top_hash));
  await shot(page, "remote-package");
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test("the chosen files are installed into the working folder and recorded; the page shows them installed", async () => {
  const page = await openPage(browser);
  await page.clock.install();
  await gotoPage(page, packagePage(TEAM));
  assert.equal(await page.locator(".js-entries-install").isDisabled(), true);
  // A checkbox keeps its own size inside the 40px avatar column, enabled or not.
  const boxes = await page.locator(".zel-entry .avatar").evaluateAll((labels) =>
    labels.map((l) => [l.getBoundingClientRect().width, l.querySelector("input").getBoundingClientRect().width]));
  assert.deepEqual(boxes, [[40, 20], [40, 20]]);
  await page.locator(".zel-entry", { hasText: "data.csv" }).locator(".js-entries-checkbox").check();
  assert.equal(await page.locator(".js-entries-install").isDisabled(), false);
  // The page's clock stands still from here, so the success notice cannot run out while the page loads.
  await page.clock.pauseAt(Date.now() + 60_000);
  const loadsBefore = await loads();
  await page.locator(".js-entries-install").click();
  await waitFor(async () => (await lastCall("package_install_paths")) !== undefined, { what: "the install call" });
  assert.deepEqual((await lastCall("package_install_paths")).args, { paths: ["data.csv"], uri: packageUri(TEAM, seeded.top_hash) });
  await waitFor(async () => Object.keys(dataJson().packages[TEAM].paths).length === 1, { what: "the recorded path" });
  assert.equal(readFileSync(join(home(), "team", "data", "data.csv"), "utf8"), FILES["data.csv"]);
  assert.equal(existsSync(join(home(), "team", "data", "docs", "notes.txt")), false);
  // The window showed the package's own address, the download's route: the page is loaded anew there all the
  // same, with the download's notice.
  await waitFor(async () => (await loads()) > loadsBefore, { what: "the page loaded anew" });
  await waitReady(page);
  assert.equal(page.url(), packagePage(TEAM));
  assert.deepEqual(await entryRows(page), ["data.csv Downloaded, 8 B", "docs/notes.txt Remote, 11 B"]);
  assert.equal(await page.locator(".zel-entry.remote").count(), 1);
  const notice = page.locator("#notify .js-success");
  assert.equal(await notice.textContent(), `Paths installed successfully, ["data.csv"]`);
  assert.equal(await notice.isVisible(), true);
  await shot(page, "installed-package-downloaded");
  await page.clock.runFor(3000);
  assert.equal(await page.locator("#notify").innerHTML(), "");
  await shot(page, "installed-package");
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test("select all checks every remote entry and installs them all", async () => {
  const page = await openPage(browser);
  await gotoPage(page, packagePage(TEAM));
  await page.locator(".js-entries-select-all").check();
  const checked = await page.locator(".zel-entry.remote .js-entries-checkbox:checked").count();
  assert.equal(checked, await page.locator(".zel-entry.remote").count());
  await page.locator(".js-entries-install").click();
  await waitFor(() => existsSync(join(home(), "team", "data", "docs", "notes.txt")), { what: "the second file" });
  assert.equal(readFileSync(join(home(), "team", "data", "docs", "notes.txt"), "utf8"), FILES["docs/notes.txt"]);
  assert.deepEqual((await lastCall("package_install_paths")).args.paths, ["docs/notes.txt"]);
  await page.context().close();
});

test("commit: an empty message is refused with \"Message is required\"; a message with metadata from the editor commits", async () => {
  writeFileSync(join(home(), "team", "data", "data.csv"), "a,b\n1,2\n3,4\n");
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(`/pages/commit.html#namespace=${TEAM}`));
  await shot(page, "commit");
  assert.equal(await page.locator("#namespace").inputValue(), TEAM);
  await page.locator(".js-packages-commit").click();
  await page.getByText("Message is required").first().waitFor();
  assert.equal(dataJson().packages[TEAM].commit, null);
  assert.match(page.url(), /commit\.html/);

  const editor = page.locator(".js-metadata .jse-main");
  await editor.waitFor();
  await editor.locator(".jse-menu .jse-group-button", { hasText: "text" }).click();
  await editor.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type('{"owner": "browser", "n": 3');
  // The editor hands its text to the form field a little after the keys (more so on a busy machine): a
  // field that only begins with the object would commit a part of it, which the commit refuses.
  const typed = async () => {
    try {
      return isDeepStrictEqual(JSON.parse(await page.locator("#metadata").inputValue()), { owner: "browser", n: 3 });
    } catch {
      return false;
    }
  };
  await waitFor(typed, { what: "the whole metadata in the form" });
  await page.fill("#message", "More rows");
  await page.locator(".js-packages-commit").click();
  await page.waitForURL(packagePage(TEAM));
  await waitReady(page);
  const call = await lastCall("package_commit");
  assert.equal(call.args.message, "More rows");
  assert.deepEqual(JSON.parse(call.args.metadata), { owner: "browser", n: 3 });
  const commit = dataJson().packages[TEAM].commit;
  assert.ok(commit && commit.hash && commit.hash !== seeded.top_hash, JSON.stringify(commit));
  await shot(page, "installed-package-committed");
  await page.context().close();
});

test("push writes the committed revision to the bucket and moves the latest tag to it", async () => {
  const committed = dataJson().packages[TEAM].commit.hash;
  const page = await openPage(browser);
  await page.clock.install();
  await gotoPage(page, packagePage(TEAM));
  // The page's clock stands still from here, so the success notice cannot run out while the page renders again.
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => (window.__oldArea = document.getElementById("notify")));
  await page.locator(".js-packages-push").click();
  await waitFor(async () => (await lastCall("package_push")) !== undefined, { what: "the push call" });
  assert.deepEqual((await lastCall("package_push")).args, { namespace: TEAM });
  // A failed push leaves its error notice on the unchanged page; a pushed one renders the page again and shows
  // its success notice on the new body.
  await page.waitForFunction(() => {
    const area = document.getElementById("notify");
    return area?.querySelector(".error") || (area !== window.__oldArea && area?.querySelector(".js-success"));
  });
  assert.equal(await page.locator("#notify .error").count(), 0, await page.locator("#notify").textContent());
  assert.equal(await page.locator("#notify .js-success").textContent(), `Package pushed successfully, ${TEAM}`);
  assert.equal(await moto.getText(BUCKET, `.zelto/named_packages/${TEAM}/latest`), committed);
  const manifest = (await moto.getText(BUCKET, `.zelto/packages/${committed}`)).trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(manifest[0].message, "More rows");
  assert.deepEqual(manifest[0].user_meta, { owner: "browser", n: 3 });
  const data = manifest.find((row) => row.logical_key === "data.csv");
  assert.equal(data.size, "a,b\n1,2\n3,4\n".length);
  assert.equal(dataJson().packages[TEAM].remote.hash, committed);
  await page.context().close();
});

test("a namespace with unusual characters is read back from the page and sent exactly", async () => {
  const page = await openPage(browser);
  await gotoPage(page, deepLink(ODD, oddSeeded.top_hash));
  assert.equal(await page.locator(".zel-page-error").count(), 0, await page.locator("#layout").textContent());
  assert.equal(await page.locator(".zel-breadcrumb-current").textContent(), ODD);
  assert.ok(dataJson().packages[ODD], Object.keys(dataJson().packages).join(", "));
  const openedBefore = (await bridge.opened()).length;
  await page.locator(".zel-toolbar .js-open-in-file-browser").click();
  await waitFor(async () => (await lastCall("open_in_file_browser")) !== undefined, { what: "the open call" });
  assert.deepEqual((await lastCall("open_in_file_browser")).args, { namespace: ODD });
  // The bridge records the call as it arrives; the command asks the opener a little later, on a worker.
  const opened = await waitFor(async () => {
    const all = await bridge.opened();
    return all.length > openedBefore && all;
  }, { what: "the opener's request" });
  const [prefix, name] = ODD.split("/");
  assert.deepEqual(opened.at(-1), { kind: "folder", target: join(home(), prefix, name) });
  await page.context().close();
});

test("the list shows both packages, each linking to its own page", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/installed-packages-list.html"));
  await shot(page, "installed-packages-list");
  const text = await page.locator("#layout").textContent();
  assert.ok(text.includes(TEAM) && text.includes(ODD), text);
  await page.context().close();
});
