// Clicks the page's Benchmark button in Chromium and prints what it shows.
//   node bench_page.mjs PAGE.html
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ondula-bench-page."));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, args });
try {
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(pathToFileURL(path.resolve(process.argv[2])).href);
  await page.waitForSelector("body[data-ready=true]");
  await page.click("#benchmark");
  await page.waitForFunction(() => document.getElementById("bench-text").textContent.includes("1920"), null, { timeout: 60000 });
  console.log(await page.textContent("#bench-text"));
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
