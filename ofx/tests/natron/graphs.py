# Runs inside NatronRenderer: builds each graph of the list in
# $ONDULA_GRAPHS (PNG reader -> Ondula -> PNG writer), renders it, notes
# the effect's region of definition at every frame and takes the graph down
# again; then notes how many of our threads are alive and whether the
# bundle is still mapped. Results go to $ONDULA_RESULTS as JSON.
import json
import os
import traceback

import NatronEngine

run = json.load(open(os.environ["ONDULA_GRAPHS"]))
results = {"graphs": {}}


def our_threads():
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % task) as comm:
                names.append(comm.read().strip())
        except OSError:
            pass
    return sum(1 for n in names if n == run["thread_name"])


def bundle_mapped():
    with open("/proc/self/maps") as maps:
        return any(run["binary_name"] in line for line in maps)


def linear(param, frame, dim):
    param.setInterpolationAtTime(frame, NatronEngine.Natron.KeyframeTypeEnum.eKeyframeTypeLinear, dim)


def set_value(param, value, dim, frame=None):
    # One-dimensional parameters take no dimension.
    extra = (dim,) if param.getNumDimensions() > 1 else ()
    if frame is None:
        param.setValue(value, *extra)
    else:
        param.setValueAtTime(value, frame, *extra)


def build_and_render(graph, last_graph):
    name = graph["name"]
    app.getProjectParam("frameRate").setValue(graph.get("fps", run["fps"]))
    reader = app.createReader(graph["input"])
    reader.setScriptName("Read_" + name)
    # Straight colour in and out, as the files hold it; or the reader's own
    # default, premultiplied (an opaque file's alpha is 1 throughout).
    if graph.get("straight", True):
        reader.getParam("outputPremult").setValue(2)
    effect = app.createNode(run["identifier"])
    effect.setScriptName("Ondula_" + name)
    effect.connectInput(0, reader)
    for pname, value in graph.get("values", {}).items():
        param = effect.getParam(pname)
        if isinstance(value, list):
            for dim, v in enumerate(value):
                set_value(param, v, dim)
        else:
            set_value(param, value, 0)
    for pname, keys in graph.get("keys", {}).items():
        param = effect.getParam(pname)
        for frame, value in keys:
            values = value if isinstance(value, list) else [value]
            for dim, v in enumerate(values):
                set_value(param, v, dim, frame)
                # Numbers move linearly between keys; a choice holds.
                if graph.get("linear", True) and not isinstance(param, NatronEngine.ChoiceParam):
                    linear(param, frame, dim)
    writer = app.createWriter(graph["output"])
    writer.setScriptName("Write_" + name)
    writer.getParam("enableDithering").setValue(False)
    writer.getParam("bitDepth").setValue(1 if graph["bits"] == 16 else 0)
    if "format" in graph:
        # A format of that size with its corner at the origin.
        writer.getParam("formatType").setValue(2)
        size = writer.getParam("NatronParamFormatSize")
        size.setValue(graph["format"][0], 0)
        size.setValue(graph["format"][1], 1)
    else:
        writer.getParam("formatType").setValue(0)
    writer.connectInput(0, effect)
    first, last = graph["frames"]
    if not last_graph:
        app.render(writer, first, last)
    rods = {}
    for frame in range(first, last + 1):
        rod = effect.getRegionOfDefinition(frame, 0)
        rods[str(frame)] = [rod.x1, rod.y1, rod.x2, rod.y2]
    results["graphs"][name] = {"rods": rods, "threads_while_loaded": our_threads()}
    if not last_graph:
        # Every node goes, and with them the effect's instances.
        app.resetProject()


try:
    app.getProjectParam("frameRate").setValue(run["fps"])
    # Every graph but the last renders here and goes again; then no thread
    # of ours may be left. The last one Natron renders after this script,
    # as its writer is named on the command line, and then it exits,
    # unloading the bundle.
    for graph in run["graphs"][:-1]:
        build_and_render(graph, False)
    results["threads_after_release"] = our_threads()
    results["bundle_mapped_after_release"] = bundle_mapped()
    build_and_render(run["graphs"][-1], True)
    with open(os.environ["ONDULA_RESULTS"], "w") as out:
        json.dump(results, out)
except Exception:
    # Natron would wait on; the test reads the trace in its log.
    print("ondula-graph: " + traceback.format_exc().replace("\n", "\nondula-graph: "), flush=True)
    os._exit(3)
