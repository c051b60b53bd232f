#include "ofx/describe.h"

#include <vector>

#include "ofx/params.h"
#include "ofx/suites.h"
#include "ondula_version.h"

namespace ondula_ofx {

void Describe(OfxImageEffectHandle descriptor)
{
    const Props props = EffectProps(descriptor);
    props.Set(kOfxPropLabel, "Ondula");
    props.Set(kOfxPropShortLabel, "Ondula");
    props.Set(kOfxPropLongLabel, "Ondula");
    props.Set(kOfxPropPluginDescription, "Distort the image in a wave-like radial manner.");
    props.Set(kOfxPropVersion,
              std::vector<int>{ONDULA_VERSION_MAJOR, ONDULA_VERSION_MINOR, ONDULA_VERSION_PATCH});
    props.Set(kOfxPropVersionLabel, ONDULA_VERSION_STRING);
    props.Set(kOfxImageEffectPluginPropGrouping, "Distort");
    props.Set(
        kOfxImageEffectPropSupportedContexts,
        std::vector<const char *>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    props.Set(kOfxImageEffectPropSupportedPixelDepths,
              std::vector<const char *>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
    // Proxies render at their own scale. Any window of the frame renders:
    // a host that cannot have tiles crops the enlarged frame to its format
    // by itself, and one host's crop of an untiled effect is off by rows.
    props.Set(kOfxImageEffectPropSupportsMultiResolution, 1);
    props.Set(kOfxImageEffectPropSupportsTiles, 1);
    props.Set(kOfxImageEffectPropTemporalClipAccess, 0);
    props.Set(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    props.Set(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    props.Set(kOfxImageEffectPluginPropSingleInstance, 0);
    props.Set(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0);
    // An instance renders one frame at a time, spreading it over threads
    // itself; instances render side by side.
    props.Set(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    props.Set(kOfxImageEffectPluginPropHostFrameThreading, 0);
}

OfxStatus DescribeInContext(OfxImageEffectHandle descriptor, const std::string &context)
{
    if (context != kOfxImageEffectContextFilter && context != kOfxImageEffectContextGeneral)
        return kOfxStatErrMissingHostFeature;
    const OfxImageEffectSuiteV1 *effect = Host().effect;
    OfxPropertySetHandle clip = nullptr;
    Check(effect->clipDefine(descriptor, kOfxImageEffectSimpleSourceClipName, &clip),
          "the source clip");
    Props source(clip);
    source.Set(kOfxImageEffectPropSupportedComponents,
               std::vector<const char *>{kOfxImageComponentRGBA});
    source.Set(kOfxImageEffectPropTemporalClipAccess, 0);
    source.Set(kOfxImageEffectPropSupportsTiles, 1);
    source.Set(kOfxImageClipPropOptional, 0);
    source.Set(kOfxImageClipPropIsMask, 0);
    // Interlaced footage arrives as whole frames.
    source.TrySet(kOfxImageClipPropFieldExtraction, kOfxImageFieldBoth);
    Check(effect->clipDefine(descriptor, kOfxImageEffectOutputClipName, &clip), "the output clip");
    Props output(clip);
    output.Set(kOfxImageEffectPropSupportedComponents,
               std::vector<const char *>{kOfxImageComponentRGBA});
    output.Set(kOfxImageEffectPropSupportsTiles, 1);
    DefineParams(descriptor, Learn()->table);
    return kOfxStatOK;
}

}  // namespace ondula_ofx
