/*
 * Holds the one table that ties each command name to its summary and handler. It is built on the
 * first call to Commands and shared by reference after that. On Windows the farm entry is left
 * out, so the name is not in the table there.
 */
#include "minihost/cli/commands.h"

namespace minihost::cli {

const std::vector<Command> &Commands()
{
    static const std::vector<Command> commands = {
        {"about", "show the effect's About text", RunAbout},
        {"params", "list the effect's parameters and their flags", RunParams},
        {"render", "apply the effect to an image and write a PNG", RunRender},
        {"animate", "render frames as numbered PNG files or a clip", RunAnimate},
        {"demo", "render the demo: a still and a clip of the test chart", RunDemo},
        {"preview", "open the preview page: the effect live in a web browser", RunPreview},
        {"info", "show the plug-in's registration, read from the file", RunInfo},
#ifndef _WIN32
        {"farm", "render frames on a Slurm cluster: submit, status, cancel, retry", RunFarm},
#endif
    };
    return commands;
}

}  // namespace minihost::cli
