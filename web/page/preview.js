// The page: controls built from the effect's declarations, the frame
// rendered by the effect compiled into this page, and the command that
// renders the same frame with ondula.
"use strict";

(async function () {
  const $ = (id) => document.getElementById(id);
  // An abort (memory the page cannot have) ends the module: say so.
  const module = await OndulaModule({
    onAbort: () => showError("ondula render: the page ran out of memory; reload it to go on"),
  });
  const api = {
    declarations: module.cwrap("ondula_declarations", "string", []),
    render: module.cwrap("ondula_render", "number", ["string"]),
    command: module.cwrap("ondula_command", "string", []),
    error: module.cwrap("ondula_error", "string", []),
    frameInfo: module.cwrap("ondula_frame_info", "string", []),
    display: module.cwrap("ondula_frame_display", "number", []),
    checkPng: module.cwrap("ondula_check_png", "number", ["string"]),
    loadPng: module.cwrap("ondula_load_png", "number", ["string"]),
    useChart: module.cwrap("ondula_use_chart", null, []),
    writeFrame: module.cwrap("ondula_write_frame", "number", ["string"]),
    benchmark: module.cwrap("ondula_benchmark", "number", ["number", "number", "number"]),
  };

  // --- PNG files: chunks, CRC, and the image data's compression -----------
  // Our PNG code reads and writes zlib streams of stored blocks; the
  // browser's own streams inflate and deflate the real data around it.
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
  const isPng = (bytes) => bytes.length >= 8 && PNG_SIGNATURE.every((v, i) => bytes[i] === v);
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
  // What comes out of `stream` for `bytes`, up to `limit` bytes: the rest is
  // never made, so a few megabytes that inflate to gigabytes cost no more
  // than the limit.
  async function throughStream(bytes, stream, limit = Infinity) {
    const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
    const parts = [];
    let size = 0;
    while (size < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      size += value.length;
    }
    if (size >= limit) reader.cancel().catch(() => {});
    const out = concat(parts);
    return out.length > limit ? out.subarray(0, limit) : out;
  }
  // The bytes of filtered rows (a filter byte and the packed samples each)
  // that the image of a PNG's header holds, over Adam7's seven passes when
  // it is interlaced: all a reader takes of its image data.
  function imageDataBytes(png) {
    const width = be32(png, 16), height = be32(png, 20);
    const bits = png[24] * ({ 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[png[25]] || 4);
    const rows = (w, h) => (w > 0 && h > 0 ? h * (1 + Math.ceil((w * bits) / 8)) : 0);
    if (png[28] !== 1) return rows(width, height);
    const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
    return passes.reduce((n, [x, y, dx, dy]) => n + rows(Math.ceil((width - x) / dx), Math.ceil((height - y) / dy)), 0);
  }
  // A zlib stream of stored blocks holding `raw`.
  function storedZlib(raw) {
    const blocks = [new Uint8Array([0x78, 0x01])];
    let at = 0;
    do {
      const n = Math.min(65535, raw.length - at);
      const head = new Uint8Array([at + n === raw.length ? 1 : 0, n & 0xff, n >> 8, ~n & 0xff, (~n >> 8) & 0xff]);
      blocks.push(head, raw.subarray(at, at + n));
      at += n;
    } while (at < raw.length);
    const tail = new Uint8Array(4);
    new DataView(tail.buffer).setUint32(0, adler32(raw));
    blocks.push(tail);
    return concat(blocks);
  }
  // The file with its image data (all IDAT chunks) recompressed by
  // `recode`, every other chunk as it was, for our reader to check. What
  // the new IDAT would hide from it is checked here and refused in its
  // words: a cut chunk, an IDAT's CRC, data that does not inflate.
  async function repackPng(bytes, recode) {
    const before = [], after = [], idat = [];
    let at = 8;
    while (at + 12 <= bytes.length) {
      const length = be32(bytes, at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      const end = at + 12 + length;
      if (end > bytes.length) throw new Error("truncated PNG file");
      if (type === "IDAT") {
        if (crc32(bytes.subarray(at + 4, end - 4)) !== be32(bytes, end - 4)) throw new Error("corrupt PNG data (IDAT CRC error)");
        idat.push(bytes.subarray(at + 8, at + 8 + length));
      } else {
        (idat.length ? after : before).push(bytes.subarray(at, end));
      }
      at = end;
      if (type === "IEND") break;
    }
    if (!idat.length) return bytes;  // no image data: our reader says so
    let data;
    try {
      data = await recode(concat(idat));
    } catch (e) {
      throw new Error("corrupt PNG data (invalid compressed data)");
    }
    return concat([new Uint8Array(PNG_SIGNATURE), ...before, chunk("IDAT", data), ...after]);
  }
  const inflated = (bytes) => repackPng(bytes, async (z) =>
    storedZlib(await throughStream(z, new DecompressionStream("deflate"), imageDataBytes(bytes))));
  const deflated = (bytes) => repackPng(bytes, async (z) => throughStream(await throughStream(z, new DecompressionStream("deflate")), new CompressionStream("deflate")));
  // Straight RGBA at 8 bits as a PNG (stored blocks), for images the browser decoded.
  function rgbaPng(width, height, rgba) {
    const rows = new Uint8Array(height * (width * 4 + 1));
    for (let y = 0; y < height; y++) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
    const ihdr = new Uint8Array(13);
    const view = new DataView(ihdr.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    ihdr.set([8, 6, 0, 0, 0], 8);
    return concat([new Uint8Array(PNG_SIGNATURE), chunk("IHDR", ihdr), chunk("IDAT", storedZlib(rows)), chunk("IEND", new Uint8Array(0))]);
  }

  // --- Controls from the declarations -------------------------------------
  const declText = api.declarations();
  if (declText === null) return showError(api.error());
  const decls = JSON.parse(declText);
  const controls = [];  // {decl, flagText(): string or null}
  const effect = $("effect");
  const decimals = (d) => Math.max(0, d.precision | 0);
  let centre = null;  // {x, y} in layer pixels at full resolution, or null: the declared default

  for (const d of decls) {
    const id = "param-" + d.number;
    const div = document.createElement("div");
    div.className = "param " + d.type;
    if (d.type === "slider") {
      const step = decimals(d) > 0 ? Math.pow(10, -decimals(d)) : 1;
      div.innerHTML = `<label for="${id}"></label>
        <input type="range" id="${id}" min="${d.slider_min}" max="${d.slider_max}" step="${step}" value="${d.default}">
        <input type="number" id="${id}-value" min="${d.valid_min}" max="${d.valid_max}" step="any" value="${d.default}">`;
      div.querySelector("label").textContent = d.name;
      const range = div.querySelector('input[type=range]'), number = div.querySelector('input[type=number]');
      number.setAttribute("aria-label", d.name + " value");
      range.addEventListener("input", () => { number.value = range.value; changed(); });
      number.addEventListener("input", () => { if (number.value !== "") { range.value = number.value; changed(); } });
      controls.push({ decl: d, element: range, text: () => number.value.trim() || String(d.default),
        reset: () => { range.value = number.value = String(d.default); } });
    } else if (d.type === "angle") {
      div.innerHTML = `<label for="${id}"></label><input type="number" id="${id}" step="any" value="${d.default}"><span>°</span>`;
      div.querySelector("label").textContent = d.name;
      const number = div.querySelector("input");
      number.addEventListener("input", changed);
      controls.push({ decl: d, element: number, text: () => number.value.trim() || String(d.default),
        reset: () => { number.value = String(d.default); } });
    } else if (d.type === "popup") {
      div.innerHTML = `<label for="${id}"></label><select id="${id}"></select>`;
      div.querySelector("label").textContent = d.name;
      const select = div.querySelector("select");
      d.choices.forEach((choice, i) => select.add(new Option(choice, String(i + 1), false, i + 1 === d.default)));
      select.addEventListener("change", changed);
      controls.push({ decl: d, element: select, text: () => select.value,
        reset: () => { select.value = String(d.default); } });
    } else if (d.type === "point") {
      div.innerHTML = `<label for="${id}"></label>
        <input type="number" id="${id}" step="any"><label for="${id}-y" class="axis">,</label>
        <input type="number" id="${id}-y" step="any"><button type="button" id="${id}-reset">Default</button>`;
      div.querySelector("label").textContent = d.name;
      const [x, y] = div.querySelectorAll("input");
      x.setAttribute("aria-label", d.name + " X");
      y.setAttribute("aria-label", d.name + " Y");
      const edit = () => { if (x.value !== "" && y.value !== "") { centre = { x: Number(x.value), y: Number(y.value) }; changed(); } };
      x.addEventListener("input", edit);
      y.addEventListener("input", edit);
      div.querySelector("button").addEventListener("click", () => { centre = null; showCentre(); changed(); });
      controls.push({ decl: d, element: x, point: true, x, y, text: () => (centre ? `${centre.x},${centre.y}` : null),
        reset: () => { centre = null; showCentre(); } });
    } else {
      continue;  // nothing a person sets (a layer)
    }
    effect.appendChild(div);
  }
  const pointControl = controls.find((c) => c.point);

  // --- State, the settings and the command ----------------------------------
  let input = { name: "", width: 640, height: 480, png: null };  // name "": the chart
  let info = null;  // the last frame's geometry
  let playing = false, playStart = 0, playFrom = 0;

  function showCentre() {
    if (!pointControl) return;
    const d = pointControl.decl;
    const c = centre || { x: (d.x_default / 100) * input.width, y: (d.y_default / 100) * input.height };
    pointControl.x.value = String(c.x);
    pointControl.y.value = String(c.y);
  }
  function fps() {
    const v = Number($("fps").value);
    return Number.isFinite(v) && v > 0 ? $("fps").value.trim() : "25";
  }
  // The settings of the frame the controls describe, by the names of the
  // render command's flags: "NAME=VALUE" a line. The module reads them as
  // the command reads its flags, and writes the command back from them.
  function settings() {
    const out = [];
    for (const c of controls) {
      const text = c.text();
      if (text !== null) out.push(`${c.decl.flag}=${text}`);
    }
    out.push(`frame=${$("time").value}`, `fps=${fps()}`, `depth=${$("depth").value}`);
    out.push(`envelope=${$("envelope").value}`, `downsample=${$("downsample").value.trim()}`);
    out.push(`keep-size=${$("keep-size").checked ? 1 : 0}`);
    return out;
  }
  // The `ondula render` line of the frame on show.
  const command = () => api.command();
  function outputName() {
    return input.name ? input.name.replace(/\.[^.]*$/, "") + "-ondula.png" : "ondula.png";
  }

  // --- Rendering -------------------------------------------------------------
  const canvas = $("canvas"), ctx = canvas.getContext("2d");
  let pending = false, renders = 0, rateStart = performance.now(), rate = 0, lastMs = 0;

  // A refusal is shown above the last frame that rendered, which is dimmed.
  function showError(text) {
    $("error").textContent = text;
    $("error").hidden = !text;
    $("stage").classList.toggle("stale", Boolean(text));
  }
  function changed() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; renderNow(); });
  }
  function renderNow() {
    const t0 = performance.now();
    const code = api.render(settings().join("\n"));
    $("command").value = command();
    if (code !== 0) {
      showError(api.error());
      return code;
    }
    showError("");
    info = JSON.parse(api.frameInfo());
    if (canvas.width !== info.width || canvas.height !== info.height) {
      canvas.width = info.width;
      canvas.height = info.height;
    }
    // A proxy is shown at the full frame's size, its pixels enlarged.
    canvas.style.width = info.width * Math.max(1, Number($("downsample").value) | 0) + "px";
    const bytes = module.HEAPU8.subarray(api.display(), api.display() + info.width * info.height * 4);
    ctx.putImageData(new ImageData(new Uint8ClampedArray(bytes), info.width, info.height), 0, 0);
    const rect = $("layer-rect");
    const keep = $("keep-size").checked;
    rect.hidden = keep;
    if (!keep) {
      rect.style.left = (100 * info.origin_x) / info.width + "%";
      rect.style.top = (100 * info.origin_y) / info.height + "%";
      rect.style.width = (100 * info.layer_width) / info.width + "%";
      rect.style.height = (100 * info.layer_height) / info.height + "%";
    }
    const mark = $("centre-mark");
    if (pointControl) {
      const scale = Math.max(1, Number($("downsample").value) | 0);
      const ox = keep ? 0 : info.origin_x, oy = keep ? 0 : info.origin_y;
      mark.style.left = (100 * (ox + Number(pointControl.x.value) / scale + 0.5)) / info.width + "%";
      mark.style.top = (100 * (oy + Number(pointControl.y.value) / scale + 0.5)) / info.height + "%";
    }
    lastMs = performance.now() - t0;
    // The page's own rate while playing, over each second.
    const now = performance.now();
    if (playing) {
      renders++;
      if (now - rateStart >= 1000) {
        rate = (renders * 1000) / (now - rateStart);
        renders = 0;
        rateStart = now;
      }
    }
    const seconds = Number($("time").value) / Number(fps());
    $("time-text").value = `${$("time").value} (${seconds.toFixed(2)} s)`;
    const proxy = Number($("downsample").value) > 1 ? `, proxy 1/${$("downsample").value}` : "";
    $("status").textContent = `${info.width} x ${info.height}, ${info.depth}-bit${proxy}; layer at (${info.origin_x}, ${info.origin_y}); ` +
      `render ${lastMs.toFixed(1)} ms` + (rate > 0 ? `; ${playing ? "playing" : "played"} at ${rate.toFixed(1)} frames per second` : "");
    return 0;
  }

  // --- Time and playing -------------------------------------------------------
  function tick(now) {
    if (!playing) return;
    const time = $("time");
    const span = Number(time.max) + 1;
    const frame = (playFrom + Math.floor(((now - playStart) / 1000) * Number(fps()))) % span;
    if (String(frame) !== time.value) {
      time.value = String(frame);
      renderNow();
    }
    requestAnimationFrame(tick);
  }
  $("play").addEventListener("click", () => {
    playing = !playing;
    $("play").textContent = playing ? "Pause" : "Play";
    $("play").setAttribute("aria-pressed", String(playing));
    if (playing) {
      playStart = performance.now();
      playFrom = Number($("time").value);
      renders = 0;
      rateStart = playStart;
      requestAnimationFrame(tick);
    } else {
      changed();
    }
  });
  $("time").addEventListener("input", changed);
  $("fps").addEventListener("input", () => {
    $("time").max = String(Math.max(1, Math.round(Number(fps()) * 10)) - 1);
    playStart = performance.now();
    playFrom = Number($("time").value);
    changed();
  });
  for (const id of ["depth", "envelope", "keep-size"]) $(id).addEventListener("change", changed);
  $("downsample").addEventListener("input", changed);

  // --- The centre, by click or drag ------------------------------------------
  function centreAt(event) {
    if (!info || !pointControl) return;
    const box = canvas.getBoundingClientRect();
    const fx = ((event.clientX - box.left) / box.width) * info.width;
    const fy = ((event.clientY - box.top) / box.height) * info.height;
    // Frame pixels to the layer's, then to full resolution.
    const scale = Math.max(1, Number($("downsample").value) | 0);
    const ox = $("keep-size").checked ? 0 : info.origin_x, oy = $("keep-size").checked ? 0 : info.origin_y;
    // The pixel under the pointer; a proxy pixel stands for scale x scale.
    centre = { x: (Math.floor(fx) - ox) * scale, y: (Math.floor(fy) - oy) * scale };
    showCentre();
    changed();
  }
  canvas.addEventListener("pointerdown", (e) => { canvas.setPointerCapture(e.pointerId); centreAt(e); });
  canvas.addEventListener("pointermove", (e) => { if (e.buttons & 1) centreAt(e); });

  // --- Images -------------------------------------------------------------------
  function useChart() {
    api.useChart();
    input = { name: "", width: 640, height: 480, png: null };
    $("input-name").textContent = "test chart, 640 x 480";
    $("depth").value = "8";
    centre = null;
    showCentre();
    changed();
  }
  // A PNG goes through our own reader, as ondula reads it (16 bits stay 16);
  // other formats are decoded by the browser and handed over as 8-bit RGBA.
  async function openImage(name, bytes) {
    name = (name || "").replace(/[\/\\]/g, "_");
    if (name === "" || name === "." || name === "..") name = "image.png";
    try {
      await openNamedImage(name, bytes);
    } catch (e) {
      showError(`ondula render: ${name}: cannot read: ${e.message || e}`);
    }
  }
  async function openNamedImage(name, bytes) {
    let png = bytes;
    if (!isPng(bytes)) {
      let bitmap;
      try {
        bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      } catch (e) {
        return showError(`ondula render: ${name}: not an image this browser can decode`);
      }
      if (bitmap.width > 30000 || bitmap.height > 30000) {
        name = name.replace(/\.[^.]*$/, "") + ".png";
        png = null;
        // Our check words the refusal: a header of that size is enough.
        const ihdr = new Uint8Array(13);
        new DataView(ihdr.buffer).setUint32(0, bitmap.width);
        new DataView(ihdr.buffer).setUint32(4, bitmap.height);
        ihdr.set([8, 6, 0, 0, 0], 8);
        module.FS.writeFile(name, concat([new Uint8Array(PNG_SIGNATURE), chunk("IHDR", ihdr)]));
        api.checkPng(name);
        module.FS.unlink(name);
        return showError(api.error());
      }
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = c.getContext("2d");
      g.drawImage(bitmap, 0, 0);
      const rgba = g.getImageData(0, 0, bitmap.width, bitmap.height, { colorSpace: "srgb" }).data;
      png = rgbaPng(bitmap.width, bitmap.height, new Uint8Array(rgba.buffer));
      name = name.replace(/\.[^.]*$/, "") + ".png";
    }
    // The file lives in the module's memory only while it is read.
    module.FS.writeFile(name, png);
    try {
      // The header first: an image past the size limit is refused unread.
      if (api.checkPng(name) !== 0) return showError(api.error());
      try {
        module.FS.writeFile(name, await inflated(png));
      } catch (e) {
        return showError(`ondula render: ${name}: ${e.message}`);
      }
      if (api.loadPng(name) !== 0) return showError(api.error());
    } finally {
      module.FS.unlink(name);
    }
    const bitDepth = png[24];
    input = { name, width: be32(png, 16), height: be32(png, 20), png };
    $("input-name").textContent = `${name}, ${input.width} x ${input.height}` + (isPng(bytes) ? "" : " (save it as PNG for the command)");
    $("depth").value = bitDepth === 16 ? "16" : "8";
    centre = null;
    showCentre();
    changed();
  }
  $("file").addEventListener("change", async () => {
    const file = $("file").files[0];
    if (file) await openImage(file.name, new Uint8Array(await file.arrayBuffer()));
  });
  const stage = $("stage");
  stage.addEventListener("dragover", (e) => { e.preventDefault(); stage.classList.add("dragover"); });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragover"));
  stage.addEventListener("drop", async (e) => {
    e.preventDefault();
    stage.classList.remove("dragover");
    const file = e.dataTransfer.files[0];
    if (file) await openImage(file.name, new Uint8Array(await file.arrayBuffer()));
  });
  $("chart").addEventListener("click", useChart);

  // Every control back to its default; the image stays.
  $("reset").addEventListener("click", () => {
    if (playing) $("play").click();
    for (const c of controls) c.reset();
    $("time").value = "0";
    $("fps").value = "25";
    $("time").max = "249";
    $("depth").value = input.png && input.png[24] === 16 ? "16" : "8";
    $("envelope").value = "smooth";
    $("downsample").value = "1";
    $("keep-size").checked = false;
    changed();
  });

  // --- Output ----------------------------------------------------------------------
  // The frame as ondula writes it, compressed by the browser.
  async function framePng() {
    if (renderNow() !== 0) return null;
    if (api.writeFrame("/tmp/frame.png") !== 0) { showError(api.error()); return null; }
    const bytes = module.FS.readFile("/tmp/frame.png");
    module.FS.unlink("/tmp/frame.png");
    return deflated(bytes);
  }
  $("download").addEventListener("click", async () => {
    const png = await framePng();
    if (!png) return;
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([png], { type: "image/png" }));
    a.download = outputName();
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  });
  $("copy").addEventListener("click", async () => {
    const text = command();
    $("command").value = text;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      $("command").select();
      document.execCommand("copy");
    }
    $("copy").textContent = "Copied";
    setTimeout(() => ($("copy").textContent = "Copy command"), 1500);
  });
  $("benchmark").addEventListener("click", () => {
    $("bench-text").textContent = "measuring...";
    setTimeout(() => {
      const lines = [];
      for (const [w, h, n] of [[640, 480, 20], [1920, 1080, 5]]) {
        const ms = api.benchmark(w, h, n);
        lines.push(`${w} x ${h}, 8-bit, 1 thread: ${ms.toFixed(2)} ms, ${(1000 / ms).toFixed(1)} frames per second`);
      }
      $("bench-text").textContent = lines.join("\n");
      $("bench-text").style.whiteSpace = "pre-line";
    }, 20);
  });

  // --- Start ----------------------------------------------------------------------
  window.ondulaPreview = { api, module, deflated, settings, command, framePng, renderNow, get info() { return info; }, openImage, decls };
  const embedded = document.getElementById("ondula-embedded-image");
  if (embedded) {
    const { name, png } = JSON.parse(embedded.textContent);
    await openImage(name, Uint8Array.from(atob(png), (c) => c.charCodeAt(0)));
  } else {
    useChart();
  }
  renderNow();
  document.body.dataset.ready = "true";
})();
