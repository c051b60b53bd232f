#!/usr/bin/env python3
"""Renders graphs PNG reader -> Ondula -> PNG writer through NatronRenderer
and holds every frame against `ondula render` of the same frame, byte for
byte: the layer's rectangle where the writer crops to it, the enlarged frame
where the writer's format holds it, and the effect's region of definition at
every frame against the frame `ondula render` writes. Then checks that
Natron's log holds no complaint, and that the bundle, loaded for several
graphs and released, left none of our threads behind.

    run.py --natron DIR --ondula PATH --plugins DIR --ocio FILE --work DIR
"""
import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import zlib

IDENTIFIER = "org.ondula.Ondula"
FPS = 24
HERE = os.path.dirname(os.path.abspath(__file__))


def fail(text):
    print("natron-test: " + text, file=sys.stderr)
    sys.exit(1)


# ---- PNG files: written for the inputs, read for the comparison --------

def write_png(path, width, height, bits, pixel):
    """pixel(x, y) -> (r, g, b, a) in levels of `bits`; straight alpha."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            for v in pixel(x, y):
                rows += struct.pack(">H", v) if bits == 16 else bytes([v])
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, bits, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                  chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def read_png(path):
    """(width, height, bits, RGBA levels row by row, oFFs or None)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG file")
    at, idat, offs = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"oFFs":
            offs = struct.unpack(">iiB", body)[:2]
        at += 12 + length
    if interlace or colour not in (2, 6) or bits not in (8, 16):
        fail("%s: a PNG of colour type %d, %d bits, that this test does not read" % (path, colour, bits))
    channels = 4 if colour == 6 else 3
    bpp = channels * bits // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    prev = bytearray(stride)
    levels = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        values = (struct.unpack(">%dH" % (stride // 2), bytes(line)) if bits == 16 else list(line))
        for x in range(width):
            px = list(values[x * channels:(x + 1) * channels])
            if channels == 3:
                px.append(65535 if bits == 16 else 255)
            levels.append(tuple(px))
    return width, height, bits, levels, offs


def same_pixels(what, expected_path, got_path):
    ew, eh, eb, e, _ = read_png(expected_path)
    gw, gh, gb, g, _ = read_png(got_path)
    if (ew, eh, eb) != (gw, gh, gb):
        fail("%s: Natron wrote %d x %d at %d bits, ondula render %d x %d at %d bits"
             % (what, gw, gh, gb, ew, eh, eb))
    differ = [i for i in range(len(e)) if e[i] != g[i]]
    if differ:
        worst = max(max(abs(a - b) for a, b in zip(e[i], g[i])) for i in differ)
        first = differ[0]
        fail("%s: %d of %d pixels differ from ondula render's (largest difference %d; first at "
             "%d,%d: %s, not %s)" % (what, len(differ), len(e), worst, first % ew, first // ew,
                                     g[first], e[first]))


# ---- The graphs ---------------------------------------------------------

def make_inputs(work):
    def pattern8(x, y):
        a = 0 if x < 5 else (x * 255 // 96 if y < 9 else 255)
        return ((x * 7 + y * 3) % 256, (x * x + y * 5) % 256, ((x ^ y) * 4) % 256, a)

    def pattern16(x, y):
        # Levels that are not those of 8 bits: a 16-bit file renders at 16.
        a = 65535 if y >= 6 else 1000 + x * 801
        return ((x * 811 + y * 97 + 1) % 65536, (x * y * 131 + 7) % 65536,
                (65535 - x * 700 - y * 301) % 65536, a)

    def opaque8(x, y):
        return ((x * 5 + y * 9) % 256, (x * y) % 256, (200 - x - y) % 256, 255)

    inputs = {"in8": (os.path.join(work, "in8.png"), 96, 64, 8, pattern8),
              "in16": (os.path.join(work, "in16.png"), 80, 60, 16, pattern16),
              "opaque8": (os.path.join(work, "opaque8.png"), 90, 70, 8, opaque8)}
    for path, width, height, bits, pixel in inputs.values():
        write_png(path, width, height, bits, pixel)
    return {k: v[:4] for k, v in inputs.items()}


def graphs(inputs, work):
    """Each graph: what Natron builds, and the flags of `ondula render` for
    the same frame (the point flipped: canonical y grows upward)."""
    in8, w8, h8, _ = inputs["in8"]
    in16, w16, h16, _ = inputs["in16"]
    return [
        {"name": "symmetric8", "input": in8, "bits": 8, "frames": [1, 2], "height": h8,
         "values": {"radius": 40, "centerOfOndula": [30, 20], "typeOfConversion": 1,
                    "waveSpeed": 2, "waveWidth": 12.5, "waveHeight": 80, "ondulaPhase": 30},
         "flags": ["--radius", "40", "--center-of-ondula", "30,%d" % (h8 - 20),
                   "--type-of-conversion", "Symmetric", "--wave-speed", "2", "--wave-width", "12.5",
                   "--wave-height", "80", "--ondula-phase", "30"]},
        {"name": "asymmetric16", "input": in16, "bits": 16, "frames": [3, 4], "height": h16,
         "values": {"radius": 35.5, "centerOfOndula": [50.25, 33.5], "waveSpeed": -3.25,
                    "waveWidth": 9, "waveHeight": 140},
         "flags": ["--radius", "35.5", "--center-of-ondula", "50.25,%g" % (h16 - 33.5),
                   "--wave-speed", "-3.25", "--wave-width", "9", "--wave-height", "140"]},
        # Keys across a second at 24 fps: numbers linear between them, the
        # choice holding until its next key.
        {"name": "keyed8", "input": in8, "bits": 8, "frames": [0, 23], "height": h8,
         "keys": {"radius": [[0, 10], [23, 45]], "waveHeight": [[0, 20], [23, 150]],
                  "centerOfOndula": [[0, [20, 50]], [23, [70, 14]]],
                  "ondulaPhase": [[0, 0], [23, 360]], "typeOfConversion": [[0, 0], [12, 1]]},
         "flags": ["--radius", "10@0f,45@23f", "--wave-height", "20@0f,150@23f",
                   "--center-of-ondula", "20:%d@0f,70:%d@23f" % (h8 - 50, h8 - 14),
                   "--ondula-phase", "0@0f,360@23f", "--type-of-conversion", "1@0f,2@12f"]},
        # Wave Height 0 up to frame 4: the host passes the source through,
        # untouched, where the command's round trip through premultiplied
        # pixels would drop the colour of transparent ones.
        {"name": "keyed16", "input": in16, "bits": 16, "frames": [0, 23], "height": h16,
         "identity": [0, 4],
         "values": {"typeOfConversion": 1, "waveWidth": 7, "centerOfOndula": [40, 30]},
         "keys": {"radius": [[0, 50], [23, 20]], "waveHeight": [[4, 0], [23, 300]],
                  "waveSpeed": [[0, -6], [23, 6]]},
         "flags": ["--type-of-conversion", "2", "--wave-width", "7", "--center-of-ondula", "40,30",
                   "--radius", "50@0f,20@23f",
                   "--wave-height", "0@4f,300@23f", "--wave-speed", "-6@0f,6@23f"]},
        # A broadcast rate: 29.97 frames a second are 30000/1001.
        {"name": "ntsc16", "input": in16, "bits": 16, "frames": [1000, 1001], "height": h16,
         "fps": 29.97,
         "values": {"radius": 30, "centerOfOndula": [20, 20], "waveSpeed": 7.5, "waveHeight": 90},
         "flags": ["--radius", "30", "--center-of-ondula", "20,%d" % (h16 - 20), "--wave-speed", "7.5",
                   "--wave-height", "90"]},
        # Natron's own way: an opaque file read premultiplied. Where the wave
        # brings in nothing from outside the layer, every alpha stays 1 and
        # the frames are the command's too.
        {"name": "premultiplied8", "input": inputs["opaque8"][0], "bits": 8, "frames": [2, 3],
         "height": inputs["opaque8"][2], "straight": False,
         "values": {"radius": 15, "centerOfOndula": [45, 35], "waveHeight": 40,
                    "typeOfConversion": 1},
         "flags": ["--radius", "15", "--center-of-ondula", "45,%d" % (inputs["opaque8"][2] - 35),
                   "--wave-height", "40", "--type-of-conversion", "2"]},
        # The frame enlarged rightward and upward only: a format of its size
        # at the origin holds all of it, margins included.
        {"name": "enlarged8", "input": in8, "bits": 8, "frames": [5, 5], "height": h8,
         "enlarged": True,
         "values": {"radius": 20, "centerOfOndula": [90, 60], "waveHeight": 60},
         "flags": ["--radius", "20", "--center-of-ondula", "90,%d" % (h8 - 60),
                   "--wave-height", "60"]},
    ]


def ondula_render(ondula, graph, frame, output, keep_size):
    command = [ondula, "render", "--input", graph["input"], "--frame", str(frame),
               "--fps", str(graph.get("fps", FPS)),
               "--output", output] + graph["flags"] + (["--keep-size"] if keep_size else [])
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail("ondula render failed: %s\n%s" % (" ".join(command), done.stderr))
    return command


def run_natron(args, env, script, log_path, last_writer, frames):
    command = [os.path.join(args.natron, "build", "Renderer", "NatronRenderer"), script,
               "-w", last_writer, "%d-%d" % tuple(frames)]
    with open(log_path, "w") as log:
        # A session of its own, so that nothing it starts outlives the test.
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        # For the calling script, should this one be killed outright.
        with open(os.path.join(args.work, "natron.pgid"), "w") as pgid:
            pgid.write(str(process.pid))
        try:
            code = process.wait(timeout=300)
        except BaseException:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    if code != 0:
        fail("NatronRenderer exited with %d; its log:\n%s" % (code, open(log_path).read()))


# Lines Natron writes on every run, whatever the graph.
BENIGN = ("Error while loading OpenGL", "OpenGL rendering is disabled", "Fontconfig configuration",
          "Restoring the image cache", "Clearing the image cache", "Loading plugin cache",
          "Load OFX Plugins", "templatesSearchPath", "Info: init.py script not loaded",
          "Loading PyPlugs", "OpenFX: loading ")


def check_log(log_path):
    loaded = False
    for line in open(log_path, errors="replace"):
        line = line.rstrip("\n")
        if not line.strip():
            continue
        if line.startswith("OpenFX: loading " + IDENTIFIER):
            loaded = True
        if line.startswith(BENIGN):
            continue
        # The writers' progress.
        if line.startswith("Write_") and " ==> " in line:
            continue
        fail("Natron said: %s (log: %s)" % (line, log_path))
    if not loaded:
        fail("Natron did not load %s (log: %s)" % (IDENTIFIER, log_path))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--natron", "--ondula", "--plugins", "--ocio", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    work = args.work
    inputs = make_inputs(work)
    run = {"identifier": IDENTIFIER, "fps": FPS, "thread_name": "ondula-pool",
            "binary_name": "Ondula.ofx", "graphs": []}
    expected_dir = os.path.join(work, "expected")
    got_dir = os.path.join(work, "natron")
    os.makedirs(expected_dir)
    os.makedirs(got_dir)
    cases = graphs(inputs, work)
    for graph in cases:
        entry = {k: graph[k] for k in ("name", "input", "bits", "frames", "straight", "fps")
                 if k in graph}
        entry.update({k: graph[k] for k in ("values", "keys") if k in graph})
        entry["output"] = os.path.join(got_dir, graph["name"] + "_#.png")
        if graph.get("enlarged"):
            # The writer's format is the enlarged frame, ondula's frame size.
            first = graph["frames"][0]
            probe = os.path.join(expected_dir, "probe.png")
            ondula_render(args.ondula, graph, first, probe, keep_size=False)
            width, height, _, _, offs = read_png(probe)
            if offs not in (None, (0, 0)) and offs[0] != 0:
                fail("the enlarged graph's frame grows leftward: %s" % (offs,))
            entry["format"] = [width, height]
        run["graphs"].append(entry)
    run_path = os.path.join(work, "graphs.json")
    json.dump(run, open(run_path, "w"))

    home = os.path.join(work, "home")
    os.makedirs(home)
    results_path = os.path.join(work, "results.json")
    env = dict(os.environ, HOME=home, OCIO=args.ocio, ONDULA_GRAPHS=run_path,
               ONDULA_RESULTS=results_path,
               OFX_PLUGIN_PATH=args.plugins + ":" +
               os.path.join(args.natron, "io", "PNG", "Linux-64-release"),
               LD_LIBRARY_PATH="/usr/lib/x86_64-linux-gnu")
    env.pop("XDG_CACHE_HOME", None)
    log_path = os.path.join(work, "natron.log")
    run_natron(args, env, os.path.join(HERE, "graphs.py"), log_path,
               "Write_" + cases[-1]["name"], cases[-1]["frames"])
    check_log(log_path)
    results = json.load(open(results_path))

    for graph in cases:
        name = graph["name"]
        first, last = graph["frames"]
        rods = results["graphs"][name]["rods"]
        for frame in range(first, last + 1):
            what = "%s frame %d" % (name, frame)
            got = os.path.join(got_dir, "%s_%d.png" % (name, frame))
            if not os.path.exists(got):
                fail("%s: Natron wrote no %s" % (what, got))
            full = os.path.join(expected_dir, "%s_%d_full.png" % (name, frame))
            ondula_render(args.ondula, graph, frame, full, keep_size=False)
            width, height, _, _, offs = read_png(full)
            ox, oy = offs or (0, 0)
            # The frame's corner lies (ox, oy) from the layer's top-left.
            top = graph["height"] - oy
            rod = [ox, top - height, ox + width, top]
            if rods[str(frame)] != rod:
                fail("%s: the region of definition is %s, ondula render's frame %s" %
                     (what, rods[str(frame)], rod))
            identity = graph.get("identity", [1, 0])
            if identity[0] <= frame <= identity[1]:
                if rod != [0, 0, width, height]:
                    fail("%s: ondula render enlarges a frame the effect leaves as it is" % what)
                same_pixels(what + " (the source, passed through)", graph["input"], got)
            elif graph.get("enlarged"):
                same_pixels(what + " (the enlarged frame)", full, got)
            else:
                kept = os.path.join(expected_dir, "%s_%d.png" % (name, frame))
                ondula_render(args.ondula, graph, frame, kept, keep_size=True)
                same_pixels(what + " (the layer's rectangle)", kept, got)
        frames = last - first + 1
        kind = "the enlarged frame" if graph.get("enlarged") else "the layer's rectangle"
        print("ok   %s: %d frame%s at %d bits, %g fps, equal ondula render's (%s), region of "
              "definition included" % (name, frames, "s" if frames > 1 else "", graph["bits"],
                                       graph.get("fps", FPS), kind))

    # Natron lends its own threads (its multithread suite): the bundle's
    # pool has none to start, and none may be left.
    seen = max(results["graphs"][g["name"]]["threads_while_loaded"] for g in cases[:-1])
    if seen != 0:
        fail("the bundle started %d threads of its own where Natron lends its" % seen)
    if results["threads_after_release"] != 0:
        fail("%d of our threads outlived the graphs that used them" % results["threads_after_release"])
    print("ok   %d graphs loaded and released in one run, rendered on Natron's threads: no thread of "
          "ours left after them (%s), and Natron unloaded the bundle at its exit without a fault" %
          (len(cases) - 1, "the bundle unloaded" if not results["bundle_mapped_after_release"]
           else "the bundle still mapped"))


if __name__ == "__main__":
    main()
