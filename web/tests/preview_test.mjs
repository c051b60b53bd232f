// The preview page in a real Chromium, opened from a file, held against the
// ondula program of a Linux build.
//   node preview_test.mjs PAGE.html ONDULA [SCREENSHOT_DIR]
// With ONDULA_SIMD set (baseline), the page's vector code is pinned as the
// variable pins the program's, and the frames alone are held against it.
// Exits non-zero with a message on the first failure.
import { chromium } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const [page_path, ondula_arg, shots] = process.argv.slice(2);
const ondula = ondula_arg && path.resolve(ondula_arg);
if (!page_path || !ondula) {
  console.error("usage: node preview_test.mjs PAGE.html ONDULA [SCREENSHOT_DIR]");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ondula-preview-test."));
const fail = (message) => { throw new Error(message); };
// Ends a pinned run after its frames.
class Pinned extends Error {}
const pinned = process.env.ONDULA_SIMD || "";
const started = Date.now();
const ok = (message) => console.log(`ok   [${((Date.now() - started) / 1000).toFixed(1)} s] ` + message);

// --- PNG files as the page and ondula write them: RGBA, or RGB when opaque; 8 or 16 bits
function decodePng(bytes) {
  const be32 = (i) => bytes.readUInt32BE(i);
  let at = 8, width = 0, height = 0, depth = 0, type = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = be32(at), name = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (name === "IHDR") {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4); depth = data[8]; type = data[9];
      if ((type !== 6 && type !== 2) || data[12] !== 0) fail(`unexpected PNG layout: colour type ${type}, interlace ${data[12]}`);
    } else if (name === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const channels = type === 6 ? 4 : 3, bpp = (depth === 16 ? 2 : 1) * channels, stride = width * bpp;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = out.subarray(y * stride, (y + 1) * stride), up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: { const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c); p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c; break; }
        default: fail("bad PNG filter " + filter);
      }
      row[i] = (line[i] + p) & 0xff;
    }
  }
  if (channels === 4) return { width, height, depth, pixels: out };
  // RGB: the same pixels as RGBA with alpha at full, so that either form compares.
  const size = depth === 16 ? 2 : 1, rgba = Buffer.alloc(width * height * 4 * size, 0xff);
  for (let p = 0; p < width * height; p++) out.copy(rgba, p * 4 * size, p * 3 * size, (p + 1) * 3 * size);
  return { width, height, depth, pixels: rgba };
}
function samePixels(what, page_png, cli_png) {
  const a = decodePng(page_png), b = decodePng(cli_png);
  if (a.width !== b.width || a.height !== b.height || a.depth !== b.depth)
    fail(`${what}: the page's frame is ${a.width} x ${a.height} at ${a.depth} bits, ondula's ${b.width} x ${b.height} at ${b.depth}`);
  if (!a.pixels.equals(b.pixels)) {
    let i = 0;
    while (a.pixels[i] === b.pixels[i]) i++;
    const bpp = a.depth === 16 ? 8 : 4, p = Math.floor(i / bpp);
    fail(`${what}: pixels differ first at (${p % a.width}, ${Math.floor(p / a.width)})`);
  }
  return a;
}
function runOndula(args, cwd = tmp) {
  const r = spawnSync(ondula, args, { cwd, encoding: "utf8" });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr.trim() };
}
function render(args, cwd = tmp) {
  const out = path.join(tmp, "cli.png");
  const r = runOndula(["render", ...args, "--output", out, "--quiet"], cwd);
  if (r.code !== 0) fail(`ondula render ${args.join(" ")}: ${r.stderr}`);
  return fs.readFileSync(out);
}

// --- The browser -------------------------------------------------------------
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");  // Chromium will not start as root otherwise
const chromium_path = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const context = await chromium.launchPersistentContext(path.join(tmp, "profile"), {
  executablePath: chromium_path, headless: true, args, viewport: { width: 1280, height: 860 },
});
const failures = [];
try {
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const requests = [];
  page.on("request", (r) => { if (!r.url().startsWith("data:") && !r.url().startsWith("blob:")) requests.push(r.url()); });
  const url = pathToFileURL(path.resolve(page_path)).href + (pinned ? "?simd=" + encodeURIComponent(pinned) : "");
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });
  if (errors.length) fail("the page threw: " + errors.join("; "));
  if (requests.length !== 1) fail("the page fetched more than itself: " + requests.join(", "));
  ok("opens from " + url + ", fetches nothing, renders the chart");
  if (shots) await page.screenshot({ path: path.join(shots, "first.png") });

  // One control per declared parameter, as ondula params lists them.
  const listing = runOndula(["params"]).stdout.split("\n").filter((l) => l.trim());
  const header = listing[0];
  const column = (line, name, next) => line.slice(header.indexOf(name), next ? header.indexOf(next) : undefined).trim();
  const declared = listing.slice(1).map((line) => ({
    name: column(line, "name", "flag"), flag: column(line, "flag", "type"), type: column(line, "type", "default"),
    dflt: column(line, "default", "valid range"), valid: column(line, "valid range", "slider range"),
    slider: column(line, "slider range", "choices"), choices: column(line, "choices"),
  }));
  const shown = await page.$$eval("#effect .param", (divs) => divs.map((div) => {
    const label = div.querySelector("label");
    const control = document.getElementById(label.htmlFor);
    return {
      label: label.textContent, tag: control.tagName, type: control.type, min: control.min, max: control.max,
      value: control.value, valueMin: div.querySelector("[id$=-value]")?.min, valueMax: div.querySelector("[id$=-value]")?.max,
      options: control.tagName === "SELECT" ? [...control.options].map((o) => `${o.value} ${o.text}`).join(", ") : "",
    };
  }));
  if (shown.length !== declared.length) fail(`${shown.length} controls for ${declared.length} declared parameters`);
  declared.forEach((d, i) => {
    const s = shown[i], where = `control ${i + 1} (${d.name})`;
    if (s.label !== d.name) fail(`${where} is labelled "${s.label}"`);
    if (d.type === "slider") {
      const [vmin, vmax] = d.valid.split(" to "), [smin, smax] = d.slider.split(" to ");
      if (s.type !== "range" || s.min !== smin || s.max !== smax || s.value !== d.dflt || s.valueMin !== vmin || s.valueMax !== vmax)
        fail(`${where}: ${JSON.stringify(s)} for ${JSON.stringify(d)}`);
    } else if (d.type === "popup") {
      if (s.tag !== "SELECT" || s.options !== d.choices || s.value !== d.dflt.split(" ")[0]) fail(`${where}: ${JSON.stringify(s)}`);
    } else if (d.type === "angle") {
      if (s.type !== "number" || `${s.value}°` !== d.dflt) fail(`${where}: ${JSON.stringify(s)}`);
    } else if (d.type === "point") {
      if (s.type !== "number" || s.value !== "320") fail(`${where}: the centre shows ${s.value}, not 320 (50% of 640)`);
    }
  });
  ok(`${shown.length} labelled controls: the names, ranges, defaults and choices of ondula params`);

  // Settings through the page's controls, held against ondula render.
  const set = async (settings) => {
    await page.click("#chart");
    await page.click("#reset");
    // Each control as a person changes it: its value, then its events.
    await page.evaluate((entries) => {
      for (const [id, value] of entries) {
        const el = document.getElementById(id);
        if (el.type === "checkbox") el.checked = Boolean(value);
        else el.value = String(value);
        if (String(el.value) !== String(value) && el.type !== "checkbox") throw new Error(`#${id} does not take ${value}`);
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      }
      return window.ondulaPreview.render();
    }, Object.entries(settings));
  };
  const pagePng = async () => {
    const bytes = await page.evaluate(async () => {
      const saved = await window.ondulaPreview.framePng();
      if (!saved) return { error: document.getElementById("error").textContent };
      const png = saved.png;
      let text = "";
      for (let i = 0; i < png.length; i += 0x8000) text += String.fromCharCode(...png.subarray(i, i + 0x8000));
      return { base64: btoa(text) };
    });
    if (bytes.error !== undefined) fail("the page refused: " + bytes.error);
    return Buffer.from(bytes.base64, "base64");
  };
  const cases = [
    { what: "asymmetric, 8-bit, enlarged", ui: { "param-1-value": 60, "param-6-value": 80, time: 12 },
      cli: ["--radius", "60", "--wave-height", "80", "--frame", "12", "--fps", "25"] },
    { what: "symmetric, 16-bit, keep-size", ui: { "param-1-value": 45, "param-3": 2, depth: 16, "keep-size": true, time: 7 },
      cli: ["--radius", "45", "--type-of-conversion", "2", "--depth", "16", "--keep-size", "--frame", "7", "--fps", "25"] },
    { what: "symmetric, 8-bit, centre outside the layer, flat", ui: { "param-1-value": 100, "param-2": -80, "param-2-y": 600, "param-3": 2, envelope: "flat", "param-6-value": 150 },
      cli: ["--radius", "100", "--center-of-ondula", "-80,600", "--type-of-conversion", "2", "--envelope", "flat", "--wave-height", "150"] },
    { what: "asymmetric, 16-bit, proxy 1/3, 30 fps", ui: { "param-1-value": 70, "param-4-value": -4.5, "param-7": 33, depth: 16, downsample: 3, fps: 30, time: 40 },
      cli: ["--radius", "70", "--wave-speed", "-4.5", "--ondula-phase", "33", "--depth", "16", "--downsample", "3", "--frame", "40", "--fps", "30"] },
  ];
  for (const c of cases) {
    await set(c.ui);
    const frame = samePixels(c.what, await pagePng(), render(c.cli));
    ok(`${c.what}: ${frame.width} x ${frame.height}, ${frame.depth}-bit, the pixels of ondula render`);
  }
  await page.fill("#fps", "25");

  // Dragging on the image moves the centre; the command renders the frame.
  await set({ "param-1-value": 50, "param-6-value": 60 });
  // The frame grows with the centre's place, so each step is aimed with the
  // geometry of the frame on show.
  const settle = () => page.evaluate(() => window.ondulaPreview.idle());
  const at = async (lx, ly) => {
    await settle();
    const box = await page.locator("#canvas").boundingBox();
    const info = await page.evaluate(() => window.ondulaPreview.info);
    return [box.x + ((info.origin_x + lx + 0.5) / info.width) * box.width, box.y + ((info.origin_y + ly + 0.5) / info.height) * box.height];
  };
  await page.mouse.move(...(await at(100, 100)));
  await page.mouse.down();
  await page.mouse.move(...(await at(150, 120)), { steps: 4 });
  await page.mouse.move(...(await at(200, 140)));
  await page.mouse.up();
  await settle();
  const centre = [await page.inputValue("#param-2"), await page.inputValue("#param-2-y")];
  if (centre.join(",") !== "200,140") fail(`after the drag the centre is ${centre}, not 200,140`);
  if (shots) await page.screenshot({ path: path.join(shots, "dragged.png") });
  await page.click("#copy");
  const line = await page.evaluate(() => window.ondulaPreview.command());
  if (!line.includes("--center-of-ondula 200,140")) fail("the command lacks the dragged centre: " + line);
  const words = line.split(" ");
  if (words[0] !== "ondula" || words[1] !== "render" || line.includes("'")) fail("unexpected command: " + line);
  const from_command = runOndula(words.slice(1).concat(["--quiet"]));
  if (from_command.code !== 0) fail(`${line}: ${from_command.stderr}`);
  samePixels("the copied command", await pagePng(), fs.readFileSync(path.join(tmp, "ondula.png")));
  ok("a drag moves the centre to 200,140; the copied command renders the page's frame: " + line);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const saved = path.join(tmp, "downloaded.png");
  await download.saveAs(saved);
  if (download.suggestedFilename() !== "ondula.png") fail("Download PNG offers " + download.suggestedFilename());
  samePixels("Download PNG", fs.readFileSync(saved), fs.readFileSync(path.join(tmp, "ondula.png")));
  ok("Download PNG saves ondula.png, the command's pixels");

  // Play advances time at the chosen rate.
  const before = Number(await page.inputValue("#time"));
  await page.click("#play");
  await page.waitForTimeout(600);
  await page.click("#play");
  const after = Number(await page.inputValue("#time"));
  if (!(after > before)) fail(`play did not advance the frame (${before} -> ${after})`);
  const status = await page.textContent("#status");
  ok(`play: frame ${before} -> ${after} in 0.6 s at 25 fps; ${status}`);

  // Benchmark: the 1920 x 1080 frame on one worker and split over four
  // workers at once, each as a time and a rate.
  await page.getByRole("button", { name: "Benchmark" }).click();
  await page.waitForFunction(() => document.getElementById("bench-text").textContent.includes("WebAssembly SIMD"), null, { timeout: 120000 });
  const benchText = await page.textContent("#bench-text");
  // The page has a worker a core, up to 8: four of them where it has four.
  const split = Math.min(4, await page.evaluate(() => Math.min(8, navigator.hardwareConcurrency || 4)));
  for (const who of ["1 worker", ...(split > 1 ? [`${split} workers`] : [])])
    if (!new RegExp(`1920 x 1080, 8-bit, ${who}: [\\d.]+ ms, [\\d.]+ frames per second`).test(benchText))
      fail(`Benchmark gives no 1920 x 1080 figure on ${who}: ${benchText}`);
  if (!(await page.isEnabled("#benchmark"))) fail("Benchmark stays disabled after its figures");
  ok("Benchmark: " + benchText.split("\n").filter((l) => l.startsWith("1920")).join("; "));

  // The user's own 16-bit PNG, through our decoder: depth survives.
  const deep = path.join(tmp, "deep.png");
  render(["--depth", "16", "--radius", "30", "--keep-size"]);
  fs.copyFileSync(path.join(tmp, "cli.png"), deep);
  await set({});
  await page.setInputFiles("#file", deep);
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("deep.png"));
  await page.fill("#param-1-value", "55");
  await settle();
  if ((await page.inputValue("#depth")) !== "16") fail("a 16-bit PNG did not set the depth to 16");
  samePixels("a 16-bit PNG of the user's", await pagePng(), render(["--input", deep, "--radius", "55", "--depth", "16", "--frame", "0", "--fps", "25"]));
  ok("a 16-bit PNG opened through the file picker renders as ondula render --input renders it");

  // Images dropped on the frame: an 8-bit PNG through our reader, exactly;
  // a JPEG through the browser's decoder, at 8 bits.
  const drop = (file, type) => page.evaluate(({ name, base64, type }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], name, { type }));
    document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, { name: path.basename(file), base64: fs.readFileSync(file).toString("base64"), type });
  const flat = path.join(tmp, "flat.png");
  fs.copyFileSync(render(["--radius", "20", "--wave-height", "90", "--frame", "5", "--fps", "25"]) && path.join(tmp, "cli.png"), flat);
  await drop(flat, "image/png");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("flat.png"));
  await settle();
  samePixels("a dropped 8-bit PNG", await pagePng(), render(["--input", flat, "--radius", "55", "--depth", "8", "--frame", "0", "--fps", "25"]));
  const jpeg = path.join(tmp, "photo.jpg");
  execFileSync("ffmpeg", ["-v", "error", "-i", flat, "-frames:v", "1", jpeg]);
  await drop(jpeg, "image/jpeg");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("photo.png"));
  await settle();
  const jpeg_info = await page.evaluate(() => [document.getElementById("error").hidden, window.ondulaPreview.info, window.ondulaPreview.command()]);
  if (!jpeg_info[0] || jpeg_info[1].input_width !== decodePng(fs.readFileSync(flat)).width || !jpeg_info[2].includes("--input photo.png"))
    fail("a dropped JPEG did not render: " + JSON.stringify(jpeg_info));
  ok(`dropped on the frame: an 8-bit PNG renders as ondula render --input does; a JPEG, decoded by the browser, renders (${jpeg_info[1].width} x ${jpeg_info[1].height})`);
  if (pinned) throw new Pinned();

  // ondula preview --input: a copy of the page that opens on the image.
  const embedded = path.join(tmp, "embedded.html");
  const made = runOndula(["preview", "--input", deep, "--output", embedded, "--no-open"]);
  if (made.code !== 0 || made.stdout.trim() !== embedded) fail(`ondula preview: ${made.code} ${made.stdout} ${made.stderr}`);
  await page.goto(pathToFileURL(embedded).href);
  await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });
  const opened = await page.textContent("#input-name");
  if (!opened.startsWith("deep.png, 640 x 480") || (await page.inputValue("#depth")) !== "16") fail("the page of ondula preview --input shows " + opened);
  samePixels("the page of ondula preview --input", await pagePng(), render(["--input", deep, "--frame", "0", "--fps", "25"]));
  ok("ondula preview --input writes a page that opens on the image: " + opened);
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });

  // An oversized image is refused in ondula's words.
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(30001, 0); ihdr.writeUInt32BE(2, 4); ihdr.set([8, 6, 0, 0, 0], 8);
  const pngChunk = (type, data) => {
    const head = Buffer.alloc(8); head.writeUInt32BE(data.length, 0); head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(Buffer.concat([head.subarray(4), data])) : crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const rows = Buffer.alloc(2 * (30001 * 4 + 1));
  const big = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk("IHDR", ihdr),
    pngChunk("IDAT", zlib.deflateSync(rows)), pngChunk("IEND", Buffer.alloc(0))]);
  fs.writeFileSync(path.join(tmp, "big.png"), big);
  await page.setInputFiles("#file", path.join(tmp, "big.png"));
  await page.waitForSelector("#error:not([hidden])");
  const shown_error = await page.textContent("#error");
  const cli_error = runOndula(["render", "--input", "big.png"]);
  if (cli_error.code !== 7 || shown_error !== cli_error.stderr) fail(`the page says "${shown_error}", ondula (${cli_error.code}) "${cli_error.stderr}"`);
  ok("an image of 30001 x 2 pixels: " + shown_error);
  const cut = path.join(tmp, "cut.png");
  fs.writeFileSync(cut, fs.readFileSync(flat).subarray(0, 4000));
  await page.setInputFiles("#file", cut);
  await page.waitForFunction(() => document.getElementById("error").textContent.includes("cut.png"));
  const cut_error = await page.textContent("#error");
  const cli_cut = runOndula(["render", "--input", "cut.png"]);
  if (cli_cut.code !== 3 || cut_error !== cli_cut.stderr) fail(`the page says "${cut_error}", ondula (${cli_cut.code}) "${cli_cut.stderr}"`);
  ok("a cut PNG file: " + cut_error);
  // A small file whose image data inflates far past its image: 64 x 64
  // pixels, then gigabytes of zeros in 5 MB. The page inflates what the
  // image needs and no more, and shows the frame ondula renders of the
  // same pixels without the zeros (libpng, which ondula reads it with here,
  // inflates them all to check the stream, 11 s of work).
  {
    const width = 64, height = 64, stride = width * 4 + 1;
    const image = Buffer.alloc(stride * height);
    for (let i = 0; i < image.length; i++) image[i] = i % stride === 0 ? 0 : (i * 7) & 0xff;
    const zeros = Buffer.alloc(64 << 20), repeats = 72;
    const sync = { finishFlush: zlib.constants.Z_SYNC_FLUSH };
    const head = zlib.deflateRawSync(image, sync), tail = zlib.deflateRawSync(zeros, sync);
    // zlib's check of it all: the zeros add nothing to a, and a each to b.
    let a = 1, b = 0;
    for (const v of image) { a = (a + v) % 65521; b = (b + a) % 65521; }
    b = (b + a * ((zeros.length * repeats) % 65521)) % 65521;
    const check = Buffer.alloc(4); check.writeUInt32BE(((b << 16) | a) >>> 0, 0);
    const data = Buffer.concat([Buffer.from([0x78, 0x01]), head, ...Array(repeats).fill(tail),
      Buffer.from([0x01, 0x00, 0x00, 0xff, 0xff]), check]);
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0); header.writeUInt32BE(height, 4); header.set([8, 6, 0, 0, 0], 8);
    const bomb = path.join(tmp, "bomb.png");
    fs.writeFileSync(bomb, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk("IHDR", header), pngChunk("IDAT", data), pngChunk("IEND", Buffer.alloc(0))]));
    await page.setInputFiles("#file", bomb);
    await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("bomb.png") ||
      document.getElementById("error").textContent.includes("bomb.png"), null, { timeout: 60000 });
    const named = await page.textContent("#input-name");
    if (!named.startsWith("bomb.png, 64 x 64")) fail("a PNG of 4.5 GB of image data: the page shows " + (await page.textContent("#error")));
    const plain = path.join(tmp, "plain.png");
    fs.writeFileSync(plain, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk("IHDR", header), pngChunk("IDAT", zlib.deflateSync(image)), pngChunk("IEND", Buffer.alloc(0))]));
    samePixels("a PNG of 4.5 GB of image data", await pagePng(), render(["--input", plain, "--frame", "0", "--fps", "25"]));
    ok(`a PNG of ${fs.statSync(bomb).size} bytes whose image data inflates to ${(zeros.length * repeats / 2 ** 30).toFixed(1)} GB: read as its 64 x 64 image`);
  }
  await page.fill("#param-1-value", "250");
  await settle();
  const range_error = await page.textContent("#error");
  if (range_error !== runOndula(["render", "--radius", "250"]).stderr) fail("out-of-range message differs: " + range_error);
  ok("a value past the range: " + range_error);
  if (shots) await page.screenshot({ path: path.join(shots, "error.png") });

  // --- Under pressure ----------------------------------------------------------
  const errorShown = () => page.waitForSelector("#error:not([hidden])");
  const shownError = () => page.textContent("#error");
  const idle = () => page.evaluate(() => window.ondulaPreview.idle());
  await page.click("#chart");
  await page.click("#reset");
  await idle();

  // A frame rate of 0 or below is refused as the command refuses it.
  for (const fps of ["0", "-5"]) {
    await page.fill("#fps", fps);
    await errorShown();
    await idle();
    const expected = runOndula(["render", "--frame", "0", "--fps", fps, "--output", path.join(tmp, "x.png")]).stderr;
    if ((await shownError()) !== expected) fail(`--fps ${fps}: the page says "${await shownError()}", ondula "${expected}"`);
  }
  await page.fill("#fps", "25");
  await page.waitForSelector("#error", { state: "hidden" });
  ok("a frame rate of 0 or -5 is refused in the command's words");

  // An error met while playing stays, and playing pauses on it.
  await page.click("#play");
  await page.waitForFunction(() => Number(document.getElementById("time").value) > 1);
  await page.setInputFiles("#file", cut);
  await errorShown();
  await idle();
  await page.waitForFunction(() => document.getElementById("play").getAttribute("aria-pressed") === "false");
  const frameThen = await page.inputValue("#time");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await idle();
  if ((await page.$("#error[hidden]")) || !(await shownError()).includes("cut.png"))
    fail("the cut file's error did not stay: " + (await shownError()));
  if ((await page.inputValue("#time")) !== frameThen) fail("playing went on after the error");
  await page.fill("#param-1-value", "30");
  await page.waitForSelector("#error", { state: "hidden" });
  ok("a cut PNG chosen while playing: the error stays, playing pauses at frame " + frameThen + ", the next change clears it");

  // The command's words for files the page once worded its own way.
  const pngFile = (name, w, h, data, type = 6) => {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(w, 0); header.writeUInt32BE(h, 4); header.set([8, type, 0, 0, 0], 8);
    const file = path.join(tmp, name);
    fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk("IHDR", header), pngChunk("IDAT", data), pngChunk("IEND", Buffer.alloc(0))]));
    return file;
  };
  const messages = [
    ["claims.png", pngFile("claims.png", 30000, 30000, zlib.deflateSync(Buffer.alloc(8)))],
    ["short.png", pngFile("short.png", 64, 64, zlib.deflateSync(Buffer.alloc(100)))],
  ];
  await drop(flat, "image/png");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("flat.png"));
  for (const [name, file] of messages) {
    await page.setInputFiles("#file", file);
    await page.waitForFunction((n) => document.getElementById("error").textContent.includes(n), name);
    const expected = runOndula(["render", "--input", name, "--output", path.join(tmp, "x.png")]).stderr;
    if ((await shownError()) !== expected) fail(`${name} (${fs.statSync(file).size} bytes): the page says "${await shownError()}", ondula "${expected}"`);
  }
  // The image on show stays, in every worker.
  await page.click("#reset");
  await page.fill("#param-1-value", "35");
  await idle();
  if (!(await page.textContent("#input-name")).startsWith("flat.png")) fail("a refused file took the image's place: " + (await page.textContent("#input-name")));
  samePixels("the image on show after refused files", await pagePng(), render(["--input", flat, "--radius", "35", "--frame", "0", "--fps", "25", "--depth", "8"]));
  ok("the command's words for a header claiming 30000 x 30000 in 69 bytes and for data that inflates short, the image on show kept");

  // Narrow windows: the frame above the controls, as wide as the window, no
  // sideways scrolling.
  await page.click("#chart");
  for (const width of [360, 420, 600, 820]) {
    await page.setViewportSize({ width, height: 800 });
    await idle();
    const look = await page.evaluate(() => {
      const frame = document.getElementById("canvas").getBoundingClientRect();
      const form = document.getElementById("controls").getBoundingClientRect();
      const status = document.getElementById("status");
      return { frame: frame.width, frameBottom: frame.bottom, formTop: form.top, scroll: document.documentElement.scrollWidth,
        inner: innerWidth, statusLines: Math.round(status.getBoundingClientRect().height / parseFloat(getComputedStyle(status).lineHeight)) };
    });
    if (look.frame < Math.min(640, width - 40) || look.frameBottom > look.formTop || look.scroll > look.inner || look.statusLines > 4)
      fail(`at ${width} px: ${JSON.stringify(look)}`);
    if (shots) await page.screenshot({ path: path.join(shots, `width-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 860 });
  ok("at 360, 420, 600 and 820 px the frame is above the controls, as wide as the window allows, nothing scrolls sideways");

  // Smaller things: one thing named Frame; the whole command in its box,
  // broken between words; Keep size says the frame is cropped; the rate
  // shown is this run's; Radius 0 is noted as the command notes it.
  await page.click("#chart");
  await page.click("#reset");
  await idle();
  if ((await page.getByLabel("Frame", { exact: true }).count()) !== 1) fail("more than one thing is named Frame");
  const note = await page.textContent("#note");
  const expectedNote = runOndula(["render", "--output", path.join(tmp, "x.png"), "--quiet"]).stderr;
  if (note !== expectedNote) fail(`Radius 0: the page notes "${note}", ondula "${expectedNote}"`);
  await set({ "param-1-value": 40, downsample: 2, "keep-size": true, "param-2": 100, "param-2-y": 90 });
  const box = await page.evaluate(() => {
    const b = document.getElementById("command");
    return { value: b.value, fits: b.scrollHeight <= b.clientHeight + 2 };
  });
  const joined = box.value.replace(/ \\\n  /g, " ");
  if (!box.fits || joined !== (await page.evaluate(() => window.ondulaPreview.command())) || !joined.includes("--downsample 2 --keep-size"))
    fail("the command box: " + JSON.stringify(box));
  const cropped = await page.textContent("#status");
  if (!cropped.includes("cropped to the layer") || cropped.includes("layer at")) fail("with Keep size the status says " + cropped);
  ok("one control is named Frame; the command box shows the whole command a word a line-break at most; Keep size: " + cropped);

  // A dropped file named ".png" becomes ".png-ondula.png", as the command
  // names it; a JPEG's command names a PNG that does not exist, and the
  // page says so.
  await drop(flat, "image/png");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("flat.png"));
  const dot = path.join(tmp, ".png");
  fs.copyFileSync(flat, dot);
  await drop(dot, "image/png");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith(".png,"));
  await idle();
  const [dotDownload] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  // The page names it as the command does; Chromium drops a leading dot
  // from what it saves (no hidden files from a download).
  const offered = await page.evaluate(() => window.ondulaPreview.info.output_name);
  if (offered !== ".png-ondula.png" || dotDownload.suggestedFilename().replace(/^\./, "") !== "png-ondula.png")
    fail(`a file named .png is offered as ${offered}, saved as ${dotDownload.suggestedFilename()}`);
  await drop(jpeg, "image/jpeg");
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("photo.png"));
  await idle();
  const commandNote = await page.textContent("#command-note");
  if (!commandNote.includes("photo.jpg") || !commandNote.includes("photo.png")) fail("no word on the JPEG's PNG: " + commandNote);
  ok(`.png is offered as .png-ondula.png (saved as ${dotDownload.suggestedFilename()}); next to a JPEG's command: ${commandNote}`);

  // Big images: rendered off the page's thread, in parts, with progress; a
  // newer change supersedes the frame under way; a proxy while dragging.
  const bigPhoto = path.join(tmp, "big-photo.png");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", bigPhoto]);
  await page.setInputFiles("#file", bigPhoto);
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("big-photo.png"));
  await page.click("#reset");
  await idle();
  const logBefore = await page.evaluate(() => window.ondulaPreview.progressLog.length);
  await page.fill("#param-1-value", "60");
  // The page answers while the frame renders (12 million pixels: not done
  // within a script's round trip).
  if (!(await page.evaluate(() => window.ondulaPreview.busy()))) fail("the page answered only once the frame was done");
  await page.fill("#param-1-value", "61");
  await page.fill("#param-6-value", "90");
  await idle();
  const bigCommand = await page.evaluate(() => window.ondulaPreview.command());
  if (!bigCommand.includes("--radius 61") || !bigCommand.includes("--wave-height 90")) fail("the frame on show is not the newest: " + bigCommand);
  // Parts were drawn as they came, the progress counted them.
  const log = await page.evaluate((n) => window.ondulaPreview.progressLog.slice(n), logBefore);
  const during = log.find(([, done, total]) => done < total);
  if (!during) fail("no progress was shown part way: " + JSON.stringify(log.slice(0, 5)));
  during.shift();
  // A drag of the Radius slider shows a proxy; the full frame on release.
  const slider = await page.locator("#param-1").boundingBox();
  await page.mouse.move(slider.x + slider.width * 0.3, slider.y + slider.height / 2);
  await page.mouse.down();
  await page.mouse.move(slider.x + slider.width * 0.5, slider.y + slider.height / 2, { steps: 3 });
  await page.waitForFunction(() => document.getElementById("status").textContent.includes("proxy while dragging"));
  const dragged = await page.textContent("#status");
  await page.mouse.up();
  await page.waitForFunction(() => !document.getElementById("status").textContent.includes("proxy while dragging"));
  await idle();
  const released = await page.inputValue("#param-1-value");
  samePixels("the big image after the drag", await pagePng(), render(["--input", bigPhoto, "--radius", released, "--wave-height", "90", "--frame", "0", "--fps", "25", "--depth", "8"]));
  ok(`4000 x 3000: progress ${during[0]} of ${during[1]} parts read while rendering, the newest change on show; dragging: ${dragged}; on release the command's pixels`);
  if (shots) await page.screenshot({ path: path.join(shots, "big.png") });

  // A 20000 x 20000 image renders; saving it is past the page's own memory, and it says so.
  const huge = path.join(tmp, "huge.png");
  const hugeRows = Buffer.alloc(20000 * 20001);
  for (let y = 0; y < 20000; y += 97) hugeRows.fill(200, y * 20001 + 1, (y + 1) * 20001);
  fs.writeFileSync(huge, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", Buffer.from([0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 0, 0, 0, 0])),
    pngChunk("IDAT", zlib.deflateSync(hugeRows, { level: 1 })), pngChunk("IEND", Buffer.alloc(0))]));
  await page.click("#reset");  // Radius 0: the frame is the layer, copied in parts
  await idle();
  await page.setInputFiles("#file", huge);
  await page.waitForFunction(() => document.getElementById("input-name").textContent.startsWith("huge.png") ||
    !document.getElementById("error").hidden, null, { timeout: 120000 });
  await page.evaluate(() => window.ondulaPreview.idle());
  if (!(await page.$("#error[hidden]"))) fail("a 20000 x 20000 PNG: " + (await shownError()));
  const hugeStatus = await page.textContent("#status");
  await page.click("#download");
  await errorShown();
  const saveError = await shownError();
  if (!saveError.startsWith("preview page: ") || !saveError.includes("4 GB")) fail("saving 20000 x 20000: " + saveError);
  ok(`a 20000 x 20000 PNG renders (${hugeStatus}); saving it: ${saveError}`);
  if (errors.length) fail("the page threw: " + errors.join("; "));
} catch (e) {
  if (!(e instanceof Pinned)) failures.push(e.message);
} finally {
  await context.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
if (failures.length) {
  console.error("preview test: " + failures.join("\n"));
  process.exit(1);
}
console.log(`preview test: all passed${pinned ? ` (the frames, at ONDULA_SIMD=${pinned})` : ""}`);

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) { c ^= b; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; }
  return (c ^ 0xffffffff) >>> 0;
}
