#include "minihost/loader/plugin.h"
#include "minihost/loader/registration.h"
#include "minihost/platform/windows_text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace minihost {

namespace {

#ifdef _WIN32

// The system's text for the last error, on one line.
std::string SystemError()
{
    return SystemErrorText(GetLastError());
}

#else

std::string SystemError()
{
    const char *text = dlerror();
    std::string message = text != nullptr ? text : "unknown error";
    for (char &c : message)
        if (c == '\r' || c == '\n')
            c = ' ';
    return message;
}

#endif

bool IsFile(const std::string &path)
{
    std::error_code ec;
#ifdef _WIN32
    return std::filesystem::is_regular_file(std::filesystem::path(Widen(path)), ec);
#else
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
#endif
}

}  // namespace

std::unique_ptr<Plugin> Plugin::Load(const std::string &path, Failure *failure)
{
    if (path.empty()) {
        SetFailure(failure, FailureKind::Plugin,
                   "no plug-in given, and this program cannot tell its own folder to look in "
                   "(name one with --plugin)");
        return nullptr;
    }
    // As a host does, read the registration from the file before running
    // any of the library's code: it must be an effect, and it names the
    // entry point to resolve.
    Registration registration;
    Failure why;
    bool ok = ReadRegistration(path, &registration, &why);
#ifdef _WIN32
    const bool native = registration.from_pe;
    const char *foreign = "a Linux library; this ondula loads Windows DLLs";
#else
    const bool native = !registration.from_pe;
    const char *foreign = "a Windows DLL; this ondula loads Linux libraries";
#endif
    if (ok && !native)
        ok = SetFailure(&why, FailureKind::Plugin, path + ": " + foreign);
#ifdef _WIN32
    // Then the way a Windows host finds it: the system's resource calls on
    // the DLL mapped as data. The file was checked above, so a malformed
    // one never reaches the system's loader.
    ok = ok && ReadRegistrationThroughSystem(path, &registration, &why);
#endif
    if (ok && !CheckRegistration(registration, &why))
        ok = Within(&why, path + ": ");
    if (!ok) {
        SetFailure(failure, FailureKind::Plugin, "cannot load plug-in " + why.message);
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin = Open(path, registration.entry_point, failure);
    if (plugin)
        plugin->registration_ = std::move(registration);
    return plugin;
}

std::unique_ptr<Plugin> Plugin::Open(const std::string &path, const std::string &entry_name,
                                     Failure *failure)
{
    if (path.empty()) {
        SetFailure(failure, FailureKind::Plugin, "no plug-in path given");
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
#ifdef _WIN32
    // The altered search path lets the library's own folder satisfy its
    // dependencies, never the current directory first; it needs an absolute
    // path, and a bare name must not send the system searching PATH.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(Widen(path), ec);
    const std::wstring wide = ec ? Widen(path) : absolute.wstring();
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        SetFailure(failure, FailureKind::Plugin,
                   "cannot load plug-in " + path + ": " + SystemError());
        return nullptr;
    }
    plugin->library_ = module;
    FARPROC symbol = GetProcAddress(module, entry_name.c_str());
    if (symbol == nullptr) {
        SetFailure(failure, FailureKind::Plugin,
                   "plug-in " + path + " has no entry point " + entry_name + ": " + SystemError());
        return nullptr;
    }
    plugin->entry_ = reinterpret_cast<EffectMainFunction>(reinterpret_cast<void (*)()>(symbol));
#else
    // A bare file name would make dlopen search the library path instead of
    // opening the file that was named.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void *library = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetFailure(failure, FailureKind::Plugin,
                   "cannot load plug-in " + path + ": " + SystemError());
        return nullptr;
    }
    plugin->library_ = library;
    dlerror();
    void *symbol = dlsym(library, entry_name.c_str());
    if (symbol == nullptr) {
        SetFailure(failure, FailureKind::Plugin,
                   "plug-in " + path + " has no entry point " + entry_name + ": " + SystemError());
        return nullptr;
    }
    plugin->entry_ = reinterpret_cast<EffectMainFunction>(symbol);
#endif
    return plugin;
}

Plugin::~Plugin()
{
    if (library_ == nullptr)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
}

std::string ExecutableDirectory()
{
    std::filesystem::path exe;
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        if (n < buffer.size()) {
            exe = std::filesystem::path(std::wstring(buffer.data(), n));
            break;
        }
        if (buffer.size() > 32768)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::string();
#endif
    const auto folder = exe.parent_path();
    if (folder.empty())
        return std::string();
    const auto text = folder.u8string();
    return std::string(text.begin(), text.end()) +
           static_cast<char>(std::filesystem::path::preferred_separator);
}

std::vector<std::string> DefaultPluginCandidates()
{
    // Only ever relative to this program's own file: never the current
    // directory, never a search path from the environment. Without the
    // program's folder there is nothing to look at.
    const std::string folder = ExecutableDirectory();
    if (folder.empty())
        return {};
#ifdef _WIN32
    const char *file = "Ondula.dll";
    const char separator = '\\';
#else
    const char *file = "Ondula.so";
    const char separator = '/';
#endif
    // In the build tree the plug-in lands beside the program.
    std::vector<std::string> candidates = {folder + file};
    std::string installed = ONDULA_PLUGINDIR_FROM_BINDIR;
    if (!installed.empty() && installed != ".") {
        for (char &c : installed)
            if (c == '/')
                c = separator;
        // The program's folder is the system's resolved path, so folding
        // away the ".." changes no meaning; it reads better in messages.
        const std::string path = folder + installed + separator + file;
        const std::filesystem::path named(std::u8string(path.begin(), path.end()));
        const auto normal = named.lexically_normal().u8string();
        candidates.emplace_back(normal.begin(), normal.end());
    }
    return candidates;
}

std::string DefaultPluginPath()
{
    const std::vector<std::string> candidates = DefaultPluginCandidates();
    for (const std::string &candidate : candidates)
        if (IsFile(candidate))
            return candidate;
    return candidates.empty() ? std::string() : candidates.front();
}

std::string ResolvePluginPath(const std::string &flag_value)
{
    if (!flag_value.empty())
        return flag_value;
    const char *env = std::getenv("ONDULA_PLUGIN");
    if (env != nullptr && *env != '\0')
        return env;
    return DefaultPluginPath();
}

}  // namespace minihost
