/*
 * Acts as an OpenFX host inside the test process, so that a plug-in binary can be loaded,
 * described, instantiated and called without a real application. Bundle opens the library and
 * gives the plug-in g_host, whose FetchSuite returns the static function tables built here. The
 * plug-in calls back through those tables with handles that are plain pointers to PropSet, Effect,
 * Clip and Param objects, so what it defines or reports lands directly in structures a test can
 * read. The expected order is construct a Bundle, Describe into a descriptor, CreateInstance from
 * that descriptor, then Call for further actions. The host record, its properties, the thread
 * switch and the thread counter are globals shared by all Bundles in the process.
 */
#include "ofx/tests/driver.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ofx_driver {

namespace {

// Handles carry no type tag, so this cast is right only for a value that came from
// PropSet::handle(). The same holds for the other casting helpers and their own types.
PropSet *P(OfxPropertySetHandle h)
{
    return reinterpret_cast<PropSet *>(h);
}
Effect *E(OfxImageEffectHandle h)
{
    return reinterpret_cast<Effect *>(h);
}

// ---- Properties --------------------------------------------------------

template <typename T>
OfxStatus SetOne(OfxPropertySetHandle set, const char *name, int index, T value)
{
    // Callers see the same status for a missing set, a missing name and a negative index.
    if (set == nullptr || name == nullptr || index < 0)
        return kOfxStatErrBadHandle;
    // operator[] creates the property on first write, so a plug-in may set names the host has not
    // declared beforehand.
    std::vector<Value> &values = P(set)->props[name];
    // A write past the end grows the list and fills the gap with T{}. Writing index 2 of a new int
    // property leaves three values, 0, 0 and the one given.
    if (values.size() <= static_cast<std::size_t>(index))
        values.resize(static_cast<std::size_t>(index) + 1, Value{T{}});
    // The slot takes the type of the latest write, whatever it held before, so one property can
    // end up with values of mixed types.
    values[static_cast<std::size_t>(index)] = Value{value};
    return kOfxStatOK;
}

// Reads one value and gives each failure its own status: bad handle for null arguments, unknown
// for an absent name, bad index for a position outside the list, and value error for a type
// mismatch. The output is written only on success.
template <typename T>
OfxStatus GetOne(OfxPropertySetHandle set, const char *name, int index, T *value)
{
    if (set == nullptr || name == nullptr || value == nullptr)
        return kOfxStatErrBadHandle;
    // find is used rather than operator[], because a lookup must not create the property it asks
    // about.
    const auto it = P(set)->props.find(name);
    if (it == P(set)->props.end())
        return kOfxStatErrUnknown;
    if (index < 0 || static_cast<std::size_t>(index) >= it->second.size())
        return kOfxStatErrBadIndex;
    const Value &v = it->second[static_cast<std::size_t>(index)];
    // The held type must match exactly and nothing is converted: an int stored as 1 and read
    // through GetDouble gives kOfxStatErrValue.
    if (const T *held = std::get_if<T>(&v)) {
        *value = *held;
        return kOfxStatOK;
    }
    return kOfxStatErrValue;
}

OfxStatus SetPointer(OfxPropertySetHandle s, const char *n, int i, void *v)
{
    return SetOne<void *>(s, n, i, v);
}
OfxStatus SetString(OfxPropertySetHandle s, const char *n, int i, const char *v)
{
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined.
    return v == nullptr ? kOfxStatErrValue : SetOne<std::string>(s, n, i, std::string(v));
}
OfxStatus SetDouble(OfxPropertySetHandle s, const char *n, int i, double v)
{
    return SetOne<double>(s, n, i, v);
}
OfxStatus SetInt(OfxPropertySetHandle s, const char *n, int i, int v)
{
    return SetOne<int>(s, n, i, v);
}
OfxStatus SetPointerN(OfxPropertySetHandle s, const char *n, int c, void *const *v)
{
    // The N setters write one index at a time and stop at the first nonzero status, so earlier
    // values stay written after a failure. They do not shorten the list either: writing two values
    // over a property that has four leaves the last two as they were.
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = SetPointer(s, n, i, v[i]))
            return st;
    return kOfxStatOK;
}
OfxStatus SetStringN(OfxPropertySetHandle s, const char *n, int c, const char *const *v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = SetString(s, n, i, v[i]))
            return st;
    return kOfxStatOK;
}
OfxStatus SetDoubleN(OfxPropertySetHandle s, const char *n, int c, const double *v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = SetDouble(s, n, i, v[i]))
            return st;
    return kOfxStatOK;
}
OfxStatus SetIntN(OfxPropertySetHandle s, const char *n, int c, const int *v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = SetInt(s, n, i, v[i]))
            return st;
    return kOfxStatOK;
}
OfxStatus GetPointer(OfxPropertySetHandle s, const char *n, int i, void **v)
{
    return GetOne<void *>(s, n, i, v);
}
OfxStatus GetString(OfxPropertySetHandle s, const char *n, int i, const char **v)
{
    // GetOne<std::string> would need a std::string to copy into, while the suite hands out a const
    // char *, so the same checks are repeated here around a pointer.
    if (s == nullptr || n == nullptr || v == nullptr)
        return kOfxStatErrBadHandle;
    const auto it = P(s)->props.find(n);
    if (it == P(s)->props.end())
        return kOfxStatErrUnknown;
    if (i < 0 || static_cast<std::size_t>(i) >= it->second.size())
        return kOfxStatErrBadIndex;
    // The pointer returned below refers to the stored string itself. It holds only until that
    // property is written again or its set is destroyed, so a caller that needs the text longer
    // must copy it.
    const std::string *held = std::get_if<std::string>(&it->second[static_cast<std::size_t>(i)]);
    if (held == nullptr)
        return kOfxStatErrValue;
    *v = held->c_str();
    return kOfxStatOK;
}
OfxStatus GetDouble(OfxPropertySetHandle s, const char *n, int i, double *v)
{
    return GetOne<double>(s, n, i, v);
}
OfxStatus GetInt(OfxPropertySetHandle s, const char *n, int i, int *v)
{
    return GetOne<int>(s, n, i, v);
}
OfxStatus GetPointerN(OfxPropertySetHandle s, const char *n, int c, void **v)
{
    // Outputs before a failing index are already filled. Asking for four values of a property that
    // has three fills three and returns kOfxStatErrBadIndex.
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = GetPointer(s, n, i, v + i))
            return st;
    return kOfxStatOK;
}
OfxStatus GetStringN(OfxPropertySetHandle s, const char *n, int c, const char **v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = GetString(s, n, i, v + i))
            return st;
    return kOfxStatOK;
}
OfxStatus GetDoubleN(OfxPropertySetHandle s, const char *n, int c, double *v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = GetDouble(s, n, i, v + i))
            return st;
    return kOfxStatOK;
}
OfxStatus GetIntN(OfxPropertySetHandle s, const char *n, int c, int *v)
{
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = GetInt(s, n, i, v + i))
            return st;
    return kOfxStatOK;
}
OfxStatus Reset(OfxPropertySetHandle, const char *)
{
    return kOfxStatOK;
}
OfxStatus GetDimension(OfxPropertySetHandle s, const char *n, int *count)
{
    // The dimension is the length of the list, including slots that SetOne filled with T{} to
    // reach a higher index.
    const auto it = P(s)->props.find(n);
    if (it == P(s)->props.end())
        return kOfxStatErrUnknown;
    *count = static_cast<int>(it->second.size());
    return kOfxStatOK;
}

// The suite tables are initialised by position, so the entries must keep the member order of the
// OpenFX headers. Neighbours with the same signature could be swapped without an error from the
// compiler.
const OfxPropertySuiteV1 kProperty = {SetPointer, SetString,  SetDouble,   SetInt,     SetPointerN,
                                      SetStringN, SetDoubleN, SetIntN,     GetPointer, GetString,
                                      GetDouble,  GetInt,     GetPointerN, GetStringN, GetDoubleN,
                                      GetIntN,    Reset,      GetDimension};

// ---- Image effects ------------------------------------------------------

OfxStatus GetPropertySet(OfxImageEffectHandle e, OfxPropertySetHandle *h)
{
    *h = E(e)->props.handle();
    return kOfxStatOK;
}
// An effect serves as its own parameter set: the handle is the Effect pointer under another type,
// and Set() below casts it back.
OfxStatus GetParamSet(OfxImageEffectHandle e, OfxParamSetHandle *h)
{
    *h = reinterpret_cast<OfxParamSetHandle>(E(e));
    return kOfxStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle e, const char *name, OfxPropertySetHandle *h)
{
    // Defining a name again replaces the Clip and destroys the old one, which leaves earlier
    // handles to it dangling. ParamDefine differs, as it refuses a duplicate.
    auto &clip = E(e)->clips[name];
    clip = std::make_unique<Clip>();
    clip->props.Set(kOfxPropName, {std::string(name)});
    *h = clip->props.handle();
    return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle e, const char *name, OfxImageClipHandle *clip,
                        OfxPropertySetHandle *h)
{
    const auto it = E(e)->clips.find(name);
    if (it == E(e)->clips.end())
        return kOfxStatErrBadHandle;
    *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    // The property set is an optional output, so a caller that wants just the clip may pass null.
    if (h != nullptr)
        *h = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus ClipGetPropertySet(OfxImageClipHandle c, OfxPropertySetHandle *h)
{
    *h = reinterpret_cast<Clip *>(c)->props.handle();
    return kOfxStatOK;
}
// Hands out the image attached to the clip, whatever time or region is asked for. Nothing is
// copied or counted, so repeated calls return the same property set and the image must outlive the
// plug-in's use of it.
OfxStatus ClipGetImage(OfxImageClipHandle c, OfxTime, const OfxRectD *, OfxPropertySetHandle *h)
{
    const Clip *clip = reinterpret_cast<Clip *>(c);
    // A clip with no image attached answers kOfxStatFailed, which lets a test exercise a plug-in's
    // handling of a missing input.
    if (clip->image == nullptr)
        return kOfxStatFailed;
    *h = const_cast<PropSet &>(clip->image->props).handle();
    return kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle)
{
    // ClipGetImage allocates nothing, so there is nothing to give back here.
    return kOfxStatOK;
}
OfxStatus ClipGetRod(OfxImageClipHandle c, OfxTime, OfxRectD *rod)
{
    *rod = reinterpret_cast<Clip *>(c)->rod;
    return kOfxStatOK;
}
int Abort(OfxImageEffectHandle)
{
    // Zero means carry on, so a render is not interrupted by the host.
    return 0;
}
OfxStatus MemAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle *)
{
    // Image memory is refused outright. No handle is ever issued, which is why the free, lock and
    // unlock calls below answer with a bad handle.
    return kOfxStatErrMemory;
}
OfxStatus MemFree(OfxImageMemoryHandle)
{
    return kOfxStatErrBadHandle;
}
OfxStatus MemLock(OfxImageMemoryHandle, void **)
{
    return kOfxStatErrBadHandle;
}
OfxStatus MemUnlock(OfxImageMemoryHandle)
{
    return kOfxStatErrBadHandle;
}

const OfxImageEffectSuiteV1 kEffect = {
    GetPropertySet, GetParamSet,      ClipDefine, ClipGetHandle, ClipGetPropertySet,
    ClipGetImage,   ClipReleaseImage, ClipGetRod, Abort,         MemAlloc,
    MemFree,        MemLock,          MemUnlock};

// ---- Parameters ---------------------------------------------------------

Effect *Set(OfxParamSetHandle h)
{
    return reinterpret_cast<Effect *>(h);
}
Param *Par(OfxParamHandle h)
{
    return reinterpret_cast<Param *>(h);
}

OfxStatus ParamDefine(OfxParamSetHandle set, const char *type, const char *name,
                      OfxPropertySetHandle *h)
{
    // operator[] leaves a null pointer under a new name, and that null is what tells a first
    // definition from a duplicate. A duplicate returns kOfxStatErrExists and keeps the first
    // definition untouched.
    auto &param = Set(set)->params[name];
    if (param != nullptr)
        return kOfxStatErrExists;
    param = std::make_unique<Param>();
    param->type = type;
    param->props.Set(kOfxPropName, {std::string(name)});
    // The order of definition is kept separately from the lookup by name, and a refused duplicate
    // does not reach this line.
    Set(set)->param_order.push_back(name);
    if (h != nullptr)
        *h = param->props.handle();
    return kOfxStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char *name, OfxParamHandle *param,
                         OfxPropertySetHandle *h)
{
    const auto it = Set(set)->params.find(name);
    if (it == Set(set)->params.end())
        return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(it->second.get());
    if (h != nullptr)
        *h = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus ParamSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle *h)
{
    *h = Set(set)->props.handle();
    return kOfxStatOK;
}
OfxStatus ParamGetPropertySet(OfxParamHandle p, OfxPropertySetHandle *h)
{
    *h = Par(p)->props.handle();
    return kOfxStatOK;
}
// Writes a parameter's value through the pointers the plug-in passed as variadic arguments. Their
// number and type are not checked by the compiler, so they must agree with the parameter: one int
// * for choice, integer and boolean, otherwise one double * per stored value, such as two for a
// Double2D.
OfxStatus Values(Param *param, va_list args)
{
    // Values are stored as doubles whatever the parameter type, hence the cast back to int. at(0)
    // throws if the parameter never received a value.
    if (param->type == kOfxParamTypeChoice || param->type == kOfxParamTypeInteger ||
        param->type == kOfxParamTypeBoolean) {
        *va_arg(args, int *) = static_cast<int>(param->value.at(0));
        return kOfxStatOK;
    }
    for (const double v : param->value)
        *va_arg(args, double *) = v;
    return kOfxStatOK;
}
OfxStatus ParamGetValue(OfxParamHandle p, ...)
{
    va_list args;
    va_start(args, p);
    // Values consumes the list, after which va_end is the only valid use of args here.
    const OfxStatus status = Values(Par(p), args);
    va_end(args);
    return status;
}
// The time is a named argument: the values' pointers follow it.
OfxStatus ParamGetValueAtTime(OfxParamHandle p, OfxTime time, ...)
{
    va_list args;
    va_start(args, time);
    // The time plays no part in the lookup, so a parameter has the same value at every time. This
    // agrees with NumKeys, which reports no animation keys.
    const OfxStatus status = Values(Par(p), args);
    va_end(args);
    return status;
}

// Fills two slots of kParam, the derivative and the set-value-at-time entries, which share this
// signature.
OfxStatus DerivativeOrSet(OfxParamHandle, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus Integral(OfxParamHandle, OfxTime, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus SetValue(OfxParamHandle, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus NumKeys(OfxParamHandle, unsigned int *n)
{
    *n = 0;
    return kOfxStatOK;
}
OfxStatus KeyTime(OfxParamHandle, unsigned int, OfxTime *)
{
    // With zero keys, every key index is out of range.
    return kOfxStatErrBadIndex;
}
OfxStatus KeyIndex(OfxParamHandle, OfxTime, int, int *)
{
    return kOfxStatFailed;
}
OfxStatus DeleteKey(OfxParamHandle, OfxTime)
{
    return kOfxStatErrUnsupported;
}
OfxStatus DeleteAll(OfxParamHandle)
{
    return kOfxStatErrUnsupported;
}
OfxStatus Copy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD *)
{
    return kOfxStatErrUnsupported;
}
OfxStatus EditBegin(OfxParamSetHandle, const char *)
{
    // Edit blocks are accepted without effect, since the host has no undo history to group.
    return kOfxStatOK;
}
OfxStatus EditEnd(OfxParamSetHandle)
{
    return kOfxStatOK;
}

const OfxParameterSuiteV1 kParam = {ParamDefine,
                                    ParamGetHandle,
                                    ParamSetGetPropertySet,
                                    ParamGetPropertySet,
                                    ParamGetValue,
                                    ParamGetValueAtTime,
                                    DerivativeOrSet,
                                    Integral,
                                    SetValue,
                                    DerivativeOrSet,
                                    NumKeys,
                                    KeyTime,
                                    KeyIndex,
                                    DeleteKey,
                                    DeleteAll,
                                    Copy,
                                    EditBegin,
                                    EditEnd};

// ---- Messages ----------------------------------------------------------

std::string Format(const char *format, va_list args)
{
    // vsnprintf bounds the text to the buffer, so a longer message is cut to 1023 characters plus
    // the terminator.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}
OfxStatus Message(void *handle, const char *, const char *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Messages accumulate in the order they arrive, whereas Persistent keeps just the latest text.
    // The handle must be an effect, because it is cast without a check.
    static_cast<Effect *>(handle)->messages.push_back(Format(format, args));
    va_end(args);
    return kOfxStatOK;
}
OfxStatus Persistent(void *handle, const char *, const char *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    static_cast<Effect *>(handle)->persistent = Format(format, args);
    va_end(args);
    return kOfxStatOK;
}
OfxStatus ClearPersistent(void *handle)
{
    static_cast<Effect *>(handle)->persistent.clear();
    return kOfxStatOK;
}

// One table serves versions 1 and 2 of the message suite: version 2 begins with the single member
// of version 1, so an older caller simply reads the first entry.
const OfxMessageSuiteV2 kMessage = {Message, Persistent, ClearPersistent};

// ---- Threads -----------------------------------------------------------

bool g_offer_threads = false;
// Counts calls to MultiThread, not the threads started. It is atomic, so calls may come from
// several threads at once.
std::atomic<int> g_thread_calls{0};

// Starts n real threads, running func(0, n, arg) to func(n - 1, n, arg) at the same time, and
// returns once all have finished. With n of 3 the calls get indices 0, 1 and 2. The number is not
// capped by NumCpus, and n of 0 starts nothing and still succeeds.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned int n, void *arg)
{
    g_thread_calls.fetch_add(1);
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < n; ++i)
        threads.emplace_back(func, i, n, arg);
    // Joining before the return matters twice over: destroying a joinable std::thread terminates
    // the program, and arg often points into the caller's stack.
    for (std::thread &t : threads)
        t.join();
    return kOfxStatOK;
}
OfxStatus NumCpus(unsigned int *n)
{
    *n = 3;
    return kOfxStatOK;
}
OfxStatus ThreadIndex(unsigned int *i)
{
    *i = 0;
    return kOfxStatOK;
}
int IsSpawned()
{
    return 0;
}
OfxStatus MutexCreate(OfxMutexHandle *, int)
{
    return kOfxStatErrUnsupported;
}
// Stands in for the destroy, lock, unlock and try-lock entries, which share one signature.
// MutexCreate issues no mutex, so there is none for them to act on.
OfxStatus MutexOther(const OfxMutexHandle)
{
    return kOfxStatErrUnsupported;
}

const OfxMultiThreadSuiteV1 kThreads = {MultiThread, NumCpus,     ThreadIndex,
                                        IsSpawned,   MutexCreate, MutexOther,
                                        MutexOther,  MutexOther,  MutexOther};

// Static storage, because the plug-in is given pointers to the host record and its properties and
// may use them long after setHost returns.
PropSet g_host_props;

// Looks a suite up by exact name and version. Null is the answer for anything not offered, and a
// plug-in is expected to test for it.
const void *FetchSuite(OfxPropertySetHandle, const char *name, int version)
{
    const std::string suite = name;
    if (suite == kOfxPropertySuite && version == 1)
        return &kProperty;
    if (suite == kOfxImageEffectSuite && version == 1)
        return &kEffect;
    if (suite == kOfxParameterSuite && version == 1)
        return &kParam;
    if (suite == kOfxMessageSuite && (version == 1 || version == 2))
        return &kMessage;
    // With the switch off the suite looks absent, so a test can drive the plug-in's path for a
    // host without threading.
    if (suite == kOfxMultiThreadSuite && version == 1 && g_offer_threads)
        return &kThreads;
    return nullptr;
}

// The property handle stays null until a Bundle constructor fills it in, just before setHost.
OfxHost g_host = {nullptr, FetchSuite};

}  // namespace

void OfferThreads(bool offer)
{
    // Affects later FetchSuite calls only. A plug-in that has already fetched the suite keeps a
    // working pointer, so set this before the plug-in asks for its suites.
    g_offer_threads = offer;
}
int ThreadCalls()
{
    // A running total for the whole process that is not reset, so a test should compare the values
    // before and after an action.
    return g_thread_calls.load();
}

// The typed readers throw instead of returning a status: std::out_of_range for a missing name or
// index, std::bad_variant_access for a value of another type. A negative index becomes a huge
// std::size_t and throws as well.
int PropSet::Int(const std::string &name, int index) const
{
    return std::get<int>(props.at(name).at(static_cast<std::size_t>(index)));
}
double PropSet::Double(const std::string &name, int index) const
{
    return std::get<double>(props.at(name).at(static_cast<std::size_t>(index)));
}
std::string PropSet::String(const std::string &name, int index) const
{
    return std::get<std::string>(props.at(name).at(static_cast<std::size_t>(index)));
}

// Loads the library, finds its two entry points, takes plug-in 0 and gives it the host. A failure
// does not throw: the reason goes into error_ and the constructor returns early, so a caller must
// look for an error before using Call.
Bundle::Bundle(const std::string &binary)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(binary.c_str());
    if (module == nullptr) {
        error_ = "cannot load " + binary;
        return;
    }
    library_ = module;
    const auto count = reinterpret_cast<OfxGetNumberOfPluginsFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "OfxGetNumberOfPlugins")));
    const auto get = reinterpret_cast<OfxGetPluginFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "OfxGetPlugin")));
#else
    // RTLD_NOW resolves every symbol at load, so an unresolved function is reported here and not
    // in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols out of later lookups by
    // other libraries.
    library_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        error_ = std::string("cannot load ") + binary + ": " + dlerror();
        return;
    }
    const auto count =
        reinterpret_cast<OfxGetNumberOfPluginsFunction>(dlsym(library_, "OfxGetNumberOfPlugins"));
    const auto get = reinterpret_cast<OfxGetPluginFunction>(dlsym(library_, "OfxGetPlugin"));
#endif
    // library_ is already set at this point, so the destructor still closes the library on this
    // early return and the next.
    if (count == nullptr || get == nullptr) {
        error_ = binary + " lacks OfxGetNumberOfPlugins or OfxGetPlugin";
        return;
    }
    count_ = count();
    plugin_ = count_ > 0 ? get(0) : nullptr;
    if (plugin_ == nullptr) {
        error_ = binary + " has no plug-in";
        return;
    }
    g_host_props.Set(kOfxPropName, {std::string("ondula.test-driver")});
    g_host_props.Set(kOfxPropLabel, {std::string("Ondula's test driver")});
    g_host.host = g_host_props.handle();
    // The host must be in place before any action is sent, since the plug-in needs fetchSuite to
    // obtain its suites.
    plugin_->setHost(&g_host);
}

// Unloading takes the plug-in's code and static data with it, including what plugin_ points to, so
// nothing obtained from the plug-in may be used afterwards.
Bundle::~Bundle()
{
    if (library_ == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
}

OfxStatus Bundle::Call(const char *action, Effect *effect, PropSet *in, PropSet *out)
{
    // The Effect pointer itself is the handle the plug-in receives, and the suite functions cast
    // it back. Null in or out sets are passed on as null.
    return plugin_->mainEntry(action, effect, in != nullptr ? in->handle() : nullptr,
                              out != nullptr ? out->handle() : nullptr);
}

// Sends load, describe and describe-in-context in the order OpenFX requires, stopping at the first
// nonzero status. Both describe steps fill the same descriptor. Use a fresh one each time, because
// ParamDefine rejects names it already has.
OfxStatus Bundle::Describe(Effect *descriptor)
{
    if (OfxStatus status = Call(kOfxActionLoad, nullptr, nullptr, nullptr))
        return status;
    if (OfxStatus status = Call(kOfxActionDescribe, descriptor, nullptr, nullptr))
        return status;
    PropSet in;
    in.Set(kOfxImageEffectPropContext, {std::string(kOfxImageEffectContextFilter)});
    return Call(kOfxImageEffectActionDescribeInContext, descriptor, &in, nullptr);
}

// Builds the instance from copies of the descriptor's properties, parameters and clips, so one
// descriptor can serve several instances. Everything is in place before the create action, because
// the plug-in may look up its handles during that call.
OfxStatus Bundle::CreateInstance(const Effect &descriptor, OfxPointD project, Effect *instance)
{
    instance->props = descriptor.props;
    instance->props.Set(kOfxImageEffectPropContext, {std::string(kOfxImageEffectContextFilter)});
    instance->param_order = descriptor.param_order;
    for (const auto &[name, param] : descriptor.params) {
        auto copy = std::make_unique<Param>(*param);
        // The default becomes the starting value that ParamGetValue returns, with ints widened to
        // double. Defaults must be int or double, since std::get throws for a string or pointer. A
        // parameter without a default gets no value here.
        const auto dflt = param->props.props.find(kOfxParamPropDefault);
        if (dflt != param->props.props.end()) {
            for (const Value &v : dflt->second)
                copy->value.push_back(std::holds_alternative<int>(v) ? std::get<int>(v)
                                                                     : std::get<double>(v));
        }
        // A normalised 2D default is a fraction of the project size and is scaled to project
        // units: (0.5, 0.5) in a 1920 by 1080 project becomes (960, 540). Only the value changes,
        // while the default property in the copy stays normalised.
        if (param->type == kOfxParamTypeDouble2D && copy->value.size() == 2 &&
            param->props.Has(kOfxParamPropDefaultCoordinateSystem) &&
            param->props.String(kOfxParamPropDefaultCoordinateSystem) ==
                kOfxParamCoordinatesNormalised) {
            copy->value[0] *= project.x;
            copy->value[1] *= project.y;
        }
        instance->params[name] = std::move(copy);
    }
    for (const auto &[name, clip] : descriptor.clips)
        instance->clips[name] = std::make_unique<Clip>(*clip);
    return Call(kOfxActionCreateInstance, instance, nullptr, nullptr);
}

int PixelBytes(const std::string &depth)
{
    // Bytes for one RGBA pixel, four components of 1, 2 or 4 bytes. Any depth other than byte or
    // short is counted as 16.
    return depth == kOfxBitDepthByte ? 4 : depth == kOfxBitDepthShort ? 8 : 16;
}

// Allocates a zero-filled RGBA image whose rows run upward or downward in memory, so tests can
// cover both signs of the row stride. The bounds are half-open, with x2 and y2 just outside the
// image.
Image MakeImage(const OfxRectI &bounds, const std::string &depth, const std::string &premult,
                bool rows_up)
{
    Image image;
    const int width = bounds.x2 - bounds.x1, height = bounds.y2 - bounds.y1;
    // A few bytes past each row, as hosts pad them.
    const int row = width * PixelBytes(depth) + 8;
    image.storage.assign(static_cast<std::size_t>(row) * static_cast<std::size_t>(height), 0);
    // The data pointer marks row y1, the bottom one, in either layout. For 10 by 4 byte pixels a
    // row is 48 bytes and the storage 192: rows going up start at offset 0 with stride 48, rows
    // going down start at offset 144 with stride -48.
    unsigned char *bottom =
        image.storage.data() +
        (rows_up ? 0 : static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(row));
    image.props.Set(kOfxPropType, {std::string(kOfxTypeImage)});
    // This address points into the image's own storage. A copied Image would still carry the
    // address of the first one's buffer, whereas moving the storage keeps it valid.
    image.props.Set(kOfxImagePropData, {static_cast<void *>(bottom)});
    image.props.Set(kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    image.props.Set(kOfxImagePropRegionOfDefinition, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    image.props.Set(kOfxImagePropRowBytes, {rows_up ? row : -row});
    image.props.Set(kOfxImageEffectPropPixelDepth, {depth});
    image.props.Set(kOfxImageEffectPropComponents, {std::string(kOfxImageComponentRGBA)});
    image.props.Set(kOfxImageEffectPropPreMultiplication, {premult});
    return image;
}

// Returns the first pixel of row y, the one at x1 and not at x 0. y is in image coordinates and
// must lie from y1 up to but not including y2, as nothing checks it.
unsigned char *Row(const Image &image, int y)
{
    void *data = std::get<void *>(image.props.props.at(kOfxImagePropData)[0]);
    const int y1 = image.props.Int(kOfxImagePropBounds, 1);
    const int row = image.props.Int(kOfxImagePropRowBytes);
    // The stride may be negative, so the offset is computed in signed ptrdiff_t. In the 10 by 4
    // downward image, row y1 + 2 is 144 - 96, offset 48.
    return static_cast<unsigned char *>(data) + static_cast<std::ptrdiff_t>(y - y1) * row;
}

}  // namespace ofx_driver
