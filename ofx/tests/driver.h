// The smallest OpenFX host that drives the bundle's real entry points: it
// loads the binary, hands it property sets and the property, image effect,
// parameter and message suites, and calls the actions a host calls to
// describe the effect, make an instance and render a frame. Not a host for
// users: just enough to render a frame from test images (Natron is the
// host test); it runs under Wine for the Windows bundle as well.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ofx/ofx_api.h"

namespace ofx_driver {

using Value = std::variant<int, double, std::string, void *>;

// A property set: names to values of one type each.
struct PropSet {
    std::map<std::string, std::vector<Value>> props;
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    void Set(const std::string &name, std::vector<Value> values)
    {
        props[name] = std::move(values);
    }
    int Int(const std::string &name, int index = 0) const;
    double Double(const std::string &name, int index = 0) const;
    std::string String(const std::string &name, int index = 0) const;
    bool Has(const std::string &name) const { return props.count(name) != 0; }
};

struct Param {
    std::string type;
    PropSet props;
    std::vector<double> value;  // one a dimension; a choice's index as a double
};

// An image the host lends: pixels of `bounds` (rows upward from y1, row
// `row_bytes` from the one below it), RGBA of `depth`.
struct Image {
    std::vector<unsigned char> storage;
    PropSet props;
};

struct Clip {
    PropSet props;
    OfxRectD rod{};                // canonical
    const Image *image = nullptr;  // what clipGetImage hands out
};

// A descriptor or an instance.
struct Effect {
    PropSet props;
    std::map<std::string, std::unique_ptr<Param>> params;
    std::vector<std::string> param_order;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    std::vector<std::string> messages;
    std::string persistent;  // the instance's standing message, empty when none
};

// The loaded binary.
class Bundle {
public:
    // Loads the binary and reads its plug-in record; error() says why not.
    explicit Bundle(const std::string &binary);
    ~Bundle();
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    bool ok() const { return plugin_ != nullptr; }
    const std::string &error() const { return error_; }
    int count() const { return count_; }
    OfxPlugin *plugin() const { return plugin_; }

    // Calls an action; handle is an Effect, or null.
    OfxStatus Call(const char *action, Effect *effect, PropSet *in, PropSet *out);

    // Load, describe, describe in the filter context: the descriptor.
    OfxStatus Describe(Effect *descriptor);
    // An instance from the descriptor (its parameters at their defaults;
    // the normalised point default against `project` size), created.
    OfxStatus CreateInstance(const Effect &descriptor, OfxPointD project, Effect *instance);

private:
    void *library_ = nullptr;
    OfxPlugin *plugin_ = nullptr;
    int count_ = 0;
    std::string error_;
};

// Whether the host offers its multithread suite (3 threads of its own),
// from the next load on; and how often the bundle called it.
void OfferThreads(bool offer);
int ThreadCalls();

// An RGBA image of `depth` (kOfxBitDepthByte, Short or Float) for bounds,
// rows `rows_up` in memory or down (negative row bytes).
Image MakeImage(const OfxRectI &bounds, const std::string &depth, const std::string &premult,
                bool rows_up);
// The first byte of host row y of the image.
unsigned char *Row(const Image &image, int y);
int PixelBytes(const std::string &depth);

}  // namespace ofx_driver
