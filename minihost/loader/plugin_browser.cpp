// Library loading in the browser, which has none: the page links the
// effect into itself, and its sessions open from the linked entry point.
// In place of plugin.cpp there, so that the page carries no loader it
// cannot use (the registration reader is built, and left unlinked).
#include "minihost/loader/plugin.h"

namespace minihost {

std::unique_ptr<Plugin> Plugin::Load(const std::string &path, Failure *failure)
{
    SetFailure(failure, FailureKind::Plugin,
               path + ": plug-in libraries cannot be loaded in the browser");
    return nullptr;
}

Plugin::~Plugin() = default;

std::string ResolvePluginPath(const std::string &flag_value)
{
    return flag_value;
}

}  // namespace minihost
