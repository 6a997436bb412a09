// Packages whose names hold the characters that a form-urlencoded fragment reads differently ("&", "+", "#",
// "%", blanks, "="), installed from deep links through the application's own dispatcher: every link on the
// list, package, commit and merge pages, and every move of the page script (installing chosen files,
// commit, certify, reset), is followed in Chromium and must land on that package's own page. Where a page
// landed is read from the page itself and from its URL, decoded by the browser's URLSearchParams.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, gotoPage, waitReady, commandCalls } from "./harness.mjs";
import { startRealStack } from "./real_peers.mjs";

const BUCKET = "zelto-browser-links";
const NAMES = ["r&d+x/data", "équipe+1 ~x/données=v2 %ok!", "a#b/c%2Fd#e", "100%/x+y&namespace=z/w"];
const FILES = { "one.txt": "one\n", "two.txt": "two\n" };
const SUCCESS = '<div class="js-success success">done</div>';

let stack, moto, bridge, browser;
const hashes = {};
before(async () => {
  stack = await startRealStack(BUCKET);
  ({ moto, bridge, browser } = stack);
  for (const ns of NAMES) hashes[ns] = (await moto.seed(BUCKET, ns, FILES)).top_hash;
  mkdirSync(home(), { recursive: true });
  await bridge.post("/__bridge/call", { cmd: "setup", args: { directory: home() } });
});
after(async () => {
  await browser?.close();
  await bridge?.close();
  await moto?.close();
});

function home() {
  return join(bridge.home, "packages");
}
const packageUri = (ns) => `zelto+s3://${BUCKET}#package=${ns.split("/").map(encodeURIComponent).join("/")}@${hashes[ns]}`;
// Routes written by the test itself, with the browser's own encoding of the value.
const route = (file, ns) => bridge.url(`/pages/${file}#namespace=${encodeURIComponent(ns)}`);

// Marks the current document, so that a move can be told from the page that was there before it.
const markDocument = (page) => page.evaluate(() => (window.__before = true));

// Waits for a new document to be rendered and tells what it shows: the page kind and, for a package's page,
// the namespace from its URL and from its body.
async function landing(page) {
  await page.waitForFunction(() => window.__before === undefined && document.getElementById("layout") !== null);
  await waitReady(page);
  const url = new URL(page.url());
  const file = url.pathname.split("/").at(-1);
  const fromUrl = new URLSearchParams(url.hash.slice(1)).get("namespace");
  const body = await page.evaluate(() => ({
    error: document.querySelector(".zel-page-error .message")?.textContent ?? null,
    list: document.querySelector(".zel-page-installed-packages-list") !== null,
    current: document.querySelector(".zel-breadcrumb-current")?.textContent ?? null,
    commit: document.querySelector("#namespace")?.value ?? null,
    merge: document.querySelector(".js-packages-reset-local")?.dataset.namespace ?? null,
  }));
  return { file, fromUrl, ...body };
}

// The landing is the page of `ns` of the kind that `file` names.
function assertLandsOn(land, file, ns, what) {
  const text = `${what}: ${JSON.stringify(land)}`;
  assert.equal(land.error, null, text);
  assert.equal(land.file, file, text);
  if (file === "installed-packages-list.html") return assert.ok(land.list, text);
  assert.equal(land.fromUrl, ns, text);
  if (file === "installed-package.html") assert.equal(land.current, ns, text);
  if (file === "commit.html") assert.equal(land.commit, ns, text);
  if (file === "merge.html") assert.equal(land.merge, ns, text);
}

// The page file and namespace that a link's href names, resolved against the page and decoded by the browser.
function target(href, base) {
  const url = new URL(href, base);
  const file = url.pathname === "/" ? "installed-packages-list.html" : url.pathname.split("/").at(-1);
  return { file, ns: new URLSearchParams(url.hash.slice(1)).get("namespace") };
}

// Follows every visible link of the page at `url` by clicking it, each from a fresh load of that page; gives
// the namespaces that the links named, after checking where each one landed.
async function followEveryLink(page, url) {
  await gotoPage(page, url);
  const hrefs = await page.locator("#layout a[href]").evaluateAll((all) =>
    all.map((a) => ({ href: a.getAttribute("href"), visible: a.getClientRects().length > 0 })));
  const named = [];
  for (const [i, { href, visible }] of hrefs.entries()) {
    if (!visible) continue;
    await gotoPage(page, url);
    const { file, ns } = target(href, page.url());
    await markDocument(page);
    await page.locator("#layout a[href]").nth(i).click();
    const land = await landing(page);
    assertLandsOn(land, file, ns, `${href} on ${url}`);
    if (ns !== null) named.push({ file, ns });
  }
  return named;
}

for (const ns of NAMES) {
  test(`${ns}: the deep link, installing a chosen file, and every link of the package, commit and merge pages`, async () => {
    const page = await openPage(browser);
    await gotoPage(page, bridge.url(`/pages/remote-package.html#uri=${encodeURIComponent(packageUri(ns))}`));
    assert.equal(await page.locator(".zel-breadcrumb-current").textContent(), ns);

    // Installing a chosen file moves to the package's page.
    await page.locator(".zel-entry.remote .js-entries-checkbox").first().check();
    await markDocument(page);
    await page.locator(".js-entries-install").click();
    assertLandsOn(await landing(page), "installed-package.html", ns, "after installing");
    const { uri } = (await commandCalls(bridge)).filter((c) => c.cmd === "package_install_paths").at(-1).args;
    assert.equal(new URLSearchParams(uri.slice(uri.indexOf("#") + 1)).get("package"), `${ns}@${hashes[ns]}`);

    const onPackage = await followEveryLink(page, route("installed-package.html", ns));
    assert.ok(onPackage.some((l) => l.file === "commit.html" && l.ns === ns), JSON.stringify(onPackage));
    const onCommit = await followEveryLink(page, route("commit.html", ns));
    assert.ok(onCommit.some((l) => l.file === "installed-package.html" && l.ns === ns), JSON.stringify(onCommit));
    const onMerge = await followEveryLink(page, route("merge.html", ns));
    assert.ok(onMerge.some((l) => l.file === "installed-package.html" && l.ns === ns), JSON.stringify(onMerge));
    await page.context().close();
  });

  test(`${ns}: the page script's moves after commit, certify and reset`, async () => {
    const page = await openPage(browser);
    const [prefix, name] = ns.split("/");
    writeFileSync(join(home(), prefix, name, "new.txt"), "new\n");
    await gotoPage(page, route("commit.html", ns));
    await page.fill("#message", "A new file");
    await markDocument(page);
    await page.locator(".js-packages-commit").click();
    assertLandsOn(await landing(page), "installed-package.html", ns, "after commit");
    assert.equal((await commandCalls(bridge)).filter((c) => c.cmd === "package_commit").at(-1).args.namespace, ns);

    // What certify and reset do to the bucket is not the point here: their answers are scripted successes.
    for (const selector of [".js-packages-certify-latest", ".js-packages-reset-local"]) {
      await gotoPage(page, route("merge.html", ns));
      await bridge.script(selector === ".js-packages-reset-local" ? "reset_local" : "certify_latest", { answer: SUCCESS });
      await markDocument(page);
      await page.locator(selector).click();
      assertLandsOn(await landing(page), "installed-package.html", ns, `after ${selector}`);
    }
    await page.context().close();
  });
}

test("every link of the list of these packages lands on its package's page", async () => {
  const page = await openPage(browser);
  const named = await followEveryLink(page, bridge.url("/pages/installed-packages-list.html"));
  for (const ns of NAMES) {
    assert.ok(named.some((l) => l.file === "installed-package.html" && l.ns === ns), `${ns}: ${JSON.stringify(named)}`);
    assert.ok(named.some((l) => l.file === "commit.html" && l.ns === ns), `${ns}: ${JSON.stringify(named)}`);
  }
  await page.context().close();
});
