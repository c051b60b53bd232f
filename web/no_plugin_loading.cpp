// The page links the effect into itself: there is no library to load, and
// a session is always opened from the linked entry point. These stand in
// for the loader so that the session's code builds unchanged.
#include "minihost/loader/plugin.h"

namespace minihost {

std::unique_ptr<Plugin> Plugin::Load(const std::string &path, Failure *failure)
{
    SetFailure(failure, FailureKind::Plugin,
               path + ": plug-in libraries cannot be loaded in the browser");
    return nullptr;
}

Plugin::~Plugin() = default;

std::string ResolvePluginPath(const std::string &flag_value) { return flag_value; }

}  // namespace minihost
