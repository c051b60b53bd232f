#!/usr/bin/python3
"""Saved projects of the editors that carry Ondula, written and read.

  projects.py kdenlive CLIP FRAMES OUT    a Kdenlive 22.12 project: CLIP on
                                         the first video track, Ondula on it
  projects.py shotcut CLIP FRAMES OUT    the same as a Shotcut project
  projects.py flags PROJECT              the `ondula animate` parameter flags
                                         for the Ondula filter in PROJECT

The clip must be 320 x 240 at 30000/1001 frames a second (the quarter_ntsc
profile both projects use), FRAMES long. The keys below are numbers that six
significant digits hold exactly, as both editors save them.
"""
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

WIDTH, HEIGHT = 320, 240
FPS = Fraction(30000, 1001)

# The frei0r parameters by index, as the filter names them, and how a value
# in [0, 1] becomes the `ondula` flag's: (flag, low, high); the centre's two
# halves make one flag.
PARAMS = [
    ("Radius", "--radius", 0, 100),
    ("Center of Ondula X", None, 0, WIDTH),
    ("Center of Ondula Y", None, 0, HEIGHT),
    ("Symmetric", None, 0, 1),
    ("Wave Speed", "--wave-speed", -15, 15),
    ("Wave Width", "--wave-width", 2, 100),
    ("Wave Height", "--wave-height", 0, 400),
    ("Ondula Phase", "--ondula-phase", 0, 360),
]

# What the projects hold: a keyframed radius, height and centre, the rest
# constant. Frames are relative to the clip's start.
def keys(frames):
    last = frames - 1
    return {
        "Radius": [(0, 0.3), (last, 0.5)],
        "Center of Ondula X": [(0, 0.25), (last, 0.75)],
        "Center of Ondula Y": [(0, 0.5)],
        "Symmetric": [(0, 1)],
        "Wave Speed": [(0, 0.6)],
        "Wave Width": [(0, 0.25)],
        "Wave Height": [(0, 0.1), (last, 0.3)],
        "Ondula Phase": [(0, 0.25)],
    }


def number(value):
    return repr(float(value)).rstrip("0").rstrip(".") if "." in repr(float(value)) else repr(value)


def animation(key_list):
    return ";".join("%d=%s" % (frame, number(value)) for frame, value in key_list)


def sub(parent, tag, attrib=None, text=None, **more):
    element = ET.SubElement(parent, tag, dict(attrib or {}, **more))
    if text is not None:
        element.text = text
    return element


def prop(parent, name, value):
    sub(parent, "property", {"name": name}, str(value))


def profile(root):
    sub(root, "profile", description="Quarter NTSC", width=str(WIDTH), height=str(HEIGHT),
        progressive="1", sample_aspect_num="1", sample_aspect_den="1",
        display_aspect_num="4", display_aspect_den="3", frame_rate_num="30000",
        frame_rate_den="1001", colorspace="601")


def clip_producer(root, clip, frames, extra):
    producer = sub(root, "producer", id="producer0", **{"in": "0", "out": str(frames - 1)})
    prop(producer, "length", frames)
    prop(producer, "eof", "pause")
    prop(producer, "resource", clip)
    prop(producer, "mlt_service", "avformat-novalidate")
    prop(producer, "seekable", 1)
    for name, value in extra:
        prop(producer, name, value)
    return producer


def kdenlive(clip, frames, out):
    root = ET.Element("mlt", LC_NUMERIC="C", producer="main_bin", version="7.12.0")
    profile(root)
    clip_producer(root, clip, frames, [("kdenlive:id", 2), ("kdenlive:clipname", "clip")])
    main = sub(root, "playlist", id="main_bin")
    for name, value in [("kdenlive:docproperties.version", "1.04"),
                        ("kdenlive:docproperties.kdenliveversion", "22.12.3"),
                        ("kdenlive:docproperties.profile", "quarter_ntsc"),
                        ("kdenlive:docproperties.documentid", "1700000000000"),
                        ("kdenlive:docproperties.position", 0),
                        ("xml_retain", 1)]:
        prop(main, name, value)
    sub(main, "entry", producer="producer0", **{"in": "0", "out": str(frames - 1)})
    black = sub(root, "producer", id="black_track", **{"in": "0", "out": str(frames - 1)})
    for name, value in [("length", 2147483647), ("eof", "continue"), ("resource", "black"),
                        ("aspect_ratio", 1), ("mlt_service", "color"),
                        ("mlt_image_format", "rgba"), ("set.test_audio", 0)]:
        prop(black, name, value)
    track = sub(root, "playlist", id="playlist0")
    entry = sub(track, "entry", producer="producer0", **{"in": "0", "out": str(frames - 1)})
    prop(entry, "kdenlive:id", 2)
    ondula = sub(entry, "filter", id="filter0")
    prop(ondula, "mlt_service", "frei0r.ondula")
    prop(ondula, "kdenlive_id", "frei0r.ondula")
    for name, key_list in keys(frames).items():
        prop(ondula, name, animation(key_list) if name != "Symmetric" else number(key_list[0][1]))
    sub(root, "playlist", id="playlist1")
    video = sub(root, "tractor", id="tractor0", **{"in": "0", "out": str(frames - 1)})
    prop(video, "kdenlive:trackheight", 74)
    prop(video, "kdenlive:timeline_active", 1)
    sub(video, "track", hide="audio", producer="playlist0")
    sub(video, "track", hide="audio", producer="playlist1")
    timeline = sub(root, "tractor", id="tractor1", **{"in": "0", "out": str(frames - 1)})
    sub(timeline, "track", producer="black_track")
    sub(timeline, "track", producer="tractor0")
    blend = sub(timeline, "transition", id="transition0")
    for name, value in [("a_track", 0), ("b_track", 1), ("compositing", 0), ("distort", 0),
                        ("rotate_center", 0), ("mlt_service", "qtblend"),
                        ("always_active", 1), ("internal_added", 237)]:
        prop(blend, name, value)
    ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)


def shotcut(clip, frames, out):
    # The root is the last service, the timeline: a project, not a clip.
    root = ET.Element("mlt", LC_NUMERIC="C", version="7.12.0", title="Shotcut version 22.12.22")
    profile(root)
    main = sub(root, "playlist", id="main_bin")
    prop(main, "xml_retain", 1)
    # Each clip on Shotcut's timeline has a producer of its own, which holds
    # the clip's filters; Shotcut's playlist is left empty.
    producer = clip_producer(root, clip, frames, [("shotcut:hash", "0"), ("shotcut:caption", "clip")])
    black = sub(root, "producer", id="black", **{"in": "0", "out": str(frames - 1)})
    for name, value in [("length", frames), ("eof", "pause"), ("resource", "0"),
                        ("aspect_ratio", 1), ("mlt_service", "color"),
                        ("mlt_image_format", "rgba"), ("set.test_audio", 0)]:
        prop(black, name, value)
    background = sub(root, "playlist", id="background")
    sub(background, "entry", producer="black", **{"in": "0", "out": str(frames - 1)})
    track = sub(root, "playlist", id="playlist0")
    prop(track, "shotcut:video", 1)
    prop(track, "shotcut:name", "V1")
    sub(track, "entry", producer="producer0", **{"in": "0", "out": str(frames - 1)})
    ondula = sub(producer, "filter", id="filter0", out=str(frames - 1))
    prop(ondula, "mlt_service", "frei0r.ondula")
    prop(ondula, "shotcut:filter", "ondula")
    # Shotcut stores a frei0r filter's values by index, a value without keys
    # as a plain number.
    for index, (name, _, _, _) in enumerate(PARAMS):
        key_list = keys(frames)[name]
        prop(ondula, str(index), animation(key_list) if len(key_list) > 1 else number(key_list[0][1]))
    tractor = sub(root, "tractor", id="tractor0", title="Shotcut version 22.12.22",
                  **{"in": "0", "out": str(frames - 1)})
    prop(tractor, "shotcut", 1)
    sub(tractor, "track", producer="background")
    sub(tractor, "track", producer="playlist0")
    blend = sub(tractor, "transition", id="transition0")
    for name, value in [("a_track", 0), ("b_track", 1), ("mlt_service", "frei0r.cairoblend"),
                        ("threads", 0), ("disable", 1)]:
        prop(blend, name, value)
    ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)


def frames_of(when):
    """A keyframe's time as MLT reads it: a frame number, or a clock time."""
    when = when.rstrip("|~!")
    if ":" not in when and "." not in when:
        return int(when)
    parts = when.split(":")
    seconds = Fraction(0)
    for part in parts:
        seconds = seconds * 60 + Fraction(part)
    return int(seconds * FPS + Fraction(1, 2))


def parse_keys(text):
    result = []
    for item in text.split(";"):
        if not item:
            continue
        if "=" not in item:
            result.append((0, float(item)))
            continue
        when, value = item.split("=", 1)
        result.append((frames_of(when), float(value)))
    return result


def flag_value(key_list, to_flag):
    def one(value):
        text = repr(to_flag(value))
        return text[:-2] if text.endswith(".0") else text
    if len(key_list) == 1:
        return one(key_list[0][1])
    return ",".join("%s@%df" % (one(value), frame) for frame, value in key_list)


def flags(path):
    tree = ET.parse(path)
    found = [f for f in tree.iter("filter")
             if any(p.get("name") == "mlt_service" and p.text == "frei0r.ondula"
                    for p in f.iter("property"))]
    if len(found) != 1:
        sys.exit("projects.py: %s holds %d Ondula filters, not one" % (path, len(found)))
    values = {p.get("name"): p.text or "" for p in found[0].iter("property")}
    by_name = {}
    for index, (name, _, _, _) in enumerate(PARAMS):
        text = values.get(name, values.get(str(index)))
        if text is None:
            sys.exit("projects.py: %s has no value for %s" % (path, name))
        by_name[name] = parse_keys(text)
    out = []
    for name, flag, low, high in PARAMS:
        if flag:
            out += [flag, flag_value(by_name[name], lambda x, l=low, h=high: l + x * (h - l))]
    # The centre is one flag: its keys pair X and Y at the same frames, as
    # both editors key them.
    centre_x, centre_y = by_name["Center of Ondula X"], by_name["Center of Ondula Y"]
    if len(centre_x) == 1 and len(centre_y) == 1:
        out += ["--center-of-ondula", "%r,%r" % (centre_x[0][1] * WIDTH, centre_y[0][1] * HEIGHT)]
    else:
        if len(centre_y) == 1:
            centre_y = [(frame, centre_y[0][1]) for frame, _ in centre_x]
        if len(centre_x) == 1:
            centre_x = [(frame, centre_x[0][1]) for frame, _ in centre_y]
        if [f for f, _ in centre_x] != [f for f, _ in centre_y]:
            sys.exit("projects.py: the centre's X and Y are keyed at different frames")
        out += ["--center-of-ondula", ",".join(
            "%r:%r@%df" % (x * WIDTH, y * HEIGHT, frame)
            for (frame, x), (_, y) in zip(centre_x, centre_y))]
    out += ["--type-of-conversion", "2" if by_name["Symmetric"][0][1] >= 0.5 else "1"]
    print("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] in ("kdenlive", "shotcut"):
        {"kdenlive": kdenlive, "shotcut": shotcut}[sys.argv[1]](sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 3 and sys.argv[1] == "flags":
        flags(sys.argv[2])
    else:
        sys.exit(__doc__)
