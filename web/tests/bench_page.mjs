// The page's figures beside the native ones, from one run: rounds that
// alternate the native benchmark frame (ondula_web_frame, one thread) with
// the page's Benchmark button in Chromium (one worker, then four and all
// of them at once; the native frame also at ONDULA_SIMD=baseline),
// then the page playing a 1920 x 1080 image frame after frame on 4 workers
// (what a 4-core machine has), every step of a frame included. Medians.
//   node bench_page.mjs PAGE.html [ONDULA_WEB_FRAME] [ROUNDS]
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [pagePath, nativePath, roundsArg] = process.argv.slice(2);
if (!pagePath) {
  console.error("usage: node bench_page.mjs PAGE.html [ONDULA_WEB_FRAME] [ROUNDS]");
  process.exit(2);
}
const rounds = Number(roundsArg) || 3;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ondula-bench-page."));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const context = await chromium.launchPersistentContext(path.join(tmp, "profile"), { executablePath, headless: true, args,
  viewport: { width: 1280, height: 860 } });
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const figures = new Map();  // label -> [ms]
const add = (label, ms) => { if (!figures.has(label)) figures.set(label, []); figures.get(label).push(ms); };
const url = (query) => pathToFileURL(path.resolve(pagePath)).href + query;
try {
  const page = context.pages()[0] || (await context.newPage());
  for (let round = 0; round < rounds; round++) {
    if (nativePath) {
      const out = execFileSync(nativePath, ["20"], { encoding: "utf8" });
      for (const m of out.matchAll(/(\d+ x \d+), 8-bit, 1 thread: ([\d.]+) ms/g)) add(`native ${m[1]}, 1 thread`, Number(m[2]));
      // The native build's per-pixel path (SSE2, no held positions or
      // samples): what the page is without its vector code's reach.
      const base = execFileSync(nativePath, ["20"], { encoding: "utf8", env: { ...process.env, ONDULA_SIMD: "baseline" } });
      for (const m of base.matchAll(/(\d+ x \d+), 8-bit, 1 thread: ([\d.]+) ms/g)) add(`native ${m[1]}, 1 thread, ONDULA_SIMD=baseline`, Number(m[2]));
    }
    await page.goto(url(""));
    await page.waitForSelector("body[data-ready=true]");
    await page.click("#benchmark");
    await page.waitForFunction(() => document.getElementById("bench-text").textContent.includes("WebAssembly SIMD"), null, { timeout: 120000 });
    const text = await page.textContent("#bench-text");
    for (const m of text.matchAll(/(\d+ x \d+), 8-bit, (\d+ workers?): ([\d.]+) ms/g)) add(`page ${m[1]}, ${m[2]}`, Number(m[3]));
  }
  // Playing: each frame asked for once the last is on show, as Play does.
  const still = path.join(tmp, "still-1920x1080.png");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", still]);
  for (const [query, label] of [["?workers=4", "4 workers"], ["?workers=1", "1 worker"]]) {
    await page.goto(url(query));
    await page.waitForSelector("body[data-ready=true]");
    await page.setInputFiles("#file", still);
    await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("still"));
    await page.evaluate(() => window.ondulaPreview.idle());
    const times = await page.evaluate(async () => {
      const set = (id, v) => { const el = document.getElementById(id); el.value = String(v); el.dispatchEvent(new Event("input", { bubbles: true })); el.dispatchEvent(new Event("change", { bubbles: true })); };
      set("param-1-value", 100); set("param-6-value", 100); set("param-3", 2);
      await window.ondulaPreview.idle();
      const out = [];
      for (let round = 0; round < 3; round++) {
        const t0 = performance.now();
        for (let f = 1; f <= 24; f++) {
          document.getElementById("time").value = String(round * 24 + f);
          await window.ondulaPreview.render();
        }
        out.push((performance.now() - t0) / 24);
      }
      return out;
    });
    for (const ms of times) add(`page playing 1920 x 1080 (${label}), every step`, ms);
  }
} finally {
  await context.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
const [load] = os.loadavg();
console.log(`${os.cpus().length} cores, load average ${load.toFixed(1)}; medians of ${rounds} rounds (playing: of 3 runs of 24 frames)`);
for (const [label, values] of figures) {
  const ms = median(values);
  console.log(`${label}: ${ms.toFixed(2)} ms, ${(1000 / ms).toFixed(1)} frames per second`);
}
const ratio = (a, b) => figures.has(a) && figures.has(b) ? (median(figures.get(a)) / median(figures.get(b))).toFixed(2) : "?";
console.log(`page on 1 worker against native on 1 thread: 640 x 480 ${ratio("page 640 x 480, 1 worker", "native 640 x 480, 1 thread")}x, ` +
  `1920 x 1080 ${ratio("page 1920 x 1080, 1 worker", "native 1920 x 1080, 1 thread")}x`);
