// How long a page of the HTML report takes to become usable in headless Chromium: from
// the start of navigation to the games table's first page, as the page marks it
// (html[data-ready], in ms since navigation start), best and median of several opens;
// and how long the first search takes.
//
//   node tests/browser/page_ready.mjs PAGE.html [opens]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const [file, opens = "5"] = process.argv.slice(2);
const browserPath = process.env.ROMAUDIT_CHROMIUM ??
  (process.env.PATH ?? "").split(path.delimiter).map((dir) => path.join(dir, "chromium"))
    .find((candidate) => fs.existsSync(candidate));
const context = await chromium.launchPersistentContext(
  fs.mkdtempSync(path.join(os.tmpdir(), "romaudit-profile-")), {
    executablePath: browserPath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
const times = [];
const searches = [];
for (let i = 0; i < Number(opens); i++) {
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.resolve(file)).href, { waitUntil: "commit" });
  await page.waitForSelector("html[data-ready]", { timeout: 60000 });
  times.push(Number(await page.locator("html").getAttribute("data-ready")));
  // The first search also lowers every name once; the table is redrawn synchronously.
  searches.push(await page.evaluate(() => {
    const search = document.getElementById("search");
    const start = performance.now();
    search.value = "rom 1";
    search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    return Math.round(performance.now() - start);
  }));
  await page.close();
}
await context.close();
times.sort((a, b) => a - b);
searches.sort((a, b) => a - b);
console.log(`first search ${searches[Math.floor(searches.length / 2)]} ms (median)`);
console.log(`ready after ${times[0]} ms (best), ${times[Math.floor(times.length / 2)]} ms (median) of ${times.length} opens`);
