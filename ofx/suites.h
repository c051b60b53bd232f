// The host's suites, fetched once when the host loads the plug-in, and thin
// C++ wrappers over the property and parameter calls: a failing call
// becomes an OfxError that the entry point turns back into its status, so
// that nothing is thrown across the C boundary.
#pragma once

#include <string>
#include <vector>

#include "ofx/ofx_api.h"

namespace ondula_ofx {

struct OfxError {
    OfxStatus status;
    std::string what;
};

// Throws OfxError{status, what} unless status is kOfxStatOK.
void Check(OfxStatus status, const char *what);

struct Suites {
    OfxHost *host = nullptr;
    const OfxPropertySuiteV1 *property = nullptr;
    const OfxImageEffectSuiteV1 *effect = nullptr;
    const OfxParameterSuiteV1 *param = nullptr;
    // Optional: a host without them still runs the plug-in.
    const OfxMultiThreadSuiteV1 *thread = nullptr;
    const OfxMessageSuiteV2 *message = nullptr;
    int message_version = 0;  // 2: the persistent messages too
};

// The suites of the host that set itself; null members before the load.
const Suites &Host();
void SetHost(OfxHost *host);
// Fetches the suites; false when the host lacks one the plug-in needs.
bool FetchSuites();
void ForgetSuites();

// A property set. Getters of optional properties take a fallback that a
// host which does not know the property leaves in place.
class Props {
public:
    explicit Props(OfxPropertySetHandle set) : set_(set) {}
    OfxPropertySetHandle handle() const { return set_; }

    void Set(const char *name, const char *value, int index = 0) const;
    void Set(const char *name, const std::string &value, int index = 0) const;
    void Set(const char *name, int value, int index = 0) const;
    void Set(const char *name, double value, int index = 0) const;
    void SetPointer(const char *name, void *value) const;
    void Set(const char *name, const std::vector<const char *> &values) const;
    void Set(const char *name, const std::vector<double> &values) const;
    void Set(const char *name, const std::vector<int> &values) const;
    // Writes what the host may not know: a property some hosts lack is not
    // an error (a host that knows it takes the value).
    void TrySet(const char *name, int value, int index = 0) const;
    void TrySet(const char *name, const char *value, int index = 0) const;

    std::string String(const char *name, int index = 0) const;
    std::string String(const char *name, const std::string &fallback, int index = 0) const;
    int Int(const char *name, int index = 0) const;
    int Int(const char *name, int fallback, int index) const;
    double Double(const char *name, int index = 0) const;
    double Double(const char *name, double fallback, int index) const;
    void *Pointer(const char *name) const;
    OfxRectD RectD(const char *name) const;
    OfxRectI RectI(const char *name) const;
    int Dimension(const char *name) const;

private:
    OfxPropertySetHandle set_;
};

// The property set of an effect (descriptor or instance) or a clip.
Props EffectProps(OfxImageEffectHandle effect);
Props ClipProps(OfxImageClipHandle clip);

}  // namespace ondula_ofx
