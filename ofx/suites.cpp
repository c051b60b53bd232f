/*
 * Holds the one set of host suites for the plug-in and wraps the calls made through it. SetHost
 * stores the host, FetchSuites fills in the suite pointers at the load, and ForgetSuites drops
 * them again at the unload. Check turns a bad status into an OfxError; the plain Props getters and
 * setters use it, while the getters with a fallback, TrySet and Dimension absorb a refusal. Props,
 * EffectProps and ClipProps call straight through the suite pointers, so they need a FetchSuites
 * that returned true.
 */
#include "ofx/suites.h"

namespace ondula_ofx {

namespace {

Suites g_suites;

}  // namespace

// Anything but kOfxStatOK throws, kOfxStatReplyDefault included. The text is copied into the
// error, so a temporary's c_str() may be passed.
void Check(OfxStatus status, const char *what)
{
    if (status != kOfxStatOK)
        throw OfxError{status, what};
}

const Suites &Host()
{
    return g_suites;
}

// Starts from an empty set, so that no suite of an earlier host stays behind under the new one.
void SetHost(OfxHost *host)
{
    g_suites = Suites{};
    g_suites.host = host;
}

bool FetchSuites()
{
    OfxHost *host = g_suites.host;
    if (host == nullptr || host->fetchSuite == nullptr)
        return false;
    const auto fetch = [host](const char *name, int version) {
        return host->fetchSuite(host->host, name, version);
    };
    // A suite the host lacks comes back as null rather than as an error, so all are asked for
    // first and the needed ones judged at the end.
    g_suites.property = static_cast<const OfxPropertySuiteV1 *>(fetch(kOfxPropertySuite, 1));
    g_suites.effect = static_cast<const OfxImageEffectSuiteV1 *>(fetch(kOfxImageEffectSuite, 1));
    g_suites.param = static_cast<const OfxParameterSuiteV1 *>(fetch(kOfxParameterSuite, 1));
    g_suites.thread = static_cast<const OfxMultiThreadSuiteV1 *>(fetch(kOfxMultiThreadSuite, 1));
    // Version 1 of the message suite is the first member of version 2.
    if (const void *v2 = fetch(kOfxMessageSuite, 2)) {
        g_suites.message = static_cast<const OfxMessageSuiteV2 *>(v2);
        g_suites.message_version = 2;
    } else if (const void *v1 = fetch(kOfxMessageSuite, 1)) {
        // Only the first member may be called through this pointer; message_version 1 is what
        // tells callers so.
        g_suites.message = static_cast<const OfxMessageSuiteV2 *>(v1);
        g_suites.message_version = 1;
    }
    return g_suites.property != nullptr && g_suites.effect != nullptr && g_suites.param != nullptr;
}

// The host itself is kept, so a later load can fetch the suites again without another SetHost.
void ForgetSuites()
{
    OfxHost *host = g_suites.host;
    g_suites = Suites{};
    g_suites.host = host;
}

void Props::Set(const char *name, const char *value, int index) const
{
    Check(Host().property->propSetString(set_, name, index, value), name);
}

void Props::Set(const char *name, const std::string &value, int index) const
{
    Set(name, value.c_str(), index);
}

void Props::Set(const char *name, int value, int index) const
{
    Check(Host().property->propSetInt(set_, name, index, value), name);
}

void Props::Set(const char *name, double value, int index) const
{
    Check(Host().property->propSetDouble(set_, name, index, value), name);
}

void Props::SetPointer(const char *name, void *value) const
{
    Check(Host().property->propSetPointer(set_, name, 0, value), name);
}

void Props::Set(const char *name, const std::vector<const char *> &values) const
{
    // Element i goes to index i, in rising order and each with its own check; an empty list writes
    // nothing.
    for (std::size_t i = 0; i < values.size(); ++i)
        Set(name, values[i], static_cast<int>(i));
}

void Props::Set(const char *name, const std::vector<double> &values) const
{
    Check(
        Host().property->propSetDoubleN(set_, name, static_cast<int>(values.size()), values.data()),
        name);
}

void Props::Set(const char *name, const std::vector<int> &values) const
{
    Check(Host().property->propSetIntN(set_, name, static_cast<int>(values.size()), values.data()),
          name);
}

void Props::TrySet(const char *name, int value, int index) const
{
    (void)Host().property->propSetInt(set_, name, index, value);
}

void Props::TrySet(const char *name, const char *value, int index) const
{
    (void)Host().property->propSetString(set_, name, index, value);
}

std::string Props::String(const char *name, int index) const
{
    const char *value = nullptr;
    Check(Host().property->propGetString(set_, name, index, &value), name);
    // A null string from the host reads as empty, since a std::string cannot be built from null.
    return value != nullptr ? value : "";
}

std::string Props::String(const char *name, const std::string &fallback, int index) const
{
    const char *value = nullptr;
    // Both a refusal and a null string give the fallback.
    if (Host().property->propGetString(set_, name, index, &value) != kOfxStatOK || value == nullptr)
        return fallback;
    return value;
}

int Props::Int(const char *name, int index) const
{
    int value = 0;
    Check(Host().property->propGetInt(set_, name, index, &value), name);
    return value;
}

// The index has no default in this overload, so Int(name, 1) reads index 1 and does not take the 1
// for a fallback. Double follows the same rule.
int Props::Int(const char *name, int fallback, int index) const
{
    int value = fallback;
    // Returns the fallback itself, in case the failing call wrote to value.
    if (Host().property->propGetInt(set_, name, index, &value) != kOfxStatOK)
        return fallback;
    return value;
}

double Props::Double(const char *name, int index) const
{
    double value = 0;
    Check(Host().property->propGetDouble(set_, name, index, &value), name);
    return value;
}

double Props::Double(const char *name, double fallback, int index) const
{
    double value = fallback;
    if (Host().property->propGetDouble(set_, name, index, &value) != kOfxStatOK)
        return fallback;
    return value;
}

void *Props::Pointer(const char *name) const
{
    void *value = nullptr;
    Check(Host().property->propGetPointer(set_, name, 0, &value), name);
    return value;
}

OfxRectD Props::RectD(const char *name) const
{
    // OpenFX orders a rectangle's four numbers x1, y1, x2, y2, just as the struct's members are
    // filled below.
    double v[4] = {0, 0, 0, 0};
    Check(Host().property->propGetDoubleN(set_, name, 4, v), name);
    return OfxRectD{v[0], v[1], v[2], v[3]};
}

OfxRectI Props::RectI(const char *name) const
{
    int v[4] = {0, 0, 0, 0};
    Check(Host().property->propGetIntN(set_, name, 4, v), name);
    return OfxRectI{v[0], v[1], v[2], v[3]};
}

// A property the host does not know counts as one with no values.
int Props::Dimension(const char *name) const
{
    int count = 0;
    if (Host().property->propGetDimension(set_, name, &count) != kOfxStatOK)
        return 0;
    return count;
}

Props EffectProps(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle set = nullptr;
    Check(Host().effect->getPropertySet(effect, &set), "the effect's properties");
    return Props(set);
}

Props ClipProps(OfxImageClipHandle clip)
{
    OfxPropertySetHandle set = nullptr;
    Check(Host().effect->clipGetPropertySet(clip, &set), "the clip's properties");
    return Props(set);
}

}  // namespace ondula_ofx
