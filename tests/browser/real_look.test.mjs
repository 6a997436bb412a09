// The look of the pages that the application's own dispatcher renders, at the window's 1280x900: the columns of
// the setup, login and merge pages, the metadata editor's welcome panel on a commit page of a revision without
// user metadata, and the progress bar painted while a command holds the UI lock. Everything is read from the
// renderer: computed boxes and styles, and the pixels of screenshots.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { openPage, gotoPage, waitFor, commandCalls, paintedRow, near, animationsOver } from "./harness.mjs";
import { startRealStack } from "./real_peers.mjs";

const BUCKET = "zelto-browser-look";
const TEAM = "team/data";
const PRIMARY = [45, 48, 109];
const WHITE = [255, 255, 255];

let stack, moto, bridge, browser, seeded;
before(async () => {
  stack = await startRealStack(BUCKET);
  ({ moto, bridge, browser } = stack);
  seeded = await moto.seed(BUCKET, TEAM, { "data.csv": "a,b\n1,2\n" });
});
after(() => stack?.close());

const packageUri = `zelto+s3://${BUCKET}#package=${TEAM}@`;

// The page root's box at rest, and the layout's inner width (the window less its scroll bar) that it is
// centred in.
async function column(page, selector) {
  await animationsOver(page);
  return page.evaluate((sel) => {
    const box = document.querySelector(sel).getBoundingClientRect();
    return { width: box.width, left: box.left, frame: document.getElementById("layout").clientWidth };
  }, selector);
}

function assertCentredColumn(box, width, what) {
  assert.equal(box.width, width, `${what}: ${JSON.stringify(box)}`);
  assert.ok(Math.abs(box.left - (box.frame - width) / 2) <= 1, `${what} is not centred: ${JSON.stringify(box)}`);
}

const rgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);

test("the setup page (a fresh data root) is a centred column of 640px", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url("/pages/setup.html"));
  assert.equal(await page.locator(".js-setup").count(), 1);
  assertCentredColumn(await column(page, ".zel-page-setup"), 640, "setup");
  // The frame's own containers keep the full width.
  assert.equal((await column(page, ".zel-appbar .container")).width, (await column(page, ".zel-appbar .container")).frame);
  // Setting up the home folder, for the pages that follow.
  mkdirSync(join(bridge.home, "packages"), { recursive: true });
  await bridge.picker(join(bridge.home, "packages"));
  await page.locator(".js-open-directory-picker").click();
  await waitFor(async () => (await page.locator("#directory").inputValue()) === join(bridge.home, "packages"), { what: "the folder" });
  await page.locator(".js-setup").click();
  await page.waitForURL(bridge.url("/pages/installed-packages-list.html"));
  await page.context().close();
});

test("the login page is a centred column of 640px", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(`/pages/login.html#host=${bridge.catalogHost}`));
  assert.equal(await page.locator("#code").count(), 1);
  assertCentredColumn(await column(page, ".zel-page-login"), 640, "login");
  await page.context().close();
});

test("the merge page is a centred column of 320px", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(`/pages/remote-package.html#uri=${encodeURIComponent(packageUri + seeded.top_hash)}`));
  assert.equal(await page.locator(".zel-breadcrumb-current").textContent(), TEAM);
  await gotoPage(page, bridge.url(`/pages/merge.html#namespace=${TEAM}`));
  assert.equal(await page.locator(".js-packages-reset-local").count(), 1);
  assertCentredColumn(await column(page, ".zel-page-merge"), 320, "merge");
  await page.context().close();
});

test("the metadata editor's welcome panel: Create object and Create array side by side as large buttons, the first in the primary colour", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(`/pages/commit.html#namespace=${TEAM}`));
  const buttons = page.locator(".js-metadata .jse-welcome button");
  await buttons.first().waitFor();
  assert.deepEqual(await buttons.allTextContents(), ["Create object", "Create array"]);
  await animationsOver(page);
  const looks = await buttons.evaluateAll((all) =>
    all.map((b) => {
      const s = getComputedStyle(b);
      const r = b.getBoundingClientRect();
      return { top: r.top, left: r.left, right: r.right, width: r.width, height: r.height, x: r.x + r.width / 2, y: r.y + r.height / 2,
        background: s.backgroundColor, color: s.color, border: s.borderTopColor, shadow: s.boxShadow,
        fontSize: s.fontSize, transform: s.textTransform };
    }),
  );
  const [create, array] = looks;
  // Two columns: one row, the second to the right of the first.
  assert.equal(create.top, array.top, JSON.stringify(looks));
  assert.ok(array.left >= create.right, JSON.stringify(looks));
  for (const b of looks) {
    assert.ok(b.width >= 144 && b.height >= 32, JSON.stringify(b));
    assert.equal(b.fontSize, "19.2px");
    assert.equal(b.transform, "uppercase");
    assert.notEqual(b.shadow, "none");
  }
  assert.deepEqual(rgb(create.background), PRIMARY);
  assert.deepEqual(rgb(create.color), WHITE);
  // The second is a white button with dark text and a border: visible against the white panel.
  assert.deepEqual(rgb(array.background), WHITE);
  assert.ok(rgb(array.color).every((v) => v < 80), array.color);
  assert.ok(rgb(array.border).every((v) => v < 200), array.border);
  // What the renderer painted: the primary colour at the first button's middle, well apart from the panel's.
  await page.mouse.move(640, 890);
  await page.waitForTimeout(300);
  await animationsOver(page);
  const row = await paintedRow(page, Math.round(create.y));
  const painted = row.slice(Math.round(create.left) + 4, Math.round(create.right) - 4);
  assert.ok(painted.filter((c) => near(c, PRIMARY)).length > painted.length / 2, JSON.stringify(painted.slice(0, 8)));
  const besides = row.slice(Math.round(array.left) + 4, Math.round(array.right) - 4);
  assert.ok(besides.filter((c) => near(c, WHITE)).length > besides.length / 2);
  assert.ok(besides.some((c) => c.every((v) => v < 120)), "the second button's label is painted");
  await page.context().close();
});

test("while a command holds the lock, the progress bar paints a moving bar of the primary colour on a track of the hover colour", async () => {
  const page = await openPage(browser);
  await gotoPage(page, bridge.url(`/pages/installed-package.html#namespace=${TEAM}`));
  await page.mouse.move(640, 890);
  const style = (sel, prop) => page.locator(sel).first().evaluate((e, p) => getComputedStyle(e)[p], prop);
  // Unlocked, the bar is not shown and nothing of the primary colour lies on its row.
  assert.equal(await style(".progress-indicator", "display"), "none");
  assert.equal(await style(".progress-indicator", "opacity"), "0");
  const idle = await paintedRow(page, 129);
  assert.equal(idle.filter((c) => near(c, PRIMARY)).length, 0);

  await bridge.hold();
  await page.locator(".zel-toolbar .js-packages-uninstall").click();
  await waitFor(async () => (await bridge.state()).holding, { what: "the held call" });
  assert.equal(await page.locator("#layout").getAttribute("disabled"), "disabled");
  // Locked: the bar shows, the buttons dim and a layer over the layout takes the pointer.
  assert.equal(await style(".progress-indicator", "display"), "flex");
  assert.equal(await style(".progress-indicator", "opacity"), "1");
  assert.equal(await style(".zel-actionbar button", "opacity"), "0.7");
  assert.equal(await style("#layout", "cursor"), "not-allowed");
  const hit = await page.evaluate(() => {
    const b = document.querySelector(".zel-actionbar button").getBoundingClientRect();
    return document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2)?.id;
  });
  assert.equal(hit, "layout");
  assert.equal(await page.locator(".zel-progress .progress").evaluate((e) => e.getBoundingClientRect().top), 128);
  const bar = (row) => row.map((c, x) => (near(c, PRIMARY, 12) ? x : -1)).filter((x) => x >= 0);
  const track = await page.locator(".zel-progress .progress").evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right) };
  });
  // The bar runs off both edges of the track, so a capture may catch it entering or leaving, short or not
  // there at all; and a capture can take about as long as the animation's loop on a loaded machine, so a
  // later one may catch the bar where an earlier one did. Captures at uneven intervals go on until one
  // holds a whole bar and two differ.
  const whole = (r) => bar(r).length > 40;
  const moved = (rows) => new Set(rows.map((r) => JSON.stringify(bar(r)))).size > 1;
  const rows = [];
  for (const wait of [0, 400, 170, 530, 290, 610, 230, 470, 350, 190]) {
    await page.waitForTimeout(wait);
    rows.push(await paintedRow(page, 129));
    if (rows.some(whole) && moved(rows)) break;
  }
  for (const row of rows) {
    const painted = bar(row);
    // One run of pixels; a short one only where it crosses an edge of the track.
    assert.ok(painted.every((x, i) => i === 0 || x === painted[i - 1] + 1), `the bar is not one run: ${painted}`);
    if (painted.length > 0 && painted.length <= 40) {
      assert.ok(painted[0] <= track.left + 3 || painted.at(-1) >= track.right - 4,
        `a short bar away from the edges: ${painted} on ${JSON.stringify(track)}`);
    }
    // Beside the bar, the track: the hover colour over what lies under it (the toolbar's shadow), a neutral grey.
    // A bar caught between whole pixels blends its edge pixels with the track, so those few are left out.
    const grey = row.map((c, x) => [c, x]).filter(([, x]) => !painted.some((p) => Math.abs(p - x) <= 3));
    const off = grey.filter(([[r, g, b]]) => !(Math.abs(r - g) <= 2 && Math.abs(g - b) <= 2 && r < 255));
    assert.ok(grey.length > 200 && off.length === 0, `the track: ${grey.length} pixels, off grey ${JSON.stringify(off.slice(0, 8))}`);
  }
  assert.ok(rows.some(whole), `no capture holds a whole bar: ${rows.map((r) => bar(r).length)}`);
  assert.ok(moved(rows), "the bar moves");
  assert.equal(await style(".zel-progress .progress", "backgroundColor"), "rgba(0, 0, 0, 0.04)");
  // Back in the pages' hands: the uninstall is refused by a scripted failure, so the package stays.
  await bridge.script("package_uninstall", { answer: '<div class="error">held</div>' });
  await bridge.release();
  await page.waitForFunction(() => !document.getElementById("layout").hasAttribute("disabled"));
  assert.deepEqual((await commandCalls(bridge)).map((c) => c.cmd).at(-1), "package_uninstall");
  await page.context().close();
});
