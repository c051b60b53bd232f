// One of the page's workers: a module of its own (the effect and the host
// library), its own copy of the image, and the parts of frames it is asked
// for. It answers each message in turn, with the message's id.
"use strict";

let module = null, api = null;
const queue = [];
let working = false;

const reply = (message, transfer) => self.postMessage(message, transfer || []);

self.onmessage = (event) => {
  queue.push(event.data);
  if (!working) work();
};

async function work() {
  working = true;
  while (queue.length) {
    const message = queue.shift();
    try {
      await handle(message);
    } catch (e) {
      reply({ id: message.id, ok: false, error: `ondula render: ${(e && e.message) || e}` });
    }
  }
  working = false;
}

// --- PNG files: chunks, CRC, and the compression of what we write ----------
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function adler32(bytes) {
  let a = 1, b = 0;
  for (let i = 0; i < bytes.length; ) {
    const end = Math.min(bytes.length, i + 5552);
    for (; i < end; i++) { a += bytes[i]; b += a; }
    a %= 65521; b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}
const be32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}
function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}
async function throughStream(bytes, stream) {
  const response = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await response.arrayBuffer());
}
// A zlib stream of stored blocks holding `raw`.
function storedZlib(raw) {
  const blocks = [new Uint8Array([0x78, 0x01])];
  let at = 0;
  do {
    const n = Math.min(65535, raw.length - at);
    blocks.push(new Uint8Array([at + n === raw.length ? 1 : 0, n & 0xff, n >> 8, ~n & 0xff, (~n >> 8) & 0xff]), raw.subarray(at, at + n));
    at += n;
  } while (at < raw.length);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, adler32(raw));
  blocks.push(tail);
  return concat(blocks);
}
// Straight RGBA at 8 bits as a PNG (stored blocks), for images the browser decoded.
function rgbaPng(width, height, rgba) {
  const rows = new Uint8Array(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return concat([new Uint8Array(PNG_SIGNATURE), chunk("IHDR", header(width, height)), chunk("IDAT", storedZlib(rows)), chunk("IEND", new Uint8Array(0))]);
}
function header(width, height) {
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return ihdr;
}
// What our writer wrote (the image data in stored blocks), its image data
// deflated by the browser; every other chunk as it was.
async function deflated(bytes) {
  const before = [], after = [], idat = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = be32(bytes, at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const end = at + 12 + length;
    if (type === "IDAT") idat.push(bytes.subarray(at + 8, at + 8 + length));
    else (idat.length ? after : before).push(bytes.subarray(at, end));
    at = end;
  }
  const raw = await throughStream(concat(idat), new DecompressionStream("deflate"));
  const data = await throughStream(raw, new CompressionStream("deflate"));
  return concat([new Uint8Array(PNG_SIGNATURE), ...before, chunk("IDAT", data), ...after]);
}

const stem = (name) => { const i = name.lastIndexOf("."); return i > 0 ? name.slice(0, i) : name; };

// --- Messages ----------------------------------------------------------------
async function handle(m) {
  switch (m.type) {
    case "start": {
      module = await OndulaModule({
        onAbort: () => reply({ type: "aborted" }),
        // The page's way to pin a vector level, as ONDULA_SIMD does natively.
        preRun: [(M) => { if (m.simd) M.ENV.ONDULA_SIMD = m.simd; }],
      });
      api = {
        declarations: module.cwrap("ondula_declarations", "string", []),
        error: module.cwrap("ondula_error", "string", []),
        checkPng: module.cwrap("ondula_check_png", "number", ["string"]),
        loadPng: module.cwrap("ondula_load_png", "number", ["string"]),
        useChart: module.cwrap("ondula_use_chart", null, []),
        hasImage: module.cwrap("ondula_has_image", "number", []),
        imageInfo: module.cwrap("ondula_image_info", "string", []),
        geometry: module.cwrap("ondula_geometry", "string", ["string"]),
        renderPart: module.cwrap("ondula_render_part", "number", ["string", "number", "number", "number"]),
        partInfo: module.cwrap("ondula_part_info", "string", []),
        partDisplay: module.cwrap("ondula_part_display", "number", []),
        partRaw: module.cwrap("ondula_part_raw", "number", []),
        frameBegin: module.cwrap("ondula_frame_begin", "number", ["number", "number", "number", "number", "number"]),
        writeFrame: module.cwrap("ondula_write_frame", "number", ["string"]),
        benchmark: module.cwrap("ondula_benchmark", "number", ["number", "number", "number"]),
        benchmarkPart: module.cwrap("ondula_benchmark_part", "number", ["number", "number", "number", "number", "number"]),
      };
      const declarations = api.declarations();
      return reply(!declarations ? { id: m.id, ok: false, error: api.error() } : { id: m.id, ok: true, declarations });
    }
    case "open":
      return reply(await open(m));
    case "chart":
      api.useChart();
      return reply({ id: m.id, ok: true, image: JSON.parse(api.imageInfo()) });
    case "geometry": {
      const text = api.geometry(m.settings);
      return reply(!text ? { id: m.id, ok: false, error: api.error() } : { id: m.id, ok: true, info: JSON.parse(text) });
    }
    case "part": {
      const t0 = performance.now();
      if (api.renderPart(m.settings, m.top, m.bottom, m.scale) !== 0) return reply({ id: m.id, ok: false, error: api.error() });
      const info = JSON.parse(api.partInfo());
      const out = { id: m.id, ok: true, info, ms: performance.now() - t0 };
      const transfer = [];
      if (m.raw) {
        out.raw = module.HEAPU8.slice(api.partRaw(), api.partRaw() + info.raw_bytes).buffer;
        transfer.push(out.raw);
      } else {
        const n = info.display_width * info.display_height * 4;
        out.display = module.HEAPU8.slice(api.partDisplay(), api.partDisplay() + n).buffer;
        transfer.push(out.display);
      }
      return reply(out, transfer);
    }
    case "save": {
      const at = api.frameBegin(m.width, m.height, m.depth, m.offset_x, m.offset_y);
      if (at === 0) return reply({ id: m.id, ok: false, error: api.error() });
      const row = m.width * (m.depth === 16 ? 8 : 4);
      for (const p of m.parts) module.HEAPU8.set(new Uint8Array(p.raw), at + p.top * row);
      m.parts = null;
      if (api.writeFrame("/tmp/frame.png") !== 0) return reply({ id: m.id, ok: false, error: api.error() });
      const stored = module.FS.readFile("/tmp/frame.png");
      module.FS.unlink("/tmp/frame.png");
      reply({ id: m.id, progress: "compressing" });
      const png = await deflated(stored);
      return reply({ id: m.id, ok: true, png: png.buffer }, [png.buffer]);
    }
    case "benchmark": {
      const ms = m.bottom > m.top ? api.benchmarkPart(m.width, m.height, m.frames, m.top, m.bottom) : api.benchmark(m.width, m.height, m.frames);
      return reply({ id: m.id, ok: ms >= 0, ms, error: ms >= 0 ? "" : "the benchmark frame did not render" });
    }
    default:
      return reply({ id: m.id, ok: false, error: "ondula render: unknown request " + m.type });
  }
}

// A PNG goes through our own reader, as ondula reads it (16 bits stay 16);
// other formats are decoded by the browser and handed over as 8-bit RGBA.
async function open(m) {
  let name = m.name, png = new Uint8Array(m.bytes);
  const isPng = png.length >= 8 && PNG_SIGNATURE.every((v, i) => png[i] === v);
  if (!isPng) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([png]), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    } catch (e) {
      return { id: m.id, ok: false, error: `ondula render: ${name}: not an image this browser can decode`, image: api.hasImage() === 1 };
    }
    name = stem(name) + ".png";
    if (bitmap.width > 30000 || bitmap.height > 30000) {
      // Our check words the refusal: a header of that size is enough.
      module.FS.writeFile(name, concat([new Uint8Array(PNG_SIGNATURE), chunk("IHDR", header(bitmap.width, bitmap.height))]));
      api.checkPng(name);
      module.FS.unlink(name);
      return { id: m.id, ok: false, error: api.error(), image: api.hasImage() === 1 };
    }
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = c.getContext("2d");
    g.drawImage(bitmap, 0, 0);
    const rgba = g.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: "srgb" }).data;
    png = rgbaPng(bitmap.width, bitmap.height, new Uint8Array(rgba.buffer));
  }
  // The file lives in the module's file system only while it is read.
  module.FS.writeFile(name, png);
  try {
    // The header first: an image past a limit is refused unread.
    if (api.checkPng(name) !== 0 || api.loadPng(name) !== 0) return { id: m.id, ok: false, error: api.error(), image: api.hasImage() === 1 };
  } finally {
    module.FS.unlink(name);
  }
  return { id: m.id, ok: true, name, width: be32(png, 16), height: be32(png, 20), bitDepth: png[24], decoded: !isPng, image: JSON.parse(api.imageInfo()) };
}
