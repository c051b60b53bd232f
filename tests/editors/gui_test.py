#!/usr/bin/python3
"""Kdenlive and Shotcut, the real programs, with the frei0r filter.

Run by scripts/editors-test.sh inside a display and a D-Bus session of their
own:

  gui_test.py WORK PREFIX SHOTCUT ARTIFACTS

WORK holds kdenlive/project.kdenlive and shotcut/project.mlt (each with
Ondula on a clip); PREFIX is an install of this build (the effect
description and the filter folder); SHOTCUT a copy of the shotcut program
in a prefix whose qml folder holds Debian's filters and ours (Shotcut reads
filter folders only beside itself); ARTIFACTS the folder for screenshots.

Each program opens its project; the test reads what the program shows
through its accessibility interface and its D-Bus interface, makes an edit
as a person would (a keyframe in Kdenlive, a value in Shotcut), saves, and
quits. The saved projects are left where they were for the caller to
render. Exits non-zero with one line on the first failure.
"""
import os
import subprocess
import sys
import time

WORK, PREFIX, SHOTCUT, ARTIFACTS = sys.argv[1:5]
TIMEOUT = float(os.environ.get("ONDULA_GUI_TIMEOUT", "90"))


def die(text):
    print("editors-test: " + text, file=sys.stderr)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "failure.png")],
                   check=False, capture_output=True)
    sys.exit(1)


def ok(text):
    print("ok   " + text, flush=True)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def until(what, probe, timeout=TIMEOUT):
    """probe() until it gives something; the failure names what was awaited."""
    end = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except Exception:
            found = None
        if found:
            return found
        if time.monotonic() > end:
            die("gave up after %d s waiting for %s" % (timeout, what))
        time.sleep(0.5)


# The accessibility bus: Qt programs started as root find it only through the
# display's AT_SPI_BUS property, which the bus launcher sets for no one here.
address = run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
              "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress").strip()
address = address[len("('"):-len("',)")]
run("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address)
run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>")
os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
import pyatspi  # noqa: E402  (after the bus is named)
from gi.repository import GLib  # noqa: E402


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(node, predicate, depth=0):
    """The first node under node (itself included) that predicate accepts."""
    try:
        if predicate(node):
            return node
        count = node.childCount
    except Exception:
        return None
    if depth > 60:
        return None
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            found = find(child, predicate, depth + 1)
            if found is not None:
                return found
    return None


def named(role, name):
    return lambda node: node.getRoleName() == role and node.name == name


def screenshot(name):
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=False, capture_output=True)
    return path


def environment(home):
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_DIRS": os.path.join(PREFIX, "share") + ":/usr/local/share:/usr/share",
        # Kdenlive keeps a lock file of its last start there.
        "TMPDIR": os.path.join(home, "tmp"),
    })
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def stop(process, quit_command):
    """Asks the program to quit; ends it by its id if it does not."""
    try:
        quit_command()
    except Exception:
        pass
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- Kdenlive -----------------------------------------------------------------
def kdenlive():
    folder = os.path.join(WORK, "kdenlive")
    project = os.path.join(folder, "project.kdenlive")
    log = open(os.path.join(folder, "kdenlive.log"), "w")
    process = subprocess.Popen(["kdenlive", project], env=environment(os.path.join(folder, "home")),
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    service = "org.kde.kdenlive-%d" % process.pid

    def action(name):
        out = run("gdbus", "call", "--session", "--dest", service, "--object-path",
                  "/kdenlive/MainWindow_1", "--method", "org.kde.KMainWindow.activateAction", name)
        if "true" not in out:
            die("Kdenlive has no action %s" % name)

    def quit_kdenlive():
        subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path",
                        "/kdenlive/MainWindow_1", "--method",
                        "org.kde.kdenlive.MainWindow.exitApp"], capture_output=True, timeout=10)

    try:
        until("Kdenlive on D-Bus", lambda: service in run(
            "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
            "--method", "org.freedesktop.DBus.ListNames"))
        app = until("Kdenlive's accessible window", lambda: application("kdenlive"))
        # The effect list: Ondula by its name, in the menu of its category.
        item = until("Ondula in Kdenlive's effect menus", lambda: find(app, named("menu item", "Ondula")))
        category = item.parent.parent.name if item.parent is not None and item.parent.parent else "?"
        ok("Kdenlive lists the effect \"Ondula\" (category \"%s\")" % category)

        # The clip under the playhead gets the effect stack; the project's
        # Ondula is there.
        def stack_shows_ondula():
            action("select_timeline_clip")
            action("raise_effect_stack")
            stack = find(app, named("frame", "Effect/Composition Stack"))
            return stack and find(stack, named("table cell", "frei0r.ondula"))
        until("the timeline clip's effect stack with Ondula", stack_shows_ondula)
        ok("Kdenlive opens the project's Ondula in the clip's effect stack")
        # A keyframe six frames in, on every parameter at once, as the stack's
        # "add keyframe" does; then save.
        for _ in range(6):
            action("monitor_seek_forward-one-frame")
            time.sleep(0.2)
        time.sleep(1)
        action("keyframe_add")
        time.sleep(1)
        screenshot("kdenlive.png")
        before = os.stat(project).st_mtime_ns
        action("file_save")
        until("Kdenlive to save the project", lambda: os.stat(project).st_mtime_ns != before)
        time.sleep(1)
        ok("Kdenlive saved the project after adding a keyframe at frame 6")
    finally:
        stop(process, quit_kdenlive)
        log.close()


# --- Shotcut ------------------------------------------------------------------
UNITS = {"Radius": "percent of the diagonal", "Center X": "pixels", "Center Y": "pixels",
         "Wave Speed": "cycles per second", "Wave Width": "pixels", "Wave Height": "pixels",
         "Phase": "degrees"}
KEYED = ["Radius", "Center X", "Wave Height"]


def shotcut():
    folder = os.path.join(WORK, "shotcut")
    project = os.path.join(folder, "project.mlt")
    log = open(os.path.join(folder, "shotcut.log"), "w")
    process = subprocess.Popen([SHOTCUT, project], env=environment(os.path.join(folder, "home")),
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def press(app, role, name):
        node = until("Shotcut's %s \"%s\"" % (role, name), lambda: find(app, named(role, name)))
        try:
            node.queryAction().doAction(0)
        except GLib.GError as error:
            # A program busy doing what the press asked (saving) may answer
            # after the accessibility bus stops waiting; the caller checks
            # that it was done.
            if "Did not receive a reply" not in str(error):
                raise

    def quit_shotcut():
        app = application("Shotcut")
        if app is not None:
            exit_item = find(app, named("menu item", "Exit"))
            if exit_item is not None:
                exit_item.queryAction().doAction(0)

    try:
        app = until("Shotcut's accessible window", lambda: application("Shotcut"))
        until("Ondula in Shotcut's filter list", lambda: find(app, named("label", "Ondula")))
        ok("Shotcut lists the filter \"Ondula\"")

        # A click on the clip, right of the track's header, selects it; its
        # filters' panel then shows Ondula's controls.
        def panel():
            header = find(app, named("label", "Output")).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            track = find(app, named("label", "V1")).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            # Past the clip's left edge, which trims it.
            x, y = header.x + header.width + 6, track.y + track.height + 17
            # A click on the toolbar's Filters button first makes the window
            # the active one (there is no window manager) and shows the
            # filters; then the pointer moves to the clip, and a press and a
            # release apart select it.
            button = find(app, named("push button", "Filters")).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            pyatspi.Registry.generateMouseEvent(button.x + button.width // 2, button.y + button.height // 2, "b1c")
            time.sleep(1)
            pyatspi.Registry.generateMouseEvent(x, y, "abs")
            time.sleep(0.3)
            pyatspi.Registry.generateMouseEvent(x, y, "b1p")
            time.sleep(0.2)
            pyatspi.Registry.generateMouseEvent(x, y, "b1r")
            time.sleep(1)
            return find(app, named("check box", "Keyframes for Radius"))
        until("Ondula's panel after a click on the clip", panel)
        for name, unit in UNITS.items():
            control = find(app, named("filler", name))
            if control is None:
                die("Shotcut's Ondula panel has no control \"%s\"" % name)
            if control.description != unit:
                die("Shotcut's control \"%s\" says its unit is \"%s\", not \"%s\""
                    % (name, control.description, unit))
            if find(control, lambda node: node.getRoleName() == "spin button") is None:
                die("Shotcut's control \"%s\" has no number field" % name)
            keys = find(app, named("check box", "Keyframes for " + name))
            if keys is None:
                die("Shotcut's control \"%s\" has no keyframes button" % name)
            if keys.getState().contains(pyatspi.STATE_CHECKED) != (name in KEYED):
                die("Shotcut's keyframes button of \"%s\" is %s"
                    % (name, "off" if name in KEYED else "on"))
        ok("Shotcut's panel: %s, each with its unit and keyframes (on for %s)"
           % (", ".join(UNITS), ", ".join(KEYED)))
        # Phase 45 degrees where the playhead is (frame 0), then save.
        phase = find(find(app, named("filler", "Phase")), lambda node: node.getRoleName() == "spin button")
        phase.queryValue().currentValue = 450.0  # the field counts tenths
        time.sleep(1)
        screenshot("shotcut.png")
        before = os.stat(project).st_mtime_ns
        press(app, "push button", "Save")
        until("Shotcut to save the project", lambda: os.stat(project).st_mtime_ns != before)
        time.sleep(1)
        ok("Shotcut saved the project after the phase was set to 45 degrees")
    finally:
        stop(process, quit_shotcut)
        log.close()


# ONDULA_GUI_ONLY=kdenlive or shotcut runs one of the two.
if os.environ.get("ONDULA_GUI_ONLY", "kdenlive") == "kdenlive":
    kdenlive()
if os.environ.get("ONDULA_GUI_ONLY", "shotcut") == "shotcut":
    shotcut()
