// One instance of the effect in the host: its clips, a session of the
// effect (set up on first use) and the actions that concern an instance.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "minihost/kit/host_image.h"
#include "minihost/session/session.h"
#include "ofx/ofx_api.h"
#include "ofx/params.h"
#include "ofx/suites.h"

namespace ondula_ofx {

class Instance {
public:
    explicit Instance(OfxImageEffectHandle handle);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    OfxStatus RegionOfDefinition(const Props &in, const Props &out);
    OfxStatus RegionsOfInterest(const Props &in, const Props &out);
    OfxStatus ClipPreferences(const Props &out);
    OfxStatus IsIdentity(const Props &in, const Props &out);
    OfxStatus Render(const Props &in);

private:
    struct Frame;
    // Everything about the frame at `time` and `scale` but pixels: where the
    // source lies, its pixel aspect and alpha, the parameters' values.
    Frame FrameAt(OfxTime time, OfxPointD scale) const;
    minihost::kit::HostRenderer &RendererLocked() { return renderer_; }
    // Shows a failure on the instance (a message the host keeps with it)
    // and returns kOfxStatFailed.
    OfxStatus Fail(const minihost::Failure &failure);
    void ClearMessage();

    OfxImageEffectHandle handle_;
    OfxImageClipHandle source_ = nullptr;
    OfxImageClipHandle output_ = nullptr;
    // The session renders one frame at a time; a host may call from
    // several threads.
    std::mutex mutex_;
    std::unique_ptr<Declarations> effect_;  // the session and its table
    minihost::kit::HostRenderer renderer_;
    bool showing_message_ = false;
};

}  // namespace ondula_ofx
