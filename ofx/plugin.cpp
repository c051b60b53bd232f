// The plug-in's two exports and the action dispatch: a thin C boundary over
// the describe code and the instances, nothing thrown across it.
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "ofx/describe.h"
#include "ofx/instance.h"
#include "ofx/ofx_api.h"
#include "ofx/params.h"
#include "ofx/suites.h"
#include "ondula_version.h"

#if defined(_WIN32)
// C linkage keeps the two names unmangled, because a host looks them up by name in the binary.
#define ONDULA_OFX_EXPORT extern "C" __declspec(dllexport)
#else
#define ONDULA_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ondula_ofx {

namespace {

// Ours, in reverse-domain form; hosts store it in their projects.
constexpr const char *kIdentifier = "org.ondula.Ondula";

// The host calls this before the load. SetHost also clears the suites, so they have to be fetched
// again afterwards.
void SetHostEntry(OfxHost *host)
{
    SetHost(host);
}

// Reads back the pointer that CreateInstance stored on the effect, so it is meaningful only
// between that action and DestroyInstance. A failing property call throws.
Instance *InstanceOf(const void *handle)
{
    auto *effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
    return static_cast<Instance *>(EffectProps(effect).Pointer(kOfxPropInstanceData));
}

// The host hands every handle over as const void *, while the suites take a mutable handle, hence
// the cast.
OfxImageEffectHandle EffectOf(const void *handle)
{
    return static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
}

// A missing suite gets its own status before the effect is tried at all. The declarations are
// dropped at once, so the session opened here does not stay open after the load.
OfxStatus Load(const void *, OfxPropertySetHandle, OfxPropertySetHandle)
{
    if (!FetchSuites())
        return kOfxStatErrMissingHostFeature;
    (void)Learn();  // the effect sets up, or the load fails
    return kOfxStatOK;
}

OfxStatus Unload(const void *, OfxPropertySetHandle, OfxPropertySetHandle)
{
    ForgetSuites();
    return kOfxStatOK;
}

OfxStatus DescribeAction(const void *handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    Describe(EffectOf(handle));
    return kOfxStatOK;
}

// The context is read without a fallback: when the host fails that read, String throws and
// MainEntry answers with the host's status.
OfxStatus DescribeInContextAction(const void *handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    return DescribeInContext(EffectOf(handle), Props(in).String(kOfxImageEffectPropContext));
}

OfxStatus CreateInstance(const void *handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    auto *instance = new Instance(EffectOf(handle));
    // Until the pointer is stored on the effect nothing else owns the instance, so a failed store
    // must delete it here before the error travels on to MainEntry.
    try {
        EffectProps(EffectOf(handle)).SetPointer(kOfxPropInstanceData, instance);
    } catch (...) {
        delete instance;
        throw;
    }
    return kOfxStatOK;
}

OfxStatus DestroyInstance(const void *handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    delete InstanceOf(handle);
    return kOfxStatOK;
}

// This handler and the four after it only unwrap the property sets; the work and the returned
// status are the instance's.
OfxStatus RegionOfDefinition(const void *handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    return InstanceOf(handle)->RegionOfDefinition(Props(in), Props(out));
}

OfxStatus RegionsOfInterest(const void *handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    return InstanceOf(handle)->RegionsOfInterest(Props(in), Props(out));
}

OfxStatus ClipPreferences(const void *handle, OfxPropertySetHandle, OfxPropertySetHandle out)
{
    return InstanceOf(handle)->ClipPreferences(Props(out));
}

OfxStatus IsIdentity(const void *handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    return InstanceOf(handle)->IsIdentity(Props(in), Props(out));
}

OfxStatus Render(const void *handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    return InstanceOf(handle)->Render(Props(in));
}

using Handler = OfxStatus (*)(const void *, OfxPropertySetHandle, OfxPropertySetHandle);
struct Action {
    const char *name;
    Handler handler;
};
// Every action the plug-in answers; the host's default stands for the rest.
constexpr Action kActions[] = {
    {kOfxActionLoad, Load},
    {kOfxActionUnload, Unload},
    {kOfxActionDescribe, DescribeAction},
    {kOfxImageEffectActionDescribeInContext, DescribeInContextAction},
    {kOfxActionCreateInstance, CreateInstance},
    {kOfxActionDestroyInstance, DestroyInstance},
    {kOfxImageEffectActionGetRegionOfDefinition, RegionOfDefinition},
    {kOfxImageEffectActionGetRegionsOfInterest, RegionsOfInterest},
    {kOfxImageEffectActionGetClipPreferences, ClipPreferences},
    {kOfxImageEffectActionIsIdentity, IsIdentity},
    {kOfxImageEffectActionRender, Render},
};

OfxStatus MainEntry(const char *action, const void *handle, OfxPropertySetHandle in,
                    OfxPropertySetHandle out)
{
    if (action == nullptr)
        return kOfxStatErrBadHandle;
    // Names are compared as text, since the host's string need not share its address with ours,
    // and the first match decides the answer.
    for (const Action &a : kActions) {
        if (std::strcmp(action, a.name) != 0)
            continue;
        // Every action but the load needs the suites the load fetched.
        if (a.handler != Load && Host().property == nullptr)
            return kOfxStatErrFatal;
        // An OfxError keeps the status of the call that failed, so a bad handle reported by a
        // suite reaches the host as just that. Running out of memory has a status of its own, and
        // everything else becomes a plain failure.
        try {
            return a.handler(handle, in, out);
        } catch (const OfxError &error) {
            return error.status;
        } catch (const std::bad_alloc &) {
            return kOfxStatErrMemory;
        } catch (...) {
            return kOfxStatFailed;
        }
    }
    return kOfxStatReplyDefault;
}

// Has static storage because the host keeps using the pointer from OfxGetPlugin; the members are
// filled by position, in the order OfxPlugin declares them.
OfxPlugin g_plugin = {
    kOfxImageEffectPluginApi,
    kOfxImageEffectPluginApiVersion,
    kIdentifier,
    ONDULA_VERSION_MAJOR,
    ONDULA_VERSION_MINOR,
    SetHostEntry,
    MainEntry,
};

}  // namespace

}  // namespace ondula_ofx

ONDULA_OFX_EXPORT int OfxGetNumberOfPlugins(void)
{
    return 1;
}

// Index 0 alone exists, in step with the count of 1 above; other indices get null.
ONDULA_OFX_EXPORT OfxPlugin *OfxGetPlugin(int nth)
{
    return nth == 0 ? &ondula_ofx::g_plugin : nullptr;
}
