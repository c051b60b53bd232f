// One instance of the effect in the host: its clips, a session of the
// effect (set up on first use) and the actions that concern an instance.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "minihost/session/session.h"
#include "ofx/ofx_api.h"
#include "ofx/suites.h"

namespace ondula_ofx {

class Instance {
public:
    explicit Instance(OfxImageEffectHandle handle);
    ~Instance();

    OfxStatus RegionOfDefinition(const Props &in, const Props &out);
    OfxStatus RegionsOfInterest(const Props &in, const Props &out);
    OfxStatus ClipPreferences(const Props &out);
    OfxStatus IsIdentity(const Props &in, const Props &out);
    OfxStatus Render(const Props &in);

private:
    struct Source;
    // The source clip's state at `time`: where it lies at `scale`, its pixel
    // aspect and premultiplication.
    Source SourceAt(OfxTime time, OfxPointD scale) const;
    // The frame request of `time` at `scale` (values, time, downsample,
    // pixel aspect), for a layer lying at `source`.
    minihost::FrameRequest RequestAt(OfxTime time, OfxPointD scale, const Source &source) const;
    minihost::Session &SessionLocked();
    // Shows a failure on the instance (a message the host keeps with it)
    // and returns kOfxStatFailed.
    OfxStatus Fail(const std::string &text);
    void ClearMessage();

    OfxImageEffectHandle handle_;
    OfxImageClipHandle source_ = nullptr;
    OfxImageClipHandle output_ = nullptr;
    // The session renders one frame at a time; the host may call from
    // several threads.
    std::mutex mutex_;
    std::unique_ptr<minihost::Session> session_;
    bool showing_message_ = false;
};

}  // namespace ondula_ofx
