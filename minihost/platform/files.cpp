/*
 * Writes output files so that a regular target is either replaced whole or left as it was: the
 * bytes go to a temporary file in the target's own folder, which is renamed over the target once
 * everything is written. Devices, FIFOs and standard output take their bytes directly, and piped
 * input is copied to a temporary file that can be opened by name. Each temporary file is entered
 * in a static slot table shared with the interrupt handlers, which kill registered children and
 * then unlink what is still armed. The order is register, create, rename or remove, unregister;
 * the handlers act only after RemoveTemporariesOnInterrupt has installed them.
 */
#include "minihost/platform/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "minihost/platform/windows_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace minihost {

namespace fs = std::filesystem;

std::FILE *OpenFile(const std::string &path, const char *mode)
{
#ifdef _WIN32
    // Copying char by char is enough here, as mode strings are plain ASCII; the path needs real
    // conversion.
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(Widen(path).c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

// Eight characters long; TemporaryTagOf computes its offsets from this length, so the two stay in
// step if the prefix changes.
constexpr char kTemporaryPrefix[] = ".ondula-";

// 32-bit FNV-1a of a target's file name: the part of a temporary name that
// says which file it is becoming.
uint32_t NameHash(const std::string &name)
{
    uint32_t h = 2166136261u;
    for (char c : name) {
        // Without the cast a byte above 127 would be sign-extended where char is signed, and the
        // same name would hash differently across platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

std::string TemporaryTag(const std::string &target_name)
{
    // Eight digits and the terminating null; the zero padding keeps the width fixed, so a hash of
    // 0x1f becomes "0000001f".
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(NameHash(target_name)));
    return tag;
}

// The reverse of TemporaryName for names that carry a target. In ".ondula-0012abcd-89ef4567.tmp"
// the prefix takes 0 to 7, the dash is at 16, the tag starts at 17 and the suffix at 25, so the
// result is "89ef4567". Anything else gives an empty string, including the ".in" copies, which
// have no target part.
std::string TemporaryTagOf(const std::string &file_name)
{
    // ".ondula-" 8 hex "-" 8 hex, then ".tmp" or ".probe".
    const std::string prefix = kTemporaryPrefix;
    const std::size_t tag_at = prefix.size() + 9;
    // The length is tested before the dash is looked up, which keeps the index and the later
    // substr inside the name.
    if (file_name.compare(0, prefix.size(), prefix) != 0 || file_name.size() < tag_at + 8 ||
        file_name[tag_at - 1] != '-')
        return std::string();
    const std::string suffix = file_name.substr(tag_at + 8);
    if (suffix != ".tmp" && suffix != ".probe")
        return std::string();
    // One pass checks both groups of hex digits, stepping over the dash between them.
    for (std::size_t i = prefix.size(); i < tag_at + 8; ++i)
        if (i != tag_at - 1 && !std::isxdigit(static_cast<unsigned char>(file_name[i])))
            return std::string();
    return file_name.substr(tag_at, 8);
}

namespace {

// Takes errno values; codes from GetLastError go through SystemErrorText instead.
std::string SystemError(int code)
{
    return std::generic_category().message(code);
}

// --- What the interrupt handlers clean up ------------------------------------
//
// Fixed slots in static storage, which a signal handler may read: a slot is
// free (0), being filled (1) or armed (2).

constexpr int kTemporarySlots = 160;
constexpr int kChildSlots = 16;
// Counts the terminating null, so the longest path that can be registered has 4095 bytes.
constexpr std::size_t kSlotPath = 4096;

// The state guards the path: it is written only in state 1 and read only in state 2, so a handler
// can't see half a name. The fixed array spares the handler any lock or allocation.
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[kSlotPath];
};
TemporarySlot g_temporaries[kTemporarySlots];
// The process id is itself the state: 0 is a free slot, a positive number a child to kill.
std::atomic<long> g_children[kChildSlots];

// Writer threads go on while the handler cleans up on another thread. A
// temporary file is made between these two: the handler first closes the
// gate, then waits for the files being made to be made and armed, then
// removes the armed ones; a writer that finds the gate closed makes none.
std::atomic<bool> g_closing{false};
// Raised for the whole of CreateNew, from before the gate is read until the file exists and its
// slot is settled.
std::atomic<int> g_creating{0};

void RemoveArmedTemporaries()
{
    // The gate closes before the count is read, while CreateNew raises the count before it reads
    // the gate. Whichever comes first, either the writer sees the closed gate or this loop sees
    // the writer; swapping either pair would let a file slip past the cleanup.
    g_closing.store(true);
    // Bounded: the handler may have interrupted the very thread that is
    // making a file, which then never finishes (nor makes it).
    for (int i = 0; i < 2000 && g_creating.load() != 0; ++i) {
#ifdef _WIN32
        Sleep(1);
#else
        // A tenth of a millisecond, so 2000 rounds wait roughly 0.2 seconds at the least before
        // giving up.
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
#endif
    }
    for (TemporarySlot &slot : g_temporaries) {
        // A slot in state 1 is passed over because its path may be incomplete.
        if (slot.state.load() != 2)
            continue;
#ifdef _WIN32
        DeleteFileW(Widen(slot.path).c_str());
#else
        unlink(slot.path);
#endif
    }
}

#ifdef _WIN32
// Windows runs this on a thread of its own, so the writers keep running during the cleanup and the
// gate is what stops them.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    for (std::atomic<long> &child : g_children) {
        const long pid = child.load();
        if (pid <= 0)
            continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid))) {
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone. Waiting, for at most 5 seconds
            // a child, lets its open files be released, since an open file may refuse deletion.
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    RemoveArmedTemporaries();
    return FALSE;  // on to the default handler, which ends the program
}
#else
extern "C" void OnInterrupt(int signal_number)
{
    // The code the handler interrupted may be about to read errno.
    const int saved_errno = errno;
    // Children first, so that none finishes a file after it is removed.
    for (std::atomic<long> &child : g_children) {
        const long pid = child.load();
        if (pid > 0) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            // Waiting makes sure the child is really gone, and can write nothing more, before the
            // files are removed.
            waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
    }
    RemoveArmedTemporaries();
    // The signal stays blocked while its handler runs, so the raise below takes effect on return.
    // With the default action back in place it then ends the process, and the parent sees a death
    // by that signal rather than an ordinary exit.
    signal(signal_number, SIG_DFL);
    errno = saved_errno;
    raise(signal_number);
}
#endif

// A short name, new in this process: 8 hex digits from a per-process seed
// and a counter, then (for a file being written) 8 of the target's name, so
// that what a killed writer leaves can be told apart from another's.
std::string TemporaryName(const char *suffix, const std::string &target = std::string())
{
    static std::atomic<uint64_t> counter{0};
    // Initialized once, even when several threads ask for their first name together.
    static const uint64_t seed = [] {
        uint64_t s = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            s ^= uint64_t(device()) << 32 | device();
        } catch (const std::exception &) {
            // No entropy source: the clock and the counter keep names apart.
        }
        return s;
    }();
    // Multiplying by odd constants and folding the high bits down spreads neighbouring counter
    // values over the whole number. Only the low 32 bits reach the name, so a clash remains
    // possible; callers therefore create the file exclusively and try another name on EEXIST.
    uint64_t x = seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    // The longest form is prefix 8, digits 8, dash 1, tag 8 and ".probe" 6, which makes 32 bytes
    // with the null.
    char name[48];
    // The tag is made from the target's file name alone, without its folder, so it matches
    // TemporaryTag called with that bare name.
    if (target.empty())
        std::snprintf(name, sizeof name, "%s%08x%s", kTemporaryPrefix,
                      static_cast<unsigned>(x & 0xFFFFFFFFu), suffix);
    else
        std::snprintf(name, sizeof name, "%s%08x-%s%s", kTemporaryPrefix,
                      static_cast<unsigned>(x & 0xFFFFFFFFu),
                      TemporaryTag(TextOf(PathOf(target).filename())).c_str(), suffix);
    return name;
}

// Creates `path`, which must not exist, for writing (mode 0666 less the
// umask, or 0600 when `private_file`). The name is registered for removal
// on an interrupt before it exists, so that no interrupt can come between
// the file's making and its registration; *slot is -1 when it was not made.
int CreateNew(const std::string &path, bool private_file, int *slot);

// "a/out.png" gives "a" and a bare "out.png" gives ".", so the result can always be joined with a
// name.
std::string FolderOf(const std::string &path)
{
    const fs::path folder = PathOf(path).parent_path();
    return folder.empty() ? std::string(".") : TextOf(folder);
}

std::string Joined(const std::string &folder, const std::string &name)
{
    return TextOf(PathOf(folder) / PathOf(name));
}

// Writes through `write` into `file`, then flushes and closes it; the
// first error's reason in *why.
bool WriteAndClose(std::FILE *file, const std::function<bool(std::FILE *, Failure *)> &write,
                   std::string *why, bool close_it = true)
{
    bool ok = false;
    Failure failure;
    // An exception from the callback becomes a reason like any other failure, so that the callers
    // still reach the code that removes the temporary file.
    try {
        ok = write(file, &failure);
        if (!ok)
            *why = failure.message;
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
    } catch (const std::exception &e) {
        *why = e.what();
    }
    // Buffered bytes may meet a full disk only now. For standard output, which is not closed here,
    // this is the last chance to notice.
    if (ok && std::fflush(file) != 0) {
        ok = false;
        *why = SystemError(errno);
    }
    // Catches an earlier write error that the callback did not report itself.
    if (ok && std::ferror(file)) {
        ok = false;
        *why = "write error";
    }
    // The close comes before the test of ok, so the file is closed after a failure too, while the
    // first reason is kept.
    if (close_it && std::fclose(file) != 0 && ok) {
        ok = false;
        *why = SystemError(errno);
    }
    return ok;
}

// "cannot write PATH: why", an output's failure.
bool CannotWrite(Failure *failure, const std::string &path, const std::string &why)
{
    return SetFailure(failure, FailureKind::Output, "cannot write " + path + ": " + why);
}

#ifndef _WIN32

// The file a name finally stands for: links followed (each relative to the
// folder of the link), at most 40 of them.
bool ResolveLinks(const std::string &path, std::string *target, Failure *failure)
{
    // Needed because a rename onto a link would replace the link and leave the file it points to
    // unchanged. For "/a/out" linking to "../b/real" the next name tried is "/a/../b/real".
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A name that doesn't exist ends the walk successfully: it is a new file, or the place a
        // dangling link points to.
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = at;
            return true;
        }
        std::string link(4096, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        // readlink cuts a long target short without an error, so a completely filled buffer counts
        // as too long.
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return CannotWrite(failure, path, SystemError(n < 0 ? errno : ENAMETOOLONG));
        }
        link.resize(static_cast<std::size_t>(n));
        at = !link.empty() && link[0] == '/' ? link : Joined(FolderOf(at), link);
    }
    // Reached when links form a circle, or when 40 of them have been followed without an end.
    return CannotWrite(failure, path, SystemError(ELOOP));
}

#endif

}  // namespace

namespace {

// Returns the descriptor, or -1 with errno set for the caller to judge. A file can also be made
// with *slot at -1, when the table is full or the path too long; it is then usable but unknown to
// the interrupt handlers.
int CreateNew(const std::string &path, bool private_file, int *slot)
{
    g_creating.fetch_add(1);
    if (g_closing.load()) {
        g_creating.fetch_sub(1);
        *slot = -1;
        // Callers try again only on EEXIST, so any other code makes them stop at once.
        errno = EINTR;
        return -1;
    }
    *slot = RegisterTemporary(path);
#ifdef _WIN32
    (void)private_file;
    const int fd = _wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
#else
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
#endif
    // Kept across the bookkeeping and put back at the end, since callers tell a taken name from a
    // real failure by errno.
    const int err = errno;
    if (fd < 0) {
        // The slot must not stay armed: after EEXIST the name belongs to someone else's file,
        // which a handler would otherwise remove.
        UnregisterTemporary(*slot);
        *slot = -1;
    }
    g_creating.fetch_sub(1);
    errno = err;
    return fd;
}

}  // namespace

// Returns the slot to hand to UnregisterTemporary, or -1 when the path is too long or no slot is
// free. Passing that -1 on is harmless, as it is ignored there.
int RegisterTemporary(const std::string &path)
{
    if (path.size() >= kSlotPath)
        return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        // Reset for each slot, because a failed exchange stores the value it found here.
        int expected = 0;
        // The exchange from 0 to 1 claims the slot, so two threads can't fill the same one.
        if (!g_temporaries[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
        // Armed only once the path is complete; a handler that reads 2 also sees the whole path.
        g_temporaries[i].state.store(2);
        return i;
    }
    return -1;
}

// Call it after the file has been renamed or removed. An interrupt in between then merely tries to
// unlink a name that is gone, whereas freeing the slot first could leave the file behind.
void UnregisterTemporary(int slot)
{
    if (slot >= 0 && slot < kTemporarySlots)
        g_temporaries[slot].state.store(0);
}

// The id must be positive, since 0 marks a free slot and the handlers pass over negative ones.
// With all 16 slots in use the result is -1 and the child is not killed on an interrupt.
int RegisterChild(long pid)
{
    for (int i = 0; i < kChildSlots; ++i) {
        long expected = 0;
        if (g_children[i].compare_exchange_strong(expected, pid))
            return i;
    }
    return -1;
}

// An id left here after its child was reaped could make a handler kill an unrelated process that
// was given the same number.
void UnregisterChild(int slot)
{
    if (slot >= 0 && slot < kChildSlots)
        g_children[slot].store(0);
}

void RemoveTemporariesOnInterrupt()
{
    static std::once_flag once;
    // Repeated calls do nothing; on Windows a second registration would put the handler on the
    // system's list twice.
    std::call_once(once, [] {
#ifdef _WIN32
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
#endif
    });
}

// True for what must be written or read in place. A regular file, a folder and a name that doesn't
// exist all give false.
bool IsStreamOrDevice(const std::string &path)
{
    if (IsStandardStream(path))
        return true;
#ifndef _WIN32
    // This process's own streams by name, whatever they are connected to.
    if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr")
        return true;
    // "/dev/fd/12" matches; "/dev/fd/" and "/dev/fd/1a" do not and go on to the stat below.
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string p = prefix;
        if (path.compare(0, p.size(), p) == 0 && path.size() > p.size() &&
            path.find_first_not_of("0123456789", p.size()) == std::string::npos)
            return true;
    }
#endif
#ifdef _WIN32
    // Access 0 asks for attributes only, and the backup flag is what allows a folder to be opened.
    HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
#endif
}

// Falls back to the path as given when its links can't be resolved, for example when they form a
// circle.
std::string LinkTarget(const std::string &path)
{
#ifdef _WIN32
    return path;
#else
    std::string target;
    Failure ignored;
    return ResolveLinks(path, &target, &ignored) ? target : path;
#endif
}

// Compares what the names refer to, not their spelling, so "a", "./a", a link to it and a hard
// link all agree. If either can't be looked up the answer is false.
bool SameFile(const std::string &a, const std::string &b)
{
    if (IsStandardStream(a) || IsStandardStream(b))
        return false;
#ifdef _WIN32
    const auto identity = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
        HANDLE h = CreateFileW(Widen(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

// Finds out before the work starts whether the result could be written, by making and removing a
// file where the temporary one will go. Folders created for make_folder stay, even when a later
// check fails.
bool CheckOutput(const std::string &path, bool make_folder, Failure *failure)
{
    if (IsStandardStream(path))
        return true;
    std::error_code ec;
    const fs::path native = PathOf(path);
    if (fs::is_directory(native, ec)) {
        return CannotWrite(failure, path, "is a folder");
    }
    const fs::path folder = native.parent_path();
    // An empty parent means the current folder, which needs no check here.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        if (!make_folder) {
            return CannotWrite(failure, path, "the folder " + TextOf(folder) + " does not exist");
        }
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            return CannotWrite(failure, path,
                               "the folder " + TextOf(folder) + " cannot be made" +
                                   (ec ? " (" + ec.message() + ")" : std::string()));
        }
    }
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return CannotWrite(failure, path, SystemError(EACCES));
    }
#else
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        // Replacing a file by rename needs permission on the folder only, so a write-protected
        // file would be overwritten without this test. AT_EACCESS checks the effective user, as
        // opening the file would.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return CannotWrite(failure, path, SystemError(errno));
        }
        if (!S_ISREG(info.st_mode))
            return true;  // a device or FIFO is written in place
    }
    std::string target;
    if (!ResolveLinks(path, &target, failure))
        return false;
    // The folder of the link's target, not of the link, because that is where the temporary file
    // will be made.
    const std::string probe_folder = FolderOf(target);
#endif
#ifdef _WIN32
    const std::string &target = path;
    const std::string probe_folder = FolderOf(path);
#endif
    // A file can be made beside it: the temporary name goes where the file
    // will, and is gone at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string probe = Joined(probe_folder, TemporaryName(".probe", target));
        int slot = -1;
        const int fd = CreateNew(probe, true, &slot);
        if (fd >= 0) {
#ifdef _WIN32
            _close(fd);
            _wremove(Widen(probe).c_str());
#else
            close(fd);
            unlink(probe.c_str());
#endif
            UnregisterTemporary(slot);
            return true;
        }
        // EEXIST only means that the name is taken and another is worth trying; other errors
        // concern the folder itself.
        if (errno != EEXIST) {
            return CannotWrite(failure, path, SystemError(errno));
        }
    }
    return CannotWrite(failure, path, "no temporary name is free in " + probe_folder);
}

// Calls `write` once the destination is open. For a regular file, a failure at any step before the
// rename leaves the old contents in place and removes the temporary file.
bool WriteFileAtomically(const std::string &path,
                         const std::function<bool(std::FILE *, Failure *)> &write, Failure *failure)
{
    std::string why;
    if (IsStandardStream(path)) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        // Flushed but left open, since the stream belongs to the whole process.
        if (!WriteAndClose(stdout, write, &why, false)) {
            return SetFailure(failure, FailureKind::Output,
                              "cannot write to standard output: " + why);
        }
        return true;
    }
    std::error_code ec;
    if (fs::is_directory(PathOf(path), ec)) {
        return CannotWrite(failure, path, "is a folder");
    }
#ifdef _WIN32
    // A device (NUL, CON, a port) takes the bytes as they come.
    {
        // OPEN_EXISTING neither creates nor truncates, so a file on disk is unharmed by this look
        // at its type.
        HANDLE h =
            CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            if (GetFileType(h) != FILE_TYPE_DISK) {
                const int fd =
                    _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
                std::FILE *device = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
                if (device == nullptr) {
                    // Once _open_osfhandle succeeds the descriptor owns the handle, so exactly one
                    // of the two is closed.
                    if (fd >= 0)
                        _close(fd);
                    else
                        CloseHandle(h);
                    return CannotWrite(failure, path, SystemError(errno));
                }
                if (!WriteAndClose(device, write, &why)) {
                    return CannotWrite(failure, path, why);
                }
                return true;
            }
            // Closed before the replacement below, which an open handle without delete sharing
            // would block.
            CloseHandle(h);
        }
    }
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return CannotWrite(failure, path, SystemError(EACCES));
    }
    const std::string target = path;
#else
    // What the name stands for (stat follows links, /dev/stdout's too).
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return CannotWrite(failure, path, SystemError(errno));
    }
    // Opening a FIFO for writing waits until it has a reader. O_NOCTTY keeps a terminal from
    // becoming this process's controlling one.
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO: what it is stays, it takes the bytes.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        std::FILE *device = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (device == nullptr) {
            // Saved first, because close may change errno.
            const int err = errno;
            if (fd >= 0)
                close(fd);
            return CannotWrite(failure, path, SystemError(err));
        }
        if (!WriteAndClose(device, write, &why)) {
            return CannotWrite(failure, path, why);
        }
        return true;
    }
    std::string target;
    if (!ResolveLinks(path, &target, failure))
        return false;
#endif
    // A short new name in the target's folder, made exclusively so that
    // nothing already there is followed or overwritten.
    const std::string folder = FolderOf(target);
    std::string temp;
    int fd = -1;
    int err = 0;
    int slot = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = Joined(folder, TemporaryName(".tmp", target));
        fd = CreateNew(temp, false, &slot);
        // Copied at once, as the loop condition and the message after it need the code of this
        // very attempt.
        err = errno;
        if (fd < 0 && err != EEXIST)
            break;
    }
    if (fd < 0) {
        return CannotWrite(failure, path, SystemError(err));
    }
    const auto remove_temp = [&] {
#ifdef _WIN32
        _wremove(Widen(temp).c_str());
#else
        unlink(temp.c_str());
#endif
        UnregisterTemporary(slot);
    };
#ifndef _WIN32
    if (exists) {
        // The file keeps its mode and, where we may give it, its owner.
        fchmod(fd, info.st_mode & 07777);
        // Only a privileged process can usually give a file away, so the result is dropped on
        // purpose and the write goes on.
        if (info.st_uid != geteuid() || info.st_gid != getegid())
            (void)!fchown(fd, info.st_uid, info.st_gid);
    }
    std::FILE *file = fdopen(fd, "wb");
#else
    std::FILE *file = _fdopen(fd, "wb");
#endif
    // Without a stream nothing else owns the descriptor, so it is closed by hand; otherwise
    // WriteAndClose closes it through fclose.
    if (file == nullptr) {
        err = errno;
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        remove_temp();
        return CannotWrite(failure, path, SystemError(err));
    }
    // The file is closed before the rename, so errors that show up only on closing still leave the
    // target untouched.
    bool ok = WriteAndClose(file, write, &why);
    if (ok) {
#ifdef _WIN32
        if (!MoveFileExW(Widen(temp).c_str(), Widen(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ok = false;
            why = SystemErrorText(GetLastError());
        }
#else
        // Both names lie in the same folder, which lets the rename swap the file in one step
        // instead of copying between file systems.
        if (rename(temp.c_str(), target.c_str()) != 0) {
            ok = false;
            why = SystemError(errno);
        }
#endif
    }
    if (ok)
        UnregisterTemporary(slot);
    else
        remove_temp();
    return ok || CannotWrite(failure, path, why);
}

PendingFile::~PendingFile()
{
    CloseDescriptor();
    // In direct mode temp_ is the caller's own device or FIFO and must not be unlinked. After a
    // failed Commit committed_ is still false, so the temporary file is removed here.
    if (!committed_ && !direct_ && !temp_.empty()) {
#ifdef _WIN32
        _wremove(Widen(temp_).c_str());
#else
        unlink(temp_.c_str());
#endif
        UnregisterTemporary(slot_);
    }
}

void PendingFile::CloseDescriptor()
{
#ifndef _WIN32
    if (fd_ >= 0)
        close(fd_);
#endif
    // Makes a second call harmless: Commit closes the descriptor and the destructor calls this
    // again.
    fd_ = -1;
}

// Makes the empty temporary file and leaves the filling to others; Commit then moves it into
// place. With keep_open the descriptor stays in fd_, except on Windows, where it is closed at
// once.
bool PendingFile::Begin(const std::string &path, Failure *failure, bool keep_open)
{
    path_ = path;
    std::error_code ec;
    if (fs::is_directory(PathOf(path), ec)) {
        return CannotWrite(failure, path, "is a folder");
    }
#ifdef _WIN32
    target_ = path;
#else
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return CannotWrite(failure, path, SystemError(errno));
        }
        if (!S_ISREG(info.st_mode)) {
            // temp_ becomes the device itself, so the bytes go straight to it and Commit has
            // nothing to rename.
            direct_ = true;
            temp_ = path;
            return true;
        }
        // Only remembered here and applied in Commit, so it holds even if the temporary file is
        // recreated or its mode changed in the meantime.
        keep_mode_ = true;
        mode_ = info.st_mode & 07777;
    }
    if (!ResolveLinks(path, &target_, failure))
        return false;
#endif
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = Joined(folder, TemporaryName(".tmp", target_));
        const int fd = CreateNew(temp_, false, &slot_);
        if (fd >= 0) {
#ifdef _WIN32
            (void)keep_open;
            _close(fd);
#else
            if (keep_open)
                fd_ = fd;
            else
                close(fd);
#endif
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    // The last name tried was not made by this object, so the destructor must not find it and
    // remove it.
    temp_.clear();
    return CannotWrite(failure, path, SystemError(err));
}

// To be called once the contents are complete. On failure the target keeps its old contents and
// the destructor cleans up.
bool PendingFile::Commit(Failure *failure)
{
    CloseDescriptor();
    if (direct_) {
        committed_ = true;
        return true;
    }
#ifdef _WIN32
    if (!MoveFileExW(Widen(temp_).c_str(), Widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return CannotWrite(failure, path_, SystemErrorText(GetLastError()));
    }
#else
    if (keep_mode_)
        chmod(temp_.c_str(), static_cast<mode_t>(mode_));
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        return CannotWrite(failure, path_, SystemError(errno));
    }
#endif
    committed_ = true;
    UnregisterTemporary(slot_);
    return true;
}

ReadableFile::~ReadableFile()
{
    // Without a copy path_ is the caller's own file, which must stay.
    if (copied_) {
#ifdef _WIN32
        _wremove(Widen(path_).c_str());
#else
        unlink(path_.c_str());
#endif
        UnregisterTemporary(slot_);
    }
}

// Sets path_ to something that can be opened by name. Regular files are used as they are, and
// max_bytes and signature are not applied to them; standard input, pipes and devices are copied
// first and checked on the way.
bool ReadableFile::Open(const std::string &path, Failure *failure, uint64_t max_bytes,
                        const std::string &signature, const std::string &kind)
{
    const std::string shown = IsStandardStream(path) ? std::string("standard input") : path;
    if (!IsStandardStream(path)) {
        std::error_code ec;
        const auto status = fs::status(PathOf(path), ec);
        if (ec || fs::is_regular_file(status) || fs::is_directory(status)) {
            // A file as it is; what is wrong with another name, its reader says.
            path_ = path;
            return true;
        }
    }
    std::FILE *in = nullptr;
    if (IsStandardStream(path)) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        in = stdin;
    } else {
#ifndef _WIN32
        // One of this process's own descriptors (/dev/stdin, /dev/fd/N, as
        // `<(command)` gives): read from it, as opening its name again
        // would wait for a writer that may be gone.
        int own = -1;
        if (path == "/dev/stdin")
            own = 0;
        // "/dev/fd/63" gives 63. At most six digits are accepted, which keeps stoi within range; a
        // longer number is opened as an ordinary name.
        for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::string p = prefix;
            if (path.compare(0, p.size(), p) == 0 && path.size() > p.size() &&
                path.size() - p.size() <= 6 &&
                path.find_first_not_of("0123456789", p.size()) == std::string::npos)
                own = std::stoi(path.substr(p.size()));
        }
        if (own >= 0) {
            // A duplicate, so that closing the stream later leaves the process's own descriptor
            // open.
            const int fd = dup(own);
            in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
            if (in == nullptr && fd >= 0)
                close(fd);
        } else
#endif
        {
            in = OpenFile(path, "rb");
        }
        if (in == nullptr) {
            return SetFailure(failure, FailureKind::Input,
                              path + ": cannot open: " + SystemError(errno));
        }
    }
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    std::FILE *out = nullptr;
    std::string temp;
    for (int attempt = 0; attempt < 16 && out == nullptr; ++attempt) {
        temp = TextOf((ec ? fs::path(".") : folder) / PathOf(TemporaryName(".in")));
        // Made private (0600 on POSIX systems), since the temporary folder is often shared with
        // other users.
        const int fd = CreateNew(temp, true, &slot_);
#ifdef _WIN32
        out = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
#else
        out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
#endif
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const auto close_in = [&] {
        if (in != stdin)
            std::fclose(in);
    };
    if (out == nullptr) {
        const int err = errno;
        close_in();
        return SetFailure(failure, FailureKind::Input,
                          shown + ": cannot copy it to a temporary file: " + SystemError(err));
    }
    // Set before any byte is copied, so the destructor removes the copy even when one of the steps
    // below fails.
    path_ = temp;
    copied_ = true;
    char buffer[65536];
    uint64_t total = 0;
    std::size_t n = 0;
    bool ok = true;
    std::string why;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        // The first read holds the signature (a pipe may give fewer bytes
        // at a time, but fread gathers up to the buffer's size).
        if (total == 0 && !signature.empty() &&
            (n < signature.size() ||
             std::memcmp(buffer, signature.data(), signature.size()) != 0)) {
            ok = false;
            why = "not a " + kind;
            break;
        }
        total += n;
        // Tested before the write, so the copy never grows past max_bytes. The shift by 20 turns
        // bytes into MB: 268435456 is shown as 256.
        if (total > max_bytes) {
            ok = false;
            why = "more than " + std::to_string(max_bytes >> 20) + " MB, too large to read";
            break;
        }
        if (std::fwrite(buffer, 1, n, out) != n) {
            ok = false;
            why = "cannot copy it to a temporary file: " + SystemError(errno);
            break;
        }
    }
    // fread returns 0 both at the end and on an error; this tells them apart.
    if (ok && std::ferror(in)) {
        ok = false;
        why = "cannot read: " + SystemError(errno);
    }
    close_in();
    // The copy is closed in either case, and a failure to write out the last buffered bytes counts
    // only if nothing went wrong before.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        why = "cannot copy it to a temporary file: " + SystemError(errno);
    }
    return ok || SetFailure(failure, FailureKind::Input, shown + ": " + why);
}

}  // namespace minihost
