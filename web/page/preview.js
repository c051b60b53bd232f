// The page: controls built from the effect's declarations, frames rendered
// by the effect compiled into this page, on Web Workers (each its own
// module, a part of the frame each), and the command that renders the same
// frame with ondula. This thread only draws and answers the person.
"use strict";

(async function () {
  const $ = (id) => document.getElementById(id);
  const query = new URLSearchParams(location.search);

  // --- The workers -----------------------------------------------------------
  // The page's own pins, as ONDULA_SIMD and --threads are the command's:
  // ?simd=baseline renders without the run of positions, ?workers=N.
  const simd = query.get("simd") || "";
  const wanted = Number(query.get("workers")) | 0;
  const workerCount = Math.max(1, Math.min(16, wanted > 0 ? wanted : Math.min(8, navigator.hardwareConcurrency || 4)));
  const source = URL.createObjectURL(new Blob([$("ondula-module").textContent, "\n", $("ondula-worker").textContent], { type: "text/javascript" }));
  let nextId = 1;
  const workers = [];
  for (let i = 0; i < workerCount; i++) {
    const w = { index: i, worker: new Worker(source), calls: new Map(), holds: true, busy: false };
    w.worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === "aborted") {
        // The module is gone: what was asked of it, and all that is asked
        // later, is answered with the reason.
        w.dead = "preview page: a worker ran out of memory; reload the page to go on";
        for (const call of w.calls.values()) call.resolve({ ok: false, error: w.dead });
        w.calls.clear();
        return showError(w.dead, { stays: true });
      }
      const call = w.calls.get(m.id);
      if (!call) return;
      if (m.progress !== undefined) return call.progress && call.progress(m.progress);
      w.calls.delete(m.id);
      call.resolve(m);
    };
    w.worker.onerror = (e) => {
      e.preventDefault();
      w.dead = "preview page: a worker failed: " + (e.message || "unknown error");
      for (const call of w.calls.values()) call.resolve({ ok: false, error: w.dead });
      w.calls.clear();
      showError(w.dead, { stays: true });
    };
    workers.push(w);
  }
  // One request to one worker; its answer, in the order it was asked.
  function ask(w, message, transfer, progress) {
    const id = nextId++;
    if (w.dead) return Promise.resolve({ id, ok: false, error: w.dead });
    return new Promise((resolve) => {
      w.calls.set(id, { resolve, progress });
      w.worker.postMessage({ ...message, id }, transfer || []);
    });
  }
  const started = await Promise.all(workers.map((w) => ask(w, { type: "start", simd })));
  if (!started[0].ok) return showError(started[0].error);
  const decls = JSON.parse(started[0].declarations);

  // --- Controls from the declarations -------------------------------------
  // The parameters as the host library's kit presents them: names, the
  // command's flags, units, ranges, defaults and choices.
  const controls = [];  // {decl, text(): string or null}
  const effect = $("effect");
  let centre = null;  // {x, y} in layer pixels at full resolution, or null: the declared default
  // A control's unit after it, with what the number means on hover.
  const unitOf = (d) => {
    const span = document.createElement("span");
    span.className = "unit";
    span.textContent = d.unit;
    span.title = d.meaning;
    return span;
  };

  for (const d of decls) {
    const id = "param-" + d.number;
    const div = document.createElement("div");
    div.className = "param " + d.kind;
    if (d.kind === "number") {
      const step = d.decimals > 0 ? Math.pow(10, -d.decimals) : 1;
      div.innerHTML = `<label for="${id}"></label>
        <input type="range" id="${id}" min="${d.slider_min}" max="${d.slider_max}" step="${step}" value="${d.default}">
        <input type="number" id="${id}-value" min="${d.valid_min}" max="${d.valid_max}" step="any" value="${d.default}">`;
      div.querySelector("label").textContent = d.name;
      div.title = d.meaning;
      if (d.unit) div.appendChild(unitOf(d));
      const range = div.querySelector('input[type=range]'), number = div.querySelector('input[type=number]');
      number.setAttribute("aria-label", d.name + " value");
      // While the slider is dragged a proxy follows it; the full frame comes on release.
      range.addEventListener("input", () => { number.value = range.value; changed({ proxy: dragging }); });
      range.addEventListener("change", () => changed());
      number.addEventListener("input", () => { if (number.value !== "") { range.value = number.value; changed(); } });
      controls.push({ decl: d, element: range, text: () => number.value.trim() || String(d.default),
        reset: () => { range.value = number.value = String(d.default); } });
    } else if (d.kind === "angle") {
      div.innerHTML = `<label for="${id}"></label><input type="number" id="${id}" step="any" value="${d.default}">`;
      div.querySelector("label").textContent = d.name;
      div.appendChild(unitOf(d));
      const number = div.querySelector("input");
      number.addEventListener("input", () => changed());
      controls.push({ decl: d, element: number, text: () => number.value.trim() || String(d.default),
        reset: () => { number.value = String(d.default); } });
    } else if (d.kind === "choice") {
      div.innerHTML = `<label for="${id}"></label><select id="${id}"></select>`;
      div.querySelector("label").textContent = d.name;
      const select = div.querySelector("select");
      d.choices.forEach((choice, i) => select.add(new Option(choice, String(i + 1), false, i + 1 === d.default)));
      select.addEventListener("change", () => changed());
      controls.push({ decl: d, element: select, text: () => select.value,
        reset: () => { select.value = String(d.default); } });
    } else if (d.kind === "point") {
      div.innerHTML = `<label for="${id}"></label>
        <span class="pair"><input type="number" id="${id}" step="any"><label for="${id}-y" class="axis">,</label>
        <input type="number" id="${id}-y" step="any"></span><button type="button" id="${id}-reset">Default</button>`;
      div.querySelector("label").textContent = d.name;
      div.querySelector(".pair").appendChild(unitOf(d));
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
      continue;  // nothing a person sets
    }
    effect.appendChild(div);
  }
  const pointControl = controls.find((c) => c.point);

  // --- State, the settings and the command ----------------------------------
  // The image on show; name "": the chart. points: each point's declared
  // default on it, in layer pixels, as the module says.
  let input = { name: "", width: 640, height: 480, bitDepth: 8, decoded: false, original: "", points: {} };
  let shown = null;  // the frame on show: {info, proxy, settings}
  let playing = false, playStart = 0, playFrom = 0;
  let dragging = false;  // a slider or the centre is being dragged

  function showCentre() {
    if (!pointControl) return;
    const c = centre || input.points[pointControl.decl.number] || { x: 0, y: 0 };
    pointControl.x.value = String(c.x);
    pointControl.y.value = String(c.y);
  }
  // The frame rate as typed: a bad one is refused in the command's words.
  const fpsText = () => $("fps").value.trim();
  const fpsNumber = () => { const v = Number(fpsText()); return Number.isFinite(v) && v > 0 ? v : 0; };
  // The settings of the frame the controls describe, by the names of the
  // render command's flags: "NAME=VALUE" a line. The module reads them as
  // the command reads its flags, and writes the command back from them.
  function settings(downsample) {
    const out = [];
    for (const c of controls) {
      const text = c.text();
      if (text !== null) out.push(`${c.decl.flag}=${text}`);
    }
    out.push(`frame=${$("time").value}`, `fps=${fpsText()}`, `depth=${$("depth").value}`);
    out.push(`envelope=${$("envelope").value}`, `downsample=${downsample || $("downsample").value.trim()}`);
    out.push(`keep-size=${$("keep-size").checked ? 1 : 0}`);
    return out;
  }

  // --- Errors ------------------------------------------------------------------
  // A refusal is shown above the last frame that rendered, which is dimmed,
  // and stays until the person does something: a frame that renders while
  // playing does not take it away, and playing pauses on it.
  let actions = 0, errorAt = -1;
  function showError(text, { stays = false } = {}) {
    $("error").textContent = text;
    $("error").hidden = !text;
    $("stage").classList.toggle("stale", Boolean(text));
    errorAt = text ? (stays ? Infinity : actions) : -1;
    if (text && playing) setPlaying(false);
  }
  function clearErrorFor(action) {
    if (errorAt >= 0 && action > errorAt) showError("");
  }

  // --- Rendering -------------------------------------------------------------
  const canvas = $("canvas"), ctx = canvas.getContext("2d");
  const scratch = document.createElement("canvas"), scratchCtx = scratch.getContext("2d");
  let job = 0, scheduled = null, active = 0;  // active: the job under way, or 0
  const maxDisplay = 4096;  // a frame larger than this a side is shown scaled down
  let renders = 0, rateStart = 0, rate = 0;

  // A new frame is wanted: the newest supersedes any under way.
  function changed({ proxy = false, user = true } = {}) {
    if (user) actions++;
    const next = { proxy, action: actions };
    if (scheduled) { scheduled.proxy = scheduled.proxy && proxy; scheduled.action = actions; return; }
    scheduled = next;
    // Started once the event that asked is done: the changes it made come as one.
    queueMicrotask(() => { const s = scheduled; scheduled = null; start(s); });
  }
  // The frame's parts: bands of rows, about half a million pixels each and
  // at least two a worker (the rows through the wave cost more than the
  // others), on whole rows of what is shown.
  function bands(info, scale, holders) {
    const pixels = info.width * info.height;
    const count = Math.min(info.height, Math.max(2 * holders, Math.ceil(pixels / 524288)));
    let rows = Math.ceil(info.height / count);
    rows = Math.max(scale, Math.ceil(rows / scale) * scale);
    const out = [];
    for (let top = 0; top < info.height; top += rows) out.push([top, Math.min(info.height, top + rows)]);
    return out;
  }
  const progressLog = [];  // [job, done, total] of every part drawn, for tests
  const progressOf = (done, total, what) => {
    $("progress").hidden = total <= 1 || done >= total;
    $("progress").max = total;
    $("progress").value = done;
    if (what) $("progress").setAttribute("aria-label", what);
  };

  // Renders the frame the controls describe; resolves when it is on show
  // (or was superseded or refused).
  async function start(request) {
    const my = ++job;
    active = my;
    const t0 = performance.now();
    const full = settings();
    const geometry = await ask(workers[0], { type: "geometry", settings: full.join("\n") });
    if (my !== job) return;
    if (geometry.ok) commandLine = geometry.info.command;
    fitCommand();
    if (!geometry.ok) { showError(geometry.error); return finish(my, false); }
    const info = geometry.info;
    const scale = Math.max(1, Math.ceil(Math.max(info.width, info.height) / maxDisplay));
    // While dragging: a proxy at the screen's resolution, when the frame has more pixels than that.
    let proxyDs = 0, proxyInfo = null;
    const userDs = Math.max(1, Number($("downsample").value) | 0);
    if (request.proxy) {
      const seen = Math.max(1, canvas.getBoundingClientRect().width * (window.devicePixelRatio || 1));
      const factor = Math.floor(info.width / seen);
      if (factor >= 2 && userDs * factor <= 64) {
        proxyDs = userDs * factor;
        const g = await ask(workers[0], { type: "geometry", settings: settings(proxyDs).join("\n") });
        if (my !== job) return;
        if (g.ok) proxyInfo = g.info; else proxyDs = 0;
      }
    }
    const target = proxyInfo || info, partScale = proxyInfo ? 1 : scale;
    const lines = (proxyDs ? settings(proxyDs) : full).join("\n");
    const holders = workers.filter((w) => w.holds);
    const queue = bands(target, partScale, holders.length);
    const total = queue.length;
    let done = 0, unchanged = true, failed = null;
    // Drawn straight onto the frame on show when the size is the same (no
    // flicker); otherwise onto a fresh canvas shown whole when complete.
    const dw = Math.ceil(info.width / scale), dh = Math.ceil(info.height / scale);
    const same = canvas.width === dw && canvas.height === dh;
    const back = same ? null : Object.assign(document.createElement("canvas"), { width: dw, height: dh });
    const into = same ? ctx : back.getContext("2d");
    const place = (top, reply) => {
      const { display_width: w, display_height: h } = reply.info;
      const image = new ImageData(new Uint8ClampedArray(reply.display), w, h);
      if (!proxyInfo) return into.putImageData(image, 0, top / partScale);
      // A proxy pixel covers proxyDs / userDs pixels of the frame.
      const r = proxyDs / userDs / scale;
      const ox = info.keep_size ? 0 : info.origin_x, oy = info.keep_size ? 0 : info.origin_y;
      const px = info.keep_size ? 0 : proxyInfo.origin_x, py = info.keep_size ? 0 : proxyInfo.origin_y;
      scratch.width = w; scratch.height = h;
      scratchCtx.putImageData(image, 0, 0);
      into.imageSmoothingEnabled = true;
      into.drawImage(scratch, (-px * proxyDs / userDs + ox) / scale, ((top - py) * proxyDs / userDs + oy) / scale, w * r, h * r);
    };
    await new Promise((resolve) => {
      // Each worker has its next part asked for while it renders one: it
      // does not wait for its reply to reach this thread and the next
      // request to come back.
      const pump = async (w) => {
        const next = () => {
          if (!queue.length || my !== job || failed) return null;
          const [top, bottom] = queue.shift();
          return { top, reply: ask(w, { type: "part", settings: lines, top, bottom, scale: partScale }) };
        };
        for (let part = next(), after = next(); part; part = after, after = next()) {
          const reply = await part.reply;
          if (my !== job) break;
          if (!reply.ok) { failed = reply.error; break; }
          const top = part.top;
          place(top, reply);
          unchanged = unchanged && reply.info.unchanged;
          progressOf(++done, total, "Rendering the frame");
          progressLog.push([my, done, total]);
          if (progressLog.length > 10000) progressLog.splice(0, 5000);
        }
        if (--pumping === 0) resolve();
      };
      let pumping = holders.length;
      holders.forEach(pump);
    });
    if (my !== job) return;
    if (failed) { showError(failed); return finish(my, false); }
    if (back) {
      canvas.width = dw;
      canvas.height = dh;
      ctx.drawImage(back, 0, 0);
    }
    shown = { info, proxy: proxyDs, settings: full, scale };
    clearErrorFor(request.action);
    // The command's note when the frame is the layer as it was.
    $("note").textContent = !proxyDs && info.may_be_unchanged && unchanged ? "ondula render: note: " + info.unchanged_note : "";
    $("note").hidden = !$("note").textContent;
    $("command-note").textContent = input.decoded
      ? `${input.original} was decoded by the browser: the command reads PNG files, so save it as ${input.name} first`
      : "";
    $("command-note").hidden = !input.decoded;
    layout(info, userDs);
    status(info, proxyDs, performance.now() - t0, total);
    finish(my, true);
  }
  let waiting = [];
  function finish(my, ok) {
    active = 0;
    if (playing && ok) renders++;
    progressOf(1, 1);
    const w = waiting;
    waiting = [];
    w.forEach((r) => r(ok));
  }
  // Resolves when the frame the controls now describe is on show: for
  // tests and for Download.
  function settled() {
    return new Promise((resolve) => waiting.push(resolve));
  }
  function layout(info, userDs) {
    // A proxy is shown at the full frame's size, its pixels enlarged; a
    // frame larger than the window is scaled down smoothly.
    canvas.style.width = info.width * userDs + "px";
    canvas.classList.toggle("enlarged", userDs > 1);
    const rect = $("layer-rect");
    rect.hidden = info.keep_size;
    if (!info.keep_size) {
      rect.style.left = (100 * info.origin_x) / info.width + "%";
      rect.style.top = (100 * info.origin_y) / info.height + "%";
      rect.style.width = (100 * info.layer_width) / info.width + "%";
      rect.style.height = (100 * info.layer_height) / info.height + "%";
    }
    const mark = $("centre-mark");
    if (pointControl) {
      const ox = info.keep_size ? 0 : info.origin_x, oy = info.keep_size ? 0 : info.origin_y;
      mark.style.left = (100 * (ox + Number(pointControl.x.value) / userDs + 0.5)) / info.width + "%";
      mark.style.top = (100 * (oy + Number(pointControl.y.value) / userDs + 0.5)) / info.height + "%";
    }
  }
  function status(info, proxyDs, ms, parts) {
    const now = performance.now();
    if (playing && now - rateStart >= 1000) {
      rate = (renders * 1000) / (now - rateStart);
      renders = 0;
      rateStart = now;
    }
    const frame = Number($("time").value), fps = fpsNumber();
    $("time-text").value = `${frame} (${fps > 0 ? (frame / fps).toFixed(2) : "?"} s)`;
    const ds = Number($("downsample").value) | 0;
    const proxy = proxyDs ? `, showing a 1/${proxyDs} proxy while dragging` : ds > 1 ? `, proxy 1/${ds}` : "";
    const where = info.keep_size ? "cropped to the layer" : `layer at (${info.origin_x}, ${info.origin_y})`;
    const workersText = `${Math.min(parts, workers.filter((w) => w.holds).length)} of ${workers.length} workers`;
    $("status").textContent = `${info.width} x ${info.height}, ${info.depth}-bit${proxy}; ${where}; ` +
      `render ${ms.toFixed(1)} ms on ${workersText}` + (playing && rate > 0 ? `; playing at ${rate.toFixed(1)} frames per second` : "");
  }
  // The command box shows the whole command, broken between words only:
  // each line but the last ends in " \\", so that the lines as they stand
  // are the same command to a shell. Copy command copies it on one line.
  let commandLine = "";
  const measure = document.createElement("canvas").getContext("2d");
  function shellWords(line) {
    const words = [];
    let word = "", quoted = false;
    for (const c of line) {
      if (c === "'") quoted = !quoted;
      if (c === " " && !quoted) { words.push(word); word = ""; } else word += c;
    }
    if (word) words.push(word);
    // A flag and its value stay on one line.
    const units = [];
    for (const w of words) {
      const last = units[units.length - 1];
      if (last !== undefined && /^--/.test(last) && !last.includes(" ") && !/^--/.test(w) && units.length > 2) units[units.length - 1] = last + " " + w;
      else units.push(w);
    }
    return units;
  }
  function fitCommand() {
    const box = $("command");
    const style = getComputedStyle(box);
    measure.font = `${style.fontSize} ${style.fontFamily}`;
    const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const columns = Math.max(16, Math.floor(room / Math.max(1, measure.measureText("m").width)));
    const lines = [];
    let current = "";
    for (const word of shellWords(commandLine)) {
      if (current && current.length + 1 + word.length + 2 > columns) {
        lines.push(current + " \\");
        current = "  " + word;
      } else {
        current = current ? current + " " + word : word;
      }
    }
    if (current) lines.push(current);
    box.value = lines.join("\n");
    box.rows = Math.max(1, lines.length);
    box.style.height = "auto";
    box.style.height = box.scrollHeight + 2 + "px";
  }
  window.addEventListener("resize", fitCommand);

  // --- Time and playing -------------------------------------------------------
  function setPlaying(on) {
    playing = on;
    $("play").textContent = playing ? "Pause" : "Play";
    $("play").setAttribute("aria-pressed", String(playing));
    if (playing) {
      playStart = performance.now();
      playFrom = Number($("time").value);
      renders = 0;
      rate = 0;  // the rate shown is this run's, from its first second on
      rateStart = playStart;
      requestAnimationFrame(tick);
    }
  }
  function tick(now) {
    if (!playing) return;
    const time = $("time"), fps = fpsNumber();
    const span = Number(time.max) + 1;
    const frame = (playFrom + Math.floor(((now - playStart) / 1000) * fps)) % span;
    // The next frame once the one under way is on show.
    if (String(frame) !== time.value && !scheduled && !active) {
      time.value = String(frame);
      changed({ user: false });
    }
    requestAnimationFrame(tick);
  }
  $("play").addEventListener("click", () => {
    actions++;
    if (!playing && errorAt >= 0) showError("");
    setPlaying(!playing);
    if (!playing) changed();
  });
  $("time").addEventListener("input", () => changed({ proxy: dragging }));
  $("time").addEventListener("change", () => changed());
  $("fps").addEventListener("input", () => {
    const fps = fpsNumber();
    if (fps > 0) $("time").max = String(Math.max(1, Math.round(fps * 10)) - 1);
    playStart = performance.now();
    playFrom = Number($("time").value);
    changed();
  });
  for (const id of ["depth", "envelope", "keep-size"]) $(id).addEventListener("change", () => changed());
  $("downsample").addEventListener("input", () => changed());
  // A drag of any slider: proxies until the pointer is let go.
  document.addEventListener("pointerdown", (e) => { if (e.target.matches && e.target.matches("input[type=range]")) dragging = true; });
  const released = () => { if (dragging) { dragging = false; changed(); } };
  document.addEventListener("pointerup", released);
  document.addEventListener("pointercancel", released);
  window.addEventListener("blur", released);  // let go outside the window

  // --- The centre, by click or drag ------------------------------------------
  function centreAt(event, proxy) {
    if (!shown || !pointControl) return;
    const info = shown.info;
    const box = canvas.getBoundingClientRect();
    const fx = ((event.clientX - box.left) / box.width) * info.width;
    const fy = ((event.clientY - box.top) / box.height) * info.height;
    // Frame pixels to the layer's, then to full resolution.
    const scale = Math.max(1, Number($("downsample").value) | 0);
    const ox = info.keep_size ? 0 : info.origin_x, oy = info.keep_size ? 0 : info.origin_y;
    // The pixel under the pointer; a proxy pixel stands for scale x scale.
    centre = { x: (Math.floor(fx) - ox) * scale, y: (Math.floor(fy) - oy) * scale };
    showCentre();
    changed({ proxy });
  }
  canvas.addEventListener("pointerdown", (e) => { canvas.setPointerCapture(e.pointerId); dragging = true; centreAt(e, false); });
  canvas.addEventListener("pointermove", (e) => { if (e.buttons & 1) centreAt(e, true); });
  canvas.addEventListener("pointerup", () => { dragging = false; changed(); });

  // --- Images -------------------------------------------------------------------
  let loading = 0;  // images being read
  async function useChart() {
    loading++;
    try {
      await useChartNow();
    } finally {
      loading--;
    }
  }
  async function useChartNow() {
    const replies = await Promise.all(workers.map((w) => { w.holds = true; return ask(w, { type: "chart" }); }));
    // A worker that is gone has said so already; the others hold the chart.
    const { width, height, points } = (replies.find((r) => r.ok) || {}).image || { width: 640, height: 480, points: {} };
    input = { name: "", width, height, bitDepth: 8, decoded: false, original: "", points };
    $("input-name").textContent = "test chart, 640 x 480";
    $("depth").value = "8";
    centre = null;
    showCentre();
    changed();
  }
  // Every worker reads the file itself (the same reader the command uses);
  // an image too large to copy into each is held by as many as the page's
  // memory allows.
  // All the copies together: up to 2 GB, less on a device with less memory
  // (a phone's browser says how much it has, roughly).
  const pageImageMemory = Math.min(2, (navigator.deviceMemory || 8) / 4) * 1024 * 1024 * 1024;
  async function openImage(name, bytes) {
    loading++;
    try {
      await openImageNow(name, bytes);
    } finally {
      loading--;
    }
  }
  async function openImageNow(name, bytes) {
    actions++;
    name = (name || "").replace(/[\/\\]/g, "_");
    if (name === "" || name === "." || name === "..") name = "image.png";
    // A PNG's header gives the size, so every worker that is to hold a copy
    // reads it at once; another format is decoded by one worker first.
    const png = bytes.length >= 33 && [0x89, 0x50, 0x4e, 0x47].every((v, i) => bytes[i] === v);
    const be32 = (i) => ((bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3]) >>> 0;
    const copiesOf = (w, h, deep) => Math.max(1, Math.min(workers.length, Math.floor(pageImageMemory / Math.max(1, w * h * (deep ? 8 : 4)))));
    let copies = png ? copiesOf(be32(16), be32(20), bytes[24] === 16) : 1;
    const read = (w) => ask(w, { type: "open", name, bytes: bytes.slice().buffer });
    $("progress").hidden = false;
    $("progress").removeAttribute("value");  // of unknown length
    $("progress").setAttribute("aria-label", "Reading the image");
    let replies;
    try {
      replies = await Promise.all(workers.slice(0, copies).map(read));
      if (!png && replies[0].ok) {
        copies = copiesOf(replies[0].width, replies[0].height, replies[0].bitDepth === 16);
        replies = replies.concat(await Promise.all(workers.slice(1, copies).map(read)));
      }
    } finally {
      progressOf(1, 1);
    }
    const bad = replies.find((r) => !r.ok);
    if (bad) {
      // A worker that had to let the image on show go for the new one
      // holds the chart now (and one that read it, the new image): every
      // worker goes back to the chart, so that all hold the same.
      if (input.name && replies.some((r) => r.ok || !r.image)) {
        await useChartNow();
        $("input-name").textContent += " (the image before did not fit beside the one that failed)";
      }
      return showError(bad.error);
    }
    const first = replies[0];
    workers.forEach((w, i) => { w.holds = i < copies; });
    await Promise.all(workers.slice(copies).map((w) => ask(w, { type: "chart" })));
    input = { name: first.name, width: first.width, height: first.height, bitDepth: first.bitDepth, decoded: first.decoded, original: name, points: first.image.points };
    $("input-name").textContent = `${input.name}, ${input.width} x ${input.height}` + (input.decoded ? ` (decoded from ${name})` : "");
    $("depth").value = input.bitDepth === 16 ? "16" : "8";
    centre = null;
    showCentre();
    changed();
  }
  $("file").addEventListener("change", async () => {
    const file = $("file").files[0];
    // Cleared, so that choosing the same file again (mended, say) reads it again.
    $("file").value = "";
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
  $("chart").addEventListener("click", () => { actions++; useChart(); });

  // Every control back to its default; the image stays.
  $("reset").addEventListener("click", () => {
    if (playing) setPlaying(false);
    for (const c of controls) c.reset();
    $("time").value = "0";
    $("fps").value = "25";
    $("time").max = "249";
    $("depth").value = input.bitDepth === 16 ? "16" : "8";
    $("envelope").value = "smooth";
    $("downsample").value = "1";
    $("keep-size").checked = false;
    changed();
  });

  // --- Output ----------------------------------------------------------------------
  // The frame the controls describe as ondula writes it: its parts rendered
  // by the workers at full depth, put together and written by one of them,
  // the image data compressed by the browser.
  async function framePng() {
    const lines = settings().join("\n");
    const geometry = await ask(workers[0], { type: "geometry", settings: lines });
    if (!geometry.ok) { showError(geometry.error); return null; }
    const info = geometry.info;
    const holders = workers.filter((w) => w.holds);
    const queue = bands(info, 1, holders.length), total = queue.length + 1, parts = [];
    let failed = null, done = 0;
    await Promise.all(holders.map(async (w) => {
      while (queue.length && !failed) {
        const [top, bottom] = queue.shift();
        const reply = await ask(w, { type: "part", settings: lines, top, bottom, scale: 1, raw: true });
        if (!reply.ok) { failed = reply.error; break; }
        parts.push({ top, raw: reply.raw });
        progressOf(++done, total, "Saving the frame");
      }
    }));
    if (failed) { showError(failed); progressOf(1, 1); return null; }
    const offsetX = info.keep_size ? 0 : -info.origin_x, offsetY = info.keep_size ? 0 : -info.origin_y;
    const saved = await ask(workers[0], { type: "save", width: info.width, height: info.height, depth: info.depth,
      offset_x: offsetX, offset_y: offsetY, parts }, parts.map((p) => p.raw),
      () => $("progress").setAttribute("aria-label", "Compressing the frame"));
    progressOf(1, 1);
    if (!saved.ok) { showError(saved.error); return null; }
    return { png: new Uint8Array(saved.png), name: info.output_name };
  }
  $("download").addEventListener("click", async () => {
    actions++;
    $("download").disabled = true;
    try {
      const saved = await framePng();
      if (!saved) return;
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([saved.png], { type: "image/png" }));
      a.download = saved.name;
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    } finally {
      $("download").disabled = false;
    }
  });
  $("copy").addEventListener("click", async () => {
    const text = commandLine;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      $("command").select();
      document.execCommand("copy");
    }
    $("copy").textContent = "Copied";
    setTimeout(() => ($("copy").textContent = "Copy command"), 1500);
  });
  // The page's figures: one worker on the whole frame, then the 1920 x 1080
  // frame split over four workers at once (what a 4-core machine has, as
  // the page renders when playing) and over every worker the page has.
  async function benchmark() {
    const lines = [];
    for (const [w, h, n] of [[640, 480, 20], [1920, 1080, 8]]) {
      const one = await ask(workers[0], { type: "benchmark", width: w, height: h, frames: n });
      if (!one.ok) return one.error;
      lines.push(`${w} x ${h}, 8-bit, 1 worker: ${one.ms.toFixed(2)} ms, ${(1000 / one.ms).toFixed(1)} frames per second`);
    }
    const counts = [...new Set([Math.min(4, workers.length), workers.length])].filter((c) => c > 1);
    for (const count of counts) {
      const n = 8, rows = Math.ceil(1080 / count);
      const t0 = performance.now();
      const all = await Promise.all(workers.slice(0, count).map((w, i) => ask(w, { type: "benchmark", width: 1920, height: 1080, frames: n, top: i * rows, bottom: Math.min(1080, (i + 1) * rows) })));
      const bad = all.find((r) => !r.ok);
      if (bad) return bad.error;
      // Each worker timed its own frames after one untimed; the slowest sets the pace.
      const ms = Math.max(...all.map((r) => r.ms));
      lines.push(`1920 x 1080, 8-bit, ${count} workers: ${ms.toFixed(2)} ms, ${(1000 / ms).toFixed(1)} frames per second (${((performance.now() - t0) / 1000).toFixed(1)} s in all)`);
    }
    lines.push(`WebAssembly SIMD: ${simd === "baseline" || simd === "off" ? "pinned to the per-pixel path" : "runs of positions and the blend"}`);
    return lines.join("\n");
  }
  $("benchmark").addEventListener("click", async () => {
    $("bench-text").textContent = "measuring...";
    $("benchmark").disabled = true;
    $("bench-text").textContent = await benchmark();
    $("benchmark").disabled = false;
  });

  // --- Start ----------------------------------------------------------------------
  window.ondulaPreview = {
    settings, framePng, settled, openImage, decls, workers: workers.length,
    get info() { return shown && shown.info; },
    command: () => commandLine,
    // Renders the frame the controls describe now; resolves once it is on show.
    render: () => { const p = settled(); changed({ user: false }); return p; },
    busy: () => Boolean(active || scheduled),
    progressLog,
    // Resolves once no image is being read and no frame is under way or wanted.
    idle: async () => {
      for (;;) {
        if (loading) await new Promise((r) => setTimeout(r, 10));
        else if (active || scheduled) await settled();
        else return;
      }
    },
  };
  const embedded = document.getElementById("ondula-embedded-image");
  if (embedded) {
    const { name, png } = JSON.parse(embedded.textContent);
    await openImage(name, Uint8Array.from(atob(png), (c) => c.charCodeAt(0)));
  } else {
    await useChart();
  }
  await settled();
  document.body.dataset.ready = "true";
})();
