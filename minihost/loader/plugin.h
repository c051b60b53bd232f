// Loading the plug-in library and finding its entry point.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/loader/registration.h"

namespace minihost {

// Owns a loaded plug-in library; unloading happens in the destructor.
class Plugin {
public:
    // Reads the registration from the file at `path` (an effect, "eFKT",
    // that names its entry point), loads the library and resolves the entry
    // point by that name. Null with *failure (Plugin; the system's own
    // reason included) on failure.
    static std::unique_ptr<Plugin> Load(const std::string &path, Failure *failure);

    EffectMainFunction entry() const { return entry_; }
    // The registration read from the file before loading it.
    const Registration &registration() const { return registration_; }
    const std::string &path() const { return path_; }

    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

private:
    Plugin() = default;
    // Opens the library and resolves the export `entry_name`.
    static std::unique_ptr<Plugin> Open(const std::string &path, const std::string &entry_name,
                                        Failure *failure);

    void *library_ = nullptr;
    EffectMainFunction entry_ = nullptr;
    std::string path_;
    Registration registration_;
};

// The folder of the running executable, with a trailing separator; empty if
// the system cannot tell.
std::string ExecutableDirectory();

// Where the plug-in is looked for when nothing names it, in this order:
// beside the running executable (Ondula.so / Ondula.dll, as in the build
// tree), then the installed plug-in folder relative to it (on Linux
// ../lib/ondula/plugins/Ondula.so). Empty when the system cannot tell the
// executable's folder: the current directory is never searched.
std::vector<std::string> DefaultPluginCandidates();

// The first of DefaultPluginCandidates() that exists, else the first of
// them (so that a message names where it was looked for); empty if none.
std::string DefaultPluginPath();

// The plug-in to load: `flag_value` (from --plugin) when not empty, else the
// ONDULA_PLUGIN environment variable when set and not empty, else
// DefaultPluginPath().
std::string ResolvePluginPath(const std::string &flag_value);

}  // namespace minihost
