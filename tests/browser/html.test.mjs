// The HTML report in a real browser: the system's Chromium, headless, driven by
// playwright-core (which brings no browser of its own). The program writes a page over
// a small collection whose names try to inject markup and script; the page must show
// the text report's figures, narrow its table by filter and search, run nothing of the
// names, load nothing from outside, and fit from 360 to 2,560 pixels.
//
//   ROMAUDIT_PROGRAM=build/release/romaudit node --test tests/browser/
//
// ROMAUDIT_CHROMIUM names the browser (default: chromium on PATH); ROMAUDIT_SCREENSHOTS
// the folder for the screenshots of both colour schemes (default: build/browser).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const program = path.resolve(repo, process.env.ROMAUDIT_PROGRAM ?? "build/release/romaudit");
const screenshots = path.resolve(repo, process.env.ROMAUDIT_SCREENSHOTS ?? "build/browser");

function findBrowser() {
  if (process.env.ROMAUDIT_CHROMIUM) return process.env.ROMAUDIT_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH: install Debian's chromium or set ROMAUDIT_CHROMIUM");
}

const sha1 = (text) => createHash("sha1").update(text).digest("hex");
const xml = (text) =>
  text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll('"', "&quot;");

// Names that would run script or add elements if they reached the page as markup.
const scriptGame = "</script><script>window.pwned = 'game'</script>";
const imageRom = "<img src=x onerror=\"window.pwned='rom'\">.bin";
const quoteGame = `Quote "Q" 'S' & <b>bold</b>`;
const unmatchedName = "<img src=x onerror=window.pwned=1>'\".bin";
const fillers = 250;

let dir;
let pageUrl;
let nodumpUrl;
let text;  // the text report's counts
let browser;

function writeCollection() {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "romaudit-html-"));
  const input = path.join(dir, "in");
  fs.mkdirSync(input);
  const file = (name, content) => fs.writeFileSync(path.join(input, name), content);
  file("alpha.bin", "alpha content");
  file("bee.bin", "beta one content");  // rom b1.bin under a wrong name
  file("hostile.bin", "hostile content");
  file("quote.bin", "quote content");
  file(unmatchedName, "matches nothing");
  // A name that is not UTF-8 (Linux keeps names as bytes).
  fs.writeFileSync(Buffer.concat([Buffer.from(input + "/odd-"), Buffer.from([0xff]), Buffer.from(".bin")]),
    "matches nothing either");
  const rom = (name, content) => `<rom name="${xml(name)}" sha1="${sha1(content)}"/>`;
  const game = (name, ...roms) => `<game name="${xml(name)}">${roms.join("")}</game>\n`;
  let dat = `<?xml version="1.0"?>\n<datafile><header><name>${xml("Test set <i>one</i>")}</name></header>\n`;
  dat += game("Alpha", rom("alpha.bin", "alpha content"));
  dat += game("Beta", rom("b1.bin", "beta one content"), rom("b2.bin", "beta two content"));
  dat += game("Gamma", rom("gamma.bin", "gamma content"));
  dat += game(scriptGame, rom(imageRom, "hostile content"));
  dat += game(quoteGame, rom("quote.bin", "quote content"));
  for (let i = 1; i <= fillers; i++) {
    dat += game(`Filler ${String(i).padStart(3, "0")}`, rom(`filler-${i}.bin`, `filler ${i}`));
  }
  dat += "</datafile>\n";
  fs.writeFileSync(path.join(dir, "set.dat"), dat);

  const out = execFileSync(program, ["-dat", "set.dat", "-input", "in", "-html", "page.html"],
    { cwd: dir, encoding: "utf8" });
  const found = out.match(/^Found (\d+) complete games, (\d+) incomplete games, and (\d+) unmatched files\.$/m);
  assert.ok(found, out);
  text = { complete: Number(found[1]), incomplete: Number(found[2]), unmatched: Number(found[3]) };
  pageUrl = pathToFileURL(path.join(dir, "page.html")).href;

  // A collection catalogue with a nodump rom: listed, not expected.
  fs.writeFileSync(path.join(dir, "nodump.dat"), `<?xml version="1.0"?>\n<datafile><header><name>Nodump</name></header>\n` +
    game("Alpha", rom("alpha.bin", "alpha content"), `<rom name="none.bin" status="nodump"/>`) + "</datafile>\n");
  const nodumpOut = execFileSync(program, ["-dats", "nodump.dat", "-input", "in", "-html", "nodump.html"],
    { cwd: dir, encoding: "utf8" });
  assert.match(nodumpOut, /^Found 1 complete games, 0 incomplete games, and \d+ unmatched files\.$/m);
  nodumpUrl = pathToFileURL(path.join(dir, "nodump.html")).href;
}

before(async () => {
  writeCollection();
  const root = process.getuid?.() === 0;
  browser = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), "romaudit-profile-")), {
    executablePath: findBrowser(),
    headless: true,
    // Chromium's sandbox does not start as root; everyone else keeps it.
    chromiumSandbox: !root,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1280, height: 900 },
  });
});

after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A page of the report, with every request, dialog, script error and CSP report kept.
async function open(options = {}) {
  const page = await browser.newPage();
  if (options.width) await page.setViewportSize({ width: options.width, height: 900 });
  if (options.scheme) await page.emulateMedia({ colorScheme: options.scheme });
  const seen = { requests: [], dialogs: [], errors: [], console: [] };
  page.on("request", (request) => seen.requests.push(request.url()));
  page.on("dialog", (dialog) => { seen.dialogs.push(dialog.message()); dialog.dismiss(); });
  page.on("pageerror", (error) => seen.errors.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") seen.console.push(message.text()); });
  await page.goto(options.url ?? pageUrl);
  await page.waitForSelector("html[data-ready]");
  return { page, seen };
}

const rows = (page) => page.locator(".games-table > tbody > tr:not(.roms-row)");
const shownCount = async (page) => Number(await page.locator("#games").getAttribute("data-shown"));

test("the figures shown are the text report's", async () => {
  const { page, seen } = await open();
  const figure = (name) => page.locator(`#totals [data-figure="${name}"]`).innerText();
  assert.equal(await figure("complete"), String(text.complete));
  assert.equal(await figure("incomplete"), String(text.incomplete));
  assert.equal(await figure("unmatched"), String(text.unmatched));
  // Every game of the catalogue, 100 to a page.
  const games = 5 + fillers;
  assert.equal(await figure("missing"), String(games - text.complete - text.incomplete));
  assert.equal(await shownCount(page), games);
  assert.equal(await rows(page).count(), 100);
  assert.equal(await page.locator("#shown").innerText(), `Showing 1\u2013100 of ${games} games`);
  await page.locator("#next").click();
  assert.equal(await page.locator("#shown").innerText(), `Showing 101\u2013200 of ${games} games`);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test("a nodump rom shows as such and counts in no figure", async () => {
  const { page } = await open({ url: nodumpUrl });
  const figure = (name) => page.locator(`#totals [data-figure="${name}"]`).innerText();
  assert.equal(await figure("complete"), "1");
  assert.equal(await figure("percent"), "100%");
  assert.equal(await page.locator('.note [data-figure="roms"]').first().innerText(), "1");
  assert.equal(await rows(page).locator(".col-roms").innerText(), "1 / 1");
  await rows(page).locator("button.toggle").click();
  const cells = await page.locator("table.roms tbody tr").nth(1).locator("td").allInnerTexts();
  assert.deepEqual(cells, ["none.bin", "No dump", "\u2014", "\u2014"]);
  await page.close();
});

test("filters and search narrow the table", async () => {
  const { page } = await open();
  const names = async () => (await rows(page).locator("button.toggle").allInnerTexts());
  const filter = (name) => page.locator(`[data-filter="${name}"]`).click();
  await filter("complete");
  assert.deepEqual(await names(), ["Alpha", scriptGame, quoteGame]);
  assert.equal(text.complete, 3);
  await filter("incomplete");
  assert.deepEqual(await names(), ["Beta"]);
  await filter("wrong");
  assert.deepEqual(await names(), ["Beta", scriptGame]);
  await filter("missing");
  assert.equal(await shownCount(page), 1 + fillers);
  assert.equal(await page.locator('[data-filter="missing"]').getAttribute("aria-pressed"), "true");

  // Search goes over game and rom names, whatever the case, within the filter chosen.
  await filter("all");
  await page.locator("#search").fill("FILLER 00");
  await page.locator("#search").press("Enter");
  assert.equal(await shownCount(page), 9);
  await page.locator("#search").fill("b2.BIN");
  await page.locator("#search").press("Enter");
  assert.deepEqual(await names(), ["Beta"]);
  await page.locator("#search").fill("onerror");
  await page.locator("#search").press("Enter");
  assert.deepEqual(await names(), [scriptGame]);
  await filter("missing");
  assert.equal(await shownCount(page), 0);
  assert.equal(await rows(page).innerText(), "No game matches.");
  await page.close();
});

test("a game opens to its roms, by mouse and by keyboard", async () => {
  const { page } = await open();
  await page.locator("#search").fill("beta");
  await page.locator("#search").press("Enter");
  const toggle = page.locator("button.toggle", { hasText: "Beta" });
  await toggle.focus();
  await page.keyboard.press("Enter");
  assert.equal(await toggle.getAttribute("aria-expanded"), "true");
  const roms = page.locator("table.roms tbody tr");
  assert.equal(await roms.count(), 2);
  const cells = async (i) => (await roms.nth(i).locator("td").allInnerTexts());
  assert.deepEqual(await cells(0), ["b1.bin", "Wrong name", path.join("in", "bee.bin"), sha1("beta one content")]);
  assert.deepEqual(await cells(1), ["b2.bin", "Missing", "\u2014", sha1("beta two content")]);
  await page.keyboard.press(" ");
  assert.equal(await toggle.getAttribute("aria-expanded"), "false");
  assert.equal(await roms.count(), 0);

  // The filters answer the keyboard too.
  await page.locator('[data-filter="complete"]').focus();
  await page.keyboard.press("Enter");
  assert.equal(await shownCount(page), 0);
  await page.close();
});

test("names that hold markup stay text: nothing runs, nothing is added, nothing is fetched", async () => {
  const { page, seen } = await open();
  await page.locator("#search").fill("onerror");
  await page.locator("#search").press("Enter");
  await page.locator("button.toggle").first().click();
  await page.locator("details summary").click();
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.locator("b, i").count(), 0);
  assert.equal(await page.locator("script").count(), 2);
  assert.equal(await page.locator("h1").innerText(), "Test set <i>one</i>");
  assert.equal(await page.locator("table.roms td").first().innerText(), imageRom);
  const unmatched = await page.locator(".unmatched li").allInnerTexts();
  assert.deepEqual(unmatched.sort(), [path.join("in", "odd-\ufffd.bin"), path.join("in", unmatchedName)].sort());
  await page.locator("#search").fill("<b>bold");
  await page.locator("#search").press("Enter");
  assert.deepEqual(await rows(page).locator("button.toggle").allInnerTexts(), [quoteGame]);
  assert.deepEqual(seen.dialogs, []);
  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.console, []);
  assert.deepEqual(seen.requests, [pageUrl]);
  await page.close();
});

test("without the script the figures are still there", async () => {
  const page = await browser.newPage();
  const session = await browser.newCDPSession(page);
  await session.send("Emulation.setScriptExecutionDisabled", { value: true });
  await page.goto(pageUrl);
  assert.equal(await page.locator('#totals [data-figure="complete"]').innerText(), String(text.complete));
  assert.equal(await page.locator(".catalogues svg.bar").count(), 1);
  assert.equal(await page.locator("#games").isVisible(), false);
  assert.match(await page.locator("main").innerText(), /The table of games needs the page's script/);
  await page.close();
});

test("it fits from 360 to 2,560 pixels, in both colour schemes", async () => {
  fs.mkdirSync(screenshots, { recursive: true });
  for (const width of [360, 2560]) {
    const { page } = await open({ width });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${width} px wide: ${overflow} px too wide`);
    await page.close();
  }
  for (const scheme of ["light", "dark"]) {
    const { page } = await open({ scheme });
    const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.equal(background, scheme === "light" ? "rgb(245, 246, 248)" : "rgb(15, 19, 24)");
    await page.locator("button.toggle", { hasText: "Beta" }).click();
    await page.screenshot({ path: path.join(screenshots, `html-report-${scheme}.png`), fullPage: false });
    await page.close();
  }
  const { page } = await open({ width: 360 });
  await page.screenshot({ path: path.join(screenshots, "html-report-360.png"), fullPage: false });
  await page.close();
});
