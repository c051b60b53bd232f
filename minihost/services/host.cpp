/*
 * Implements the function table an effect calls back into, and the per-host state behind it. The
 * constructor fills the table and registers the host; MakeContext passes the table and an effect
 * handle to the effect. A call that needs a host enters a wrapper, whose Seatbelt turns an
 * exception into a failure value, then a body that finds the host through the effect handle or the
 * thread's current host and works on Host::State under its mutex. Handles and string tables
 * therefore need a host made current on the calling thread first. Injected faults are checked in
 * the bodies through ShouldFail.
 */
#include "minihost/services/host.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "minihost/services/pixel_services.h"
#include "minihost/services/sample_batch.h"
#include "minihost/services/worker_pool.h"

namespace minihost {

namespace {

// Indexed by the value of Service, so the order here must follow the enum. A missing name would
// leave a null pointer at the end, which ServiceFromName would then compare against.
constexpr std::array<const char *, static_cast<std::size_t>(Service::Count)> kServiceNames = {
    "add_param",      "load_string_table", "new_handle", "get_callback", "copy_image",
    "point_sample_8", "point_sample_16",   "iterate_8",  "iterate_16",   "get_string",
};

// Each thread's current host: sessions on different threads never see each
// other's. Set by a session around each call into the effect and by the
// iteration on its worker threads.
thread_local Host *t_current = nullptr;

// Guards g_hosts. It is not taken while a host's state mutex is held: ShouldFail and ClearFaults
// let go of theirs before they call RecomputeFaultsArmed.
std::mutex g_hosts_mutex;
std::set<const Host *> g_hosts;

// A handle is the address of `data`, the block's first word.
struct HandleBlock {
    // Allocated with calloc. The block has no destructor that frees it, so whoever drops a block
    // (dispose, the host's destructor, a failed insertion) must free this first.
    void *data = nullptr;
    uint64_t size = 0;
    // Nesting depth: each lock adds one and each unlock takes one away.
    uint32_t locks = 0;
};

// A loaded string table: the texts get_string hands out, owned until the
// table is released.
struct StringTable {
    std::string group;
    int32_t group_id = 0;
    std::vector<std::string> texts;
};

// A fault waiting for its call. at_call is the absolute number of the call in the service's count,
// not a distance from now; code is what ShouldFail reports.
struct PendingFault {
    uint64_t at_call;
    int32_t code;
};

// The maths entries are plain functions because the std ones are overloaded and the table needs
// one address of a fixed signature.
double HostSin(double x)
{
    return std::sin(x);
}
double HostFloor(double x)
{
    return std::floor(x);
}
double HostCeil(double x)
{
    return std::ceil(x);
}
double HostFabs(double x)
{
    return std::fabs(x);
}
double HostHypot(double x, double y)
{
    return std::hypot(x, y);
}

// 1 at the centre, 0 from the radius on, with zero slope at both ends so the
// wave fades out without a seam.
double SmoothEnvelope(double t)
{
    // The sign is dropped and distances past 1 are clamped, so t = -2 gives u = 1 and a result of
    // 0. Halfway, t = 0.5 gives 1 - 0.25 * 2 = 0.5.
    const double u = std::min(std::fabs(t), 1.0);
    return 1.0 - u * u * (3.0 - 2.0 * u);
}

double FlatEnvelope(double)
{
    return 1.0;
}

// Nothing may leave a service for the effect: its frames are built without
// exceptions and a host's error travels as a code. Whatever goes wrong
// inside (memory running out, a lock that cannot be taken) answers as
// `failed` does, the code or null the effect already handles.
template <typename R, typename Fn>
R Seatbelt(R failed, Fn &&fn) noexcept
{
    // The function is noexcept, so an exception that got past this catch would end the process
    // instead of reaching the effect.
    try {
        return fn();
    } catch (...) {
        return failed;
    }
}

template <typename Fn>
void Seatbelt(Fn &&fn) noexcept
{
    // With no value to return, the failure is swallowed. A caller that must know whether the work
    // finished uses the other overload with a bool, as FormatTextService does.
    try {
        fn();
    } catch (...) {
    }
}

// Length of the longest prefix of text[0, limit) that does not end inside a
// UTF-8 sequence, so a cut name stays valid text.
std::size_t Utf8Prefix(const char *text, std::size_t limit)
{
    std::size_t n = limit;
    // Looks at the byte after the cut, so text[limit] must be readable; the caller comes here only
    // when the text is longer than limit. For the bytes 61 C3 A9 and limit 2, text[2] is a
    // continuation byte and text[1] is a lead byte, so 1 is returned and the whole character is
    // dropped.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u)
        --n;
    return n;
}

// Copies n bytes of src to buffer[*at], bounded by the last byte, which is
// kept for the terminating zero. False once the buffer is full.
bool Append(char *buffer, uint32_t size, uint32_t *at, const char *src, std::size_t n)
{
    // Needs size of at least 1 and *at no greater than size - 1, or the subtraction wraps. With
    // size 8 and *at 5, two bytes fit and the last stays free for the zero.
    const std::size_t room = size - 1u - *at;
    std::size_t take = n;
    bool fits = true;
    if (take > room) {
        // Only cut at a character boundary: look at the byte after the cut.
        take = room;
        // src[take] lies inside the source here, because take has just been made smaller than n.
        while (take > 0 && (static_cast<unsigned char>(src[take]) & 0xC0u) == 0x80u)
            --take;
        fits = false;
    }
    std::memcpy(buffer + *at, src, take);
    *at += static_cast<uint32_t>(take);
    // A piece that fills the room exactly still returns true; it is the next non-empty piece that
    // returns false.
    return fits;
}

void CopyTextUnguarded(char *buffer, uint32_t buffer_size, const char *text)
{
    // Without room for even the terminator nothing can be written, and buffer_size - 1u below
    // would wrap for 0.
    if (buffer == nullptr || buffer_size == 0)
        return;
    if (text == nullptr)
        text = "";
    const std::size_t length = std::strlen(text);
    std::size_t n = length;
    if (n > buffer_size - 1u)
        n = Utf8Prefix(text, buffer_size - 1u);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void FormatTextUnguarded(char *buffer, uint32_t buffer_size, const char *format,
                         uint32_t value_count, const int32_t *values)
{
    if (buffer == nullptr || buffer_size == 0)
        return;
    uint32_t at = 0;
    uint32_t next = 0;
    // Without an array no value may be read, so every "%d" is treated as one without a value.
    if (format != nullptr && values == nullptr)
        value_count = 0;
    const char *p = format != nullptr ? format : "";
    while (*p != '\0') {
        // There is no escape for a percent sign: in "%%d" the first "%" is copied as plain text
        // and the "%d" after it still takes a value.
        const char *mark = std::strstr(p, "%d");
        const std::size_t plain =
            mark != nullptr ? static_cast<std::size_t>(mark - p) : std::strlen(p);
        if (!Append(buffer, buffer_size, &at, p, plain))
            break;
        if (mark == nullptr)
            break;
        // With the single value 3, "%d of %d" becomes "3 of %d". Surplus values are ignored.
        if (next < value_count) {
            const std::string digits = std::to_string(values[next++]);
            if (!Append(buffer, buffer_size, &at, digits.c_str(), digits.size()))
                break;
        } else if (!Append(buffer, buffer_size, &at, "%d", 2)) {
            // A placeholder without a value stays visible as it stands.
            break;
        }
        // Goes on in the format, behind the placeholder, so inserted digits are never scanned for
        // placeholders themselves.
        p = mark + 2;
    }
    // Append keeps `at` at buffer_size - 1 or below, so this write stays in bounds on every way
    // out of the loop.
    buffer[at] = '\0';
}

void CopyTextService(char *buffer, uint32_t buffer_size, const char *text)
{
    // Copying allocates nothing; the seatbelt is for symmetry with the rest.
    Seatbelt([&] { CopyTextUnguarded(buffer, buffer_size, text); });
}

void FormatTextService(char *buffer, uint32_t buffer_size, const char *format, uint32_t value_count,
                       const int32_t *values)
{
    // The lambda returns true only after the text is complete, so false means that an exception
    // cut it short. A text shortened for lack of room still counts as done.
    const bool done = Seatbelt(false, [&] {
        FormatTextUnguarded(buffer, buffer_size, format, value_count, values);
        return true;
    });
    if (!done && buffer != nullptr && buffer_size > 0)
        buffer[0] = '\0';  // no text rather than a part of one
}

// Declared ahead because the bodies use Host::State, which is defined further down, while the
// wrappers must exist before the constructor takes their addresses.
Handle NewHandleUnguarded(uint64_t size);
void *LockHandleUnguarded(Handle handle);
void UnlockHandleUnguarded(Handle handle);
void DisposeHandleUnguarded(Handle handle);
int32_t GetCallbackUnguarded(void *effect_handle, int32_t quality, int32_t mode_flags,
                             int32_t callback_id, EnvelopeFunction *result);
int32_t AddParamUnguarded(void *effect_handle, int32_t index, const ParamRecord *record);
int32_t LoadStringTableInto(const void **table_ref, int32_t group_id);
const char *GetStringUnguarded(const void *table, int32_t number);
void ReleaseStringTableUnguarded(const void **table_ref);

// The services as the effect calls them: each answers a failure inside
// with its own failure value.
Handle NewHandleService(uint64_t size)
{
    // The result type is spelled out because it would otherwise be deduced from nullptr as
    // std::nullptr_t.
    return Seatbelt<Handle>(nullptr, [&] { return NewHandleUnguarded(size); });
}

void *LockHandleService(Handle handle)
{
    return Seatbelt<void *>(nullptr, [&] { return LockHandleUnguarded(handle); });
}

void UnlockHandleService(Handle handle)
{
    Seatbelt([&] { UnlockHandleUnguarded(handle); });
}

void DisposeHandleService(Handle handle)
{
    Seatbelt([&] { DisposeHandleUnguarded(handle); });
}

int32_t GetCallbackService(void *effect_handle, int32_t quality, int32_t mode_flags,
                           int32_t callback_id, EnvelopeFunction *result)
{
    const int32_t code = Seatbelt<int32_t>(ErrOutOfMemory, [&] {
        return GetCallbackUnguarded(effect_handle, quality, mode_flags, callback_id, result);
    });
    // Covers the paths that return a code without touching *result, such as an unknown effect
    // handle or an exception, so that a failure always leaves null there.
    if (code != ErrNone && result != nullptr)
        *result = nullptr;
    return code;
}

int32_t AddParamService(void *effect_handle, int32_t index, const ParamRecord *record)
{
    return Seatbelt<int32_t>(ErrOutOfMemory,
                             [&] { return AddParamUnguarded(effect_handle, index, record); });
}

// A load that fails hands back no table: the reference is cleared, so the
// effect has nothing to release.
int32_t LoadStringTableService(const void **table_ref, int32_t group_id)
{
    const int32_t code =
        Seatbelt<int32_t>(ErrOutOfMemory, [&] { return LoadStringTableInto(table_ref, group_id); });
    // The reference is input and output at once: it comes in pointing to the effect's descriptor
    // and leaves pointing to the loaded table. Left alone after a failure, it would still hold the
    // descriptor's address, which the release service does not know.
    if (code != ErrNone && table_ref != nullptr)
        *table_ref = nullptr;
    return code;
}

// Null, as from a host without the text, when the text cannot be looked up.
const char *GetStringService(const void *table, int32_t number, int32_t, int32_t)
{
    return Seatbelt<const char *>(nullptr, [&] { return GetStringUnguarded(table, number); });
}

void ReleaseStringTableService(const void **table_ref)
{
    Seatbelt([&] { ReleaseStringTableUnguarded(table_ref); });
}

}  // namespace

std::atomic<bool> Host::faults_armed_{false};

struct Host::State {
    HostServices services{};

    mutable std::mutex mutex;  // handles, tables, parameters, faults
    // Keyed by the address of the block's data member. The blocks are held by pointer so that they
    // stay in place when the map rehashes; stored by value in a container that moves its elements,
    // they would invalidate the effect's handles.
    std::unordered_map<Handle, std::unique_ptr<HandleBlock>> handles;
    // Handles with at least one lock, not the number of lock calls.
    std::size_t locked = 0;
    std::size_t disposed_locked = 0;
    std::size_t handle_misuse = 0;
    uint64_t handle_limit = kDefaultHandleLimit;

    // The key is the StringTable's own address, which is also the reference the effect holds.
    std::unordered_map<const void *, std::unique_ptr<StringTable>> tables;
    // Read while a table is loaded; tables loaded earlier keep the texts they got then.
    std::map<std::string, std::string> localization;
    std::vector<std::string> string_entries;  // "key=text" as the effect gave them

    std::vector<ParamRecord> params;

    // Atomic so that calls can be counted from several threads without taking the mutex.
    std::array<std::atomic<uint64_t>, static_cast<std::size_t>(Service::Count)> calls{};
    std::array<std::vector<PendingFault>, static_cast<std::size_t>(Service::Count)> faults;
    // Says whether the matching list in `faults` has entries, so that ShouldFail can skip the
    // mutex in the usual case. It must change together with that list.
    std::array<std::atomic<bool>, static_cast<std::size_t>(Service::Count)> armed{};

    std::atomic<EnvelopeShape> envelope{EnvelopeShape::Smooth};
    std::atomic<unsigned> threads{0};
    std::atomic<int32_t> origin_x{0};
    std::atomic<int32_t> origin_y{0};

    // The iteration's threads live while some host does.
    WorkerPool::Use pool_use;
    ThreadRunner thread_runner;  // set before any iteration
};

const char *ServiceName(Service service)
{
    const auto i = static_cast<std::size_t>(service);
    // Count itself and values outside the enum give "unknown"; a negative value becomes a huge
    // index in the cast and fails the same test.
    return i < kServiceNames.size() ? kServiceNames[i] : "unknown";
}

bool ServiceFromName(std::string_view name, Service *service)
{
    // The match is exact and case-sensitive. For an unknown name *service is left as it was.
    for (std::size_t i = 0; i < kServiceNames.size(); ++i) {
        if (name == kServiceNames[i]) {
            *service = static_cast<Service>(i);
            return true;
        }
    }
    return false;
}

Host::Host() : state_(std::make_unique<State>())
{
    HostServices &s = state_->services;
    s.new_handle = NewHandleService;
    s.lock_handle = LockHandleService;
    s.unlock_handle = UnlockHandleService;
    s.dispose_handle = DisposeHandleService;
    s.get_callback = GetCallbackService;
    s.format_text = FormatTextService;
    s.copy_text = CopyTextService;
    s.sin_fn = HostSin;
    s.floor_fn = HostFloor;
    s.ceil_fn = HostCeil;
    s.fabs_fn = HostFabs;
    s.hypot_fn = HostHypot;
    s.copy_image = CopyImage;
    // Where iterations hold no samples back, the samplers need not look.
    const bool held = UsableBlendLevel() > BlendLevel::Baseline;
    // Chosen once, when the host is made; the table is not changed afterwards.
    s.point_sample_8 = held ? PointSample8 : PointSample8Each;
    s.area_sample_8 = AreaSample8;
    s.point_sample_16 = held ? PointSample16 : PointSample16Each;
    s.area_sample_16 = AreaSample16;
    s.iterate_8 = Iterate8;
    s.iterate_16 = Iterate16;
    {
        // Registered only after the table is filled, so another thread that finds the host through
        // its effect handle sees a finished one.
        std::lock_guard<std::mutex> lock(g_hosts_mutex);
        g_hosts.insert(this);
    }
    t_current = this;
}

Host::~Host()
{
    // Only the calling thread's pointer can be cleared from here, so a host must no longer be
    // current on any other thread when it is destroyed.
    if (t_current == this)
        t_current = nullptr;
    {
        // Must come before RecomputeFaultsArmed: once off the list, this host's pending faults no
        // longer keep the shared flag up, and no other thread's recount reads its state while it
        // is torn down.
        std::lock_guard<std::mutex> lock(g_hosts_mutex);
        g_hosts.erase(this);
    }
    RecomputeFaultsArmed();
    // Frees the memory of handles the effect never disposed of. String tables need no such step,
    // since their owning pointers release them.
    for (auto &entry : state_->handles)
        std::free(entry.second->data);
}

Host *Host::Current()
{
    return t_current;
}

void Host::Activate()
{
    t_current = this;
}

// Scopes nest if they end in reverse order on the thread that opened them. A null host is allowed
// and leaves the thread without a current one.
Host::Scope::Scope(Host *host) : previous_(t_current)
{
    t_current = host;
}

Host::Scope::~Scope()
{
    t_current = previous_;
}

Host *Host::FromEffectHandle(void *effect_handle)
{
    if (effect_handle == nullptr)
        return nullptr;
    Host *current = t_current;
    // The usual case, answered without the shared lock.
    if (effect_handle == current)
        return current;
    std::lock_guard<std::mutex> lock(g_hosts_mutex);
    // The handle is only compared as an address and never read through, so a pointer that is not a
    // registered host gives null.
    const auto it = g_hosts.find(static_cast<const Host *>(effect_handle));
    return it != g_hosts.end() ? const_cast<Host *>(*it) : nullptr;
}

const HostServices &Host::Services() const
{
    return state_->services;
}

CallContext Host::MakeContext()
{
    CallContext context{};
    context.add_param = AddParamService;
    context.load_string_table = LoadStringTableService;
    context.get_string = GetStringService;
    context.release_string_table = ReleaseStringTableService;
    // Points into this host's state, and effect_handle is the host itself, so the context must not
    // be used after the host is gone.
    context.services = &state_->services;
    context.effect_handle = this;
    context.current_time = 0;
    context.time_scale = 1;
    context.downsample_x = Ratio{1, 1};
    context.downsample_y = Ratio{1, 1};
    context.pixel_aspect_ratio = Ratio{1, 1};
    context.global_data = nullptr;
    return context;
}

void Host::FailCall(Service service, uint64_t k, int32_t code)
{
    const auto i = static_cast<std::size_t>(service);
    // k counts from 1, so 0 names no call and is ignored, as is a service outside the table.
    if (i >= state_->faults.size() || k == 0)
        return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Turns the distance into an absolute number: after 4 counted calls, k = 2 is stored as 6 and
    // hits the second call from now.
    state_->faults[i].push_back(PendingFault{state_->calls[i].load() + k, code});
    // Raised after the fault is queued, so a call that sees the flag finds the entry once it gets
    // the mutex.
    state_->armed[i].store(true);
    faults_armed_.store(true);
}

void Host::ClearFaults()
{
    {
        // Only the pending faults go; the call counts run on, and a later FailCall counts from
        // where they stand.
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (std::size_t i = 0; i < state_->faults.size(); ++i) {
            state_->faults[i].clear();
            state_->armed[i].store(false);
        }
    }
    RecomputeFaultsArmed();
}

void Host::RecomputeFaultsArmed()
{
    // The flag is shared by every host: it stays up while any has a fault.
    std::lock_guard<std::mutex> lock(g_hosts_mutex);
    bool any = false;
    // The list lock keeps each host alive during the walk, because a destructor has to take it to
    // leave the list. The flags are atomic, so the hosts' own mutexes are not needed.
    for (const Host *host : g_hosts)
        for (const auto &armed : host->state_->armed)
            any = any || armed.load();
    faults_armed_.store(any);
}

bool Host::ShouldFail(Service service, int32_t *code)
{
    const auto i = static_cast<std::size_t>(service);
    if (i >= state_->faults.size())
        return false;
    // Every call is counted, whether or not a fault is pending. The atomic step gives concurrent
    // calls different numbers, so a fault hits one call only; the first call is number 1.
    const uint64_t n = state_->calls[i].fetch_add(1) + 1;
    if (!state_->armed[i].load(std::memory_order_relaxed))
        return false;
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto &pending = state_->faults[i];
    // Of two faults queued for the same call, the one queued first is taken.
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [n](const PendingFault &f) { return f.at_call == n; });
    if (it == pending.end())
        return false;
    if (code != nullptr)
        *code = it->code;
    // A fault fires once. Its code has been copied out above, since erasing invalidates `it`.
    pending.erase(it);
    const bool last = pending.empty();
    if (last)
        state_->armed[i].store(false);
    // Released first because RecomputeFaultsArmed takes the lock of the host list.
    lock.unlock();
    if (last)
        RecomputeFaultsArmed();
    return true;
}

uint64_t Host::Calls(Service service) const
{
    const auto i = static_cast<std::size_t>(service);
    return i < state_->calls.size() ? state_->calls[i].load() : 0;
}

std::size_t Host::LiveHandles() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->handles.size();
}

std::size_t Host::LockedHandles() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->locked;
}

std::size_t Host::DisposedLocked() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->disposed_locked;
}

std::size_t Host::HandleMisuse() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->handle_misuse;
}

void Host::SetHandleLimit(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Applies to later requests; handles already given out stay, even above the new limit.
    state_->handle_limit = bytes;
}

std::size_t Host::LiveStringTables() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->tables.size();
}

const std::vector<ParamRecord> &Host::Parameters() const
{
    // The live vector, returned without the lock. Read it only while no add_param or
    // ClearParameters can run, since an append may move the records.
    return state_->params;
}

std::vector<std::string> Host::StringEntries() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->string_entries;
}

void Host::ClearParameters()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The count starts over, so the next declaration must carry index 0 or -1.
    state_->params.clear();
}

void Host::SetLocalization(std::map<std::string, std::string> texts)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces the whole set instead of merging into it.
    state_->localization = std::move(texts);
}

bool Host::LoadLocalizationFile(const std::string &path, Failure *failure)
{
    std::map<std::string, std::string> texts;
    // Parses into a local map first, so a bad file leaves the texts in use untouched.
    if (!ParseLocalizationFile(path, &texts, failure))
        return false;
    SetLocalization(std::move(texts));
    return true;
}

void Host::SetEnvelope(EnvelopeShape shape)
{
    // Takes effect at the next get_callback; a function the effect already fetched stays the same.
    state_->envelope.store(shape);
}
EnvelopeShape Host::Envelope() const
{
    return state_->envelope.load();
}

void Host::SetThreads(unsigned threads)
{
    state_->threads.store(threads);
}
unsigned Host::Threads() const
{
    return state_->threads.load();
}

void Host::SetThreadRunner(ThreadRunner runner)
{
    state_->thread_runner = std::move(runner);
}

bool Host::RunThreads(unsigned threads, void (*work)(void *), void *arg)
{
    // When a runner is set, its answer is final: false goes back to the caller and the worker pool
    // is not tried.
    if (state_->thread_runner)
        return state_->thread_runner(threads, work, arg);
    // The caller is one of the threads, so 8 asks the pool for 7. `threads` must be at least 1, as
    // 0 - 1 would wrap to a huge number.
    return WorkerPool::Instance().Run(threads - 1, work, arg);
}

void Host::SetOutputOrigin(int32_t x, int32_t y)
{
    // Two separate stores: a reader running at the same moment can see the new x with the old y.
    state_->origin_x.store(x);
    state_->origin_y.store(y);
}
int32_t Host::OutputOriginX() const
{
    return state_->origin_x.load();
}
int32_t Host::OutputOriginY() const
{
    return state_->origin_y.load();
}

bool ParseLocalizationFile(const std::string &path, std::map<std::string, std::string> *texts,
                           Failure *failure)
{
    // Paths are UTF-8, also where the system's narrow calls would take
    // another code page.
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                     std::ios::binary);
    if (!in) {
        return SetFailure(failure, FailureKind::Input,
                          "cannot read strings file " + path + ": " + std::strerror(errno));
    }
    // A strings file is a few lines of text. Reading stops past this size,
    // so that a device such as /dev/zero or a huge file named by mistake is
    // refused instead of read without end.
    constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
    std::string contents;
    char buffer[65536];
    // The last block is usually short, which makes read() fail although bytes arrived; gcount()
    // lets it through. A file of 70000 bytes comes as 65536 and then 4464, and the next read
    // delivers 0 and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        contents.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so at most one block is held beyond the limit. Exactly 4 MB
        // still passes.
        if (contents.size() > kMaxBytes) {
            return SetFailure(failure, FailureKind::Input,
                              path + ": more than 4 MB, too large for a strings file");
        }
    }
    // Reaching the end of the file also ends the loop with a failed read; bad() picks out a real
    // read error.
    if (in.bad()) {
        return SetFailure(failure, FailureKind::Input, "cannot read strings file " + path);
    }
    std::istringstream lines(contents);
    // Collected here and moved to *texts only at the end, so on failure the caller's map is
    // unchanged. An empty file gives an empty map and succeeds.
    std::map<std::string, std::string> result;
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Drops a UTF-8 byte order mark, which would otherwise become part of the first key or
        // hide a leading "#".
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Tested before comments are skipped, so a zero byte is refused in any line.
        if (line.find('\0') != std::string::npos) {
            return SetFailure(failure, FailureKind::Input,
                              path + ":" + std::to_string(number) + ": not a text file");
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;  // blank lines and comments
        const auto eq = line.find('=');
        // Splits at the first "=", so later ones belong to the text. In "  title = A=B", first is
        // 2, eq is 8 and key_end is 6, which gives the key "title" and the text " A=B" with its
        // leading space.
        std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        const auto key_end = key.find_last_not_of(" \t");
        key = key_end == std::string::npos ? std::string() : key.substr(first, key_end + 1 - first);
        // A line such as "  =x" ends here too: only blanks stand before the "=", so the key is
        // empty.
        if (eq == std::string::npos || key.empty()) {
            return SetFailure(failure, FailureKind::Input,
                              path + ":" + std::to_string(number) + ": expected key=text, got \"" +
                                  line.substr(0, 60) + "\"");
        }
        // When a key appears twice, the later line wins.
        result[key] = line.substr(eq + 1);
    }
    *texts = std::move(result);
    return true;
}

namespace {

Host::State *CurrentState(Host **host_out = nullptr);

}  // namespace

// Bridges from the C services into the host's state. Each service reaches
// the host through the effect handle where it gets one, else Current().
struct HostAccess {
    static Host::State *StateOf(Host *host)
    {
        // A null host gives a null state, so the services can test the state alone.
        return host != nullptr ? host->state_.get() : nullptr;
    }
};

namespace {

Host::State *CurrentState(Host **host_out)
{
    Host *host = Host::Current();
    if (host_out != nullptr)
        *host_out = host;
    return HostAccess::StateOf(host);
}

Handle NewHandleUnguarded(uint64_t size)
{
    Host *host = nullptr;
    Host::State *state = CurrentState(&host);
    if (state == nullptr)
        return nullptr;
    int32_t code = 0;
    // Asked before the size is checked, so refused requests count as calls too. The injected code
    // is not used, because null is the only failure this service can express.
    if (host->ShouldFail(Service::NewHandle, &code))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A request of exactly the limit is allowed. The mutex is dropped again before the
        // allocation, so other calls need not wait for it.
        if (size > state->handle_limit)
            return nullptr;
    }
    auto block = std::make_unique<HandleBlock>();
    // Zero-filled; a zero-size handle still owns a distinct address.
    block->data = std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1);
    if (block->data == nullptr)
        return nullptr;
    block->size = size;
    // Both addresses are taken before the move empties `block`. Moving the owning pointer leaves
    // the HandleBlock where it is, so the handle stays valid.
    Handle handle = &block->data;
    void *data = block->data;
    try {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->handles.emplace(handle, std::move(block));
    } catch (...) {
        std::free(data);  // the block goes with the failed insertion, its data does not
        // The wrapper's Seatbelt catches this and answers null.
        throw;
    }
    return handle;
}

void *LockHandleUnguarded(Handle handle)
{
    Host::State *state = CurrentState();
    if (state == nullptr || handle == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->handles.find(handle);
    if (it == state->handles.end()) {
        // Handles are looked up in the current host only, so one made by another host counts as
        // misuse here. A null handle returns earlier and is not counted.
        ++state->handle_misuse;
        return nullptr;
    }
    // Only the first lock raises the total: after two locks and one unlock, locks is 1 and the
    // handle is still counted once.
    if (it->second->locks++ == 0)
        ++state->locked;
    return it->second->data;
}

void UnlockHandleUnguarded(Handle handle)
{
    Host::State *state = CurrentState();
    if (state == nullptr || handle == nullptr)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->handles.find(handle);
    // The end test must come first, since the second half reads through the iterator.
    if (it == state->handles.end() || it->second->locks == 0) {
        ++state->handle_misuse;
        return;
    }
    if (--it->second->locks == 0)
        --state->locked;
}

void DisposeHandleUnguarded(Handle handle)
{
    Host::State *state = CurrentState();
    if (state == nullptr || handle == nullptr)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->handles.find(handle);
    if (it == state->handles.end()) {
        ++state->handle_misuse;
        return;
    }
    // Disposing of a locked handle is allowed; it ends the lock too.
    if (it->second->locks != 0) {
        --state->locked;
        ++state->disposed_locked;
    }
    // Freed before the erase, which destroys the block holding this pointer. The handle points
    // into that block, so it is dead afterwards.
    std::free(it->second->data);
    state->handles.erase(it);
}

int32_t GetCallbackUnguarded(void *effect_handle, int32_t, int32_t, int32_t callback_id,
                             EnvelopeFunction *result)
{
    // The host comes from the effect handle, so this also works on a thread where another host, or
    // none, is current. Malformed calls return before they are counted.
    Host *host = Host::FromEffectHandle(effect_handle);
    if (host == nullptr || result == nullptr)
        return ErrHostBadArgument;
    int32_t code = 0;
    if (host->ShouldFail(Service::GetCallback, &code)) {
        // An injected ErrNone answers "no such function" successfully.
        *result = nullptr;
        return code;
    }
    // Unlike an injected ErrNone, an unknown id is an error as well as a null function.
    if (callback_id != CallbackEnvelope) {
        *result = nullptr;
        return ErrHostBadArgument;
    }
    *result = host->Envelope() == EnvelopeShape::Flat ? FlatEnvelope : SmoothEnvelope;
    return ErrNone;
}

int32_t AddParamUnguarded(void *effect_handle, int32_t index, const ParamRecord *record)
{
    Host *host = Host::FromEffectHandle(effect_handle);
    Host::State *state = HostAccess::StateOf(host);
    if (state == nullptr || record == nullptr)
        return ErrHostBadArgument;
    int32_t code = 0;
    if (host->ShouldFail(Service::AddParam, &code))
        return code;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto count = state->params.size();
    // An index of -1 means "append"; any other must equal the number declared so far. With two
    // parameters present, -1 and 2 are accepted, 1 and 3 refused.
    if (index != -1 && (index < 0 || static_cast<std::size_t>(index) != count))
        return ErrHostBadArgument;  // declarations come in order, appended
    if (count >= kMaxParameters)
        return ErrHostBadArgument;
    ParamRecord copy = *record;
    // Terminated in the copy, as the effect may have filled the whole field without a zero.
    copy.name[ParamNameSize - 1] = '\0';
    state->params.push_back(copy);
    return ErrNone;
}

// The descriptor and its entries are arrays of four 8-byte slots.
struct DescriptorSlots {
    // In the descriptor, slot 0 points to the group tag, slot 1 is the entry count and slot 2
    // points to the entries. In an entry, slot 0 points to the text. The other slots are not read.
    uint64_t slot[4];
};

std::string BoundedText(const char *text, std::size_t limit)
{
    if (text == nullptr)
        return std::string();
    // Searches at most `limit` bytes, so text without a terminator is cut there instead of being
    // read on, as a four-character tag may be.
    const void *zero = std::memchr(text, '\0', limit);
    const std::size_t n =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - text) : limit;
    return std::string(text, n);
}

int32_t LoadStringTableInto(const void **table_ref, int32_t group_id)
{
    Host *host = Host::Current();
    Host::State *state = HostAccess::StateOf(host);
    if (state == nullptr || table_ref == nullptr || *table_ref == nullptr)
        return ErrHostBadArgument;
    int32_t code = 0;
    if (host->ShouldFail(Service::LoadStringTable, &code))
        return code;

    DescriptorSlots descriptor;
    // Copied bytewise, so the effect's memory need not be declared as this type or aligned for it.
    std::memcpy(&descriptor, *table_ref, sizeof descriptor);
    const uint64_t count = descriptor.slot[1];
    // The upper bound also limits how far the loop below can read when the count is wrong.
    if (count == 0 || count > kMaxStrings || descriptor.slot[2] == 0)
        return ErrHostBadArgument;
    const auto *entries =
        reinterpret_cast<const DescriptorSlots *>(static_cast<uintptr_t>(descriptor.slot[2]));

    auto table = std::make_unique<StringTable>();
    table->group_id = group_id;
    // The group code is a short tag: at most four characters.
    table->group =
        BoundedText(reinterpret_cast<const char *>(static_cast<uintptr_t>(descriptor.slot[0])), 4);

    std::map<std::string, std::string> localization;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Copied so that the loop, which reads the effect's memory and allocates, runs without the
        // mutex.
        localization = state->localization;
    }
    bool ended = false;
    std::vector<std::string> entries_given;
    for (uint64_t i = 0; i < count; ++i) {
        DescriptorSlots entry;
        std::memcpy(&entry, &entries[i], sizeof entry);
        const auto *raw = reinterpret_cast<const char *>(static_cast<uintptr_t>(entry.slot[0]));
        if (raw == nullptr) {
            ended = true;
            break;
        }
        const std::string text = BoundedText(raw, kMaxStringLength);
        // Kept before any localization, so StringEntries shows what the effect wrote. The length
        // limit applies to key and text together.
        entries_given.push_back(text);
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            // Every entry adds exactly one text, with or without a key, so an entry's position is
            // the number get_string takes. Without an "=" there is no key and the text is never
            // localized.
            table->texts.push_back(text);
            continue;
        }
        const auto local = localization.find(text.substr(0, eq));
        // For "title=Glow", a localization of "title" as "Halo" stores "Halo"; without one, "Glow"
        // is stored.
        table->texts.push_back(local != localization.end() ? local->second : text.substr(eq + 1));
    }
    // The count covers the end entry: a table whose count runs out before
    // the null entry is malformed.
    if (!ended)
        return ErrHostBadArgument;

    // The address is taken before the table is moved into the map and serves as both its key and
    // the effect's reference.
    const void *reference = table.get();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->tables.emplace(reference, std::move(table));
    // Reached only by a load that succeeded, so a refused table leaves the previous entries in
    // place.
    state->string_entries = std::move(entries_given);
    *table_ref = reference;
    return ErrNone;
}

const char *GetStringUnguarded(const void *table, int32_t number)
{
    Host *host = nullptr;
    Host::State *state = CurrentState(&host);
    if (state == nullptr)
        return "";
    int32_t code = 0;
    // An injected fault answers null, while an unknown table or a number out of range answers an
    // empty text.
    if (host->ShouldFail(Service::GetString, &code))
        return nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->tables.find(table);
    if (it == state->tables.end() || number < 0 ||
        static_cast<std::size_t>(number) >= it->second->texts.size())
        return "";
    // Points into the table's own string. Loaded texts are not changed, so the pointer holds after
    // the mutex is released, until the table is released or the host destroyed.
    return it->second->texts[static_cast<std::size_t>(number)].c_str();
}

void ReleaseStringTableUnguarded(const void **table_ref)
{
    Host::State *state = CurrentState();
    // A successful release clears the reference, so releasing through the same variable again ends
    // here and is not counted as misuse.
    if (state == nullptr || table_ref == nullptr || *table_ref == nullptr)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto it = state->tables.find(*table_ref);
    // An address that is not a loaded table of the current host is counted and the reference left
    // as it is.
    if (it == state->tables.end()) {
        ++state->handle_misuse;
        return;
    }
    state->tables.erase(it);
    *table_ref = nullptr;
}

}  // namespace

}  // namespace minihost
