// The host: the service table and everything behind it (handles, string
// tables, the parameter registry, fault injection). Any number of hosts live
// in one process; each thread has its own current host, and the services
// that take no effect handle (new_handle, add_param, ...) reach it through
// Current().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/platform/failure.h"

namespace minihost {

// Text services: copy_text and format_text never write past the buffer,
// always terminate it and cut only between UTF-8 characters. format_text
// knows only "%d": each takes the next value, and a "%d" without a value
// stays in the text as it stands; every other character is copied.

// Every service that can be made to fail, by the name fault injection uses.
enum class Service : int {
    AddParam,         // "add_param"
    LoadStringTable,  // "load_string_table"
    NewHandle,        // "new_handle"
    GetCallback,      // "get_callback"
    CopyImage,        // "copy_image"
    PointSample8,     // "point_sample_8"
    PointSample16,    // "point_sample_16"
    Iterate8,         // "iterate_8"
    Iterate16,        // "iterate_16"
    GetString,        // "get_string": answers null, as a host without the text would
    Count
};

const char *ServiceName(Service service);
bool ServiceFromName(std::string_view name, Service *service);

enum class EnvelopeShape { Smooth, Flat };

// The code a service returns for a malformed call: an unknown effect handle
// or callback id, a null record, a string-table descriptor that does not
// hold together, a parameter declared out of order.
constexpr int32_t ErrHostBadArgument = 1;

// new_handle answers null above this size (bytes) unless told otherwise.
constexpr uint64_t kDefaultHandleLimit = uint64_t{1} << 32;
// Bounds on what an effect may declare: parameters, string-table entries
// (the end entry included) and the length of one text.
constexpr std::size_t kMaxParameters = 256;
constexpr uint64_t kMaxStrings = 4096;
constexpr std::size_t kMaxStringLength = 65536;

// Reads a localization file: one `key=text` per line; blank lines and lines
// starting with "#" are skipped; the text is taken verbatim up to the line
// end (a CR before it dropped). False with *failure (Input) for an
// unreadable file or a line without "=" or without a key.
bool ParseLocalizationFile(const std::string &path, std::map<std::string, std::string> *texts,
                           Failure *failure);

class Host {
public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The calling thread's current host, or null. A new host becomes the
    // current one of the thread that made it.
    static Host *Current();
    // Makes this host the calling thread's current one (the services that
    // take no effect handle, such as new_handle, reach the current host).
    void Activate();
    // Makes a host current on this thread for a scope, and puts back the one
    // that was current before: what a call into the effect, or an iteration
    // worker, runs under.
    class Scope {
    public:
        explicit Scope(Host *host);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Host *previous_;
    };
    // The host behind an effect handle that this host handed out.
    static Host *FromEffectHandle(void *effect_handle);

    const HostServices &Services() const;
    // A context with every service and the effect handle filled in: time 0
    // over scale 1, downsample and pixel aspect 1/1, origin (0, 0), no
    // global data.
    CallContext MakeContext();

    // Fault injection. The k-th call of `service` from now on (k = 1 is the
    // next one) fails: with `code`, or by returning null for new_handle and
    // get_string.
    void FailCall(Service service, uint64_t k, int32_t code = ErrOutOfMemory);
    void ClearFaults();
    // Counts the call; true when this one is to fail. *code gets the code.
    // A failing get_callback stores null; with code ErrNone it "succeeds
    // without a function".
    bool ShouldFail(Service service, int32_t *code);
    // Cheap test for the per-pixel services: false while nothing is armed.
    static bool AnyFaultArmed() { return faults_armed_.load(std::memory_order_relaxed); }
    // Calls counted by ShouldFail. The per-pixel services consult it only
    // while a fault is armed, so their counts cover only those stretches.
    uint64_t Calls(Service service) const;

    // Handle accounting.
    std::size_t LiveHandles() const;
    std::size_t LockedHandles() const;
    // Calls on a handle or string table this host does not know (or an
    // unlock without a lock): 0 for a well-behaved effect.
    std::size_t HandleMisuse() const;
    // Handles disposed of while still locked: allowed, but an effect that
    // unlocks what it locks has none.
    std::size_t DisposedLocked() const;
    void SetHandleLimit(uint64_t bytes);
    // Loaded and not yet released string tables.
    std::size_t LiveStringTables() const;

    // Parameters declared through add_param, copied, in order.
    const std::vector<ParamRecord> &Parameters() const;
    void ClearParameters();

    // The entries of the last string table loaded, as the effect wrote them
    // ("key=text"): what a localization file may give texts for.
    std::vector<std::string> StringEntries() const;

    // Localization: texts by key (the part before the first "=").
    void SetLocalization(std::map<std::string, std::string> texts);
    // Reads `key=text` lines; false with *failure (Input).
    bool LoadLocalizationFile(const std::string &path, Failure *failure);

    void SetEnvelope(EnvelopeShape shape);
    EnvelopeShape Envelope() const;

    // Worker threads for the iteration services; 0 means every hardware
    // thread.
    void SetThreads(unsigned threads);
    unsigned Threads() const;

    // Runs work(arg) on `threads` threads at once, the caller's among them,
    // and returns once every call has returned; false, having run nothing,
    // leaves the work to the iteration's own threads.
    using ThreadRunner = std::function<bool(unsigned threads, void (*work)(void *), void *arg)>;
    // A front end whose host has threads of its own for such work (an
    // OpenFX host's multithread suite) hands them over here; without one,
    // the worker pool runs it.
    void SetThreadRunner(ThreadRunner runner);
    // The iteration's work on `threads` threads, as above: through the
    // runner, or the worker pool.
    bool RunThreads(unsigned threads, void (*work)(void *), void *arg);

    // Where the input layer sits in the output frame (copy_image places its
    // source there).
    void SetOutputOrigin(int32_t x, int32_t y);
    int32_t OutputOriginX() const;
    int32_t OutputOriginY() const;

    // Opaque; the services in host.cpp reach it through HostAccess.
    struct State;

private:
    friend struct HostAccess;
    static void RecomputeFaultsArmed();
    std::unique_ptr<State> state_;
    static std::atomic<bool> faults_armed_;
};

}  // namespace minihost
