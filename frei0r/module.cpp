// The frei0r entry points: a thin C boundary over Filter, nothing thrown
// across it.
// The header declares its calls without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

#include "frei0r/filter.h"
#include "ondula_version.h"

using ondula_frei0r::Filter;
using ondula_frei0r::Info;

#define ONDULA_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

// Hosts call init and deinit once per filter they open, and MLT calls
// deinit before it destroys its instances: everything lives in the
// instances, and the declarations stay until the module is unloaded.
ONDULA_FREI0R_EXPORT int f0r_init(void)
{
    try {
        return Info().ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ONDULA_FREI0R_EXPORT void f0r_deinit(void) {}

ONDULA_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info)
{
    if (info == nullptr)
        return;
    info->name = "Ondula";
    info->author = "the Ondula developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = ONDULA_VERSION_MAJOR;
    info->minor_version = ONDULA_VERSION_MINOR;
    int count = 0;
    try {
        count = static_cast<int>(Info().params.size());
    } catch (...) {
    }
    info->num_params = count;
    info->explanation = "Distort the image in a wave-like radial manner.";
}

ONDULA_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int param_index)
{
    if (info == nullptr)
        return;
    try {
        const auto &params = Info().params;
        if (param_index < 0 || static_cast<std::size_t>(param_index) >= params.size())
            return;
        const auto &param = params[static_cast<std::size_t>(param_index)];
        info->name = param.name.c_str();
        info->type = param.type;
        info->explanation = param.explanation.c_str();
    } catch (...) {
    }
}

ONDULA_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // Hosts construct probe instances (GStreamer at 640 x 480 when it
    // registers the filter, MLT at 720 x 576 when it lists it): nothing is
    // set up or allocated before the first frame.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return nullptr;
    try {
        if (!Info().ok)
            return nullptr;
        // ffmpeg's time is milliseconds, found out from where the call comes
        // from; the environment says so where that fails (a static ffmpeg,
        // whose filter library is no library of its own) or is wrong.
        bool ms = ondula_frei0r::CalledFromFfmpeg(__builtin_return_address(0));
        if (const char *unit = std::getenv("ONDULA_FREI0R_TIME_UNIT")) {
            if (std::strcmp(unit, "ms") == 0)
                ms = true;
            else if (std::strcmp(unit, "s") == 0)
                ms = false;
        }
        return new Filter(width, height, ms);
    } catch (...) {
        return nullptr;
    }
}

ONDULA_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance)
{
    delete static_cast<Filter *>(instance);
}

ONDULA_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                              int param_index)
{
    if (instance == nullptr || param == nullptr)
        return;
    // Every parameter is a bool or a double, both doubles in frei0r.
    static_cast<Filter *>(instance)->SetParam(param_index, *static_cast<const double *>(param));
}

ONDULA_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                              int param_index)
{
    if (instance == nullptr || param == nullptr)
        return;
    *static_cast<double *>(param) = static_cast<Filter *>(instance)->GetParam(param_index);
}

ONDULA_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t *inframe,
                                     uint32_t *outframe)
{
    if (instance == nullptr)
        return;
    static_cast<Filter *>(instance)->Update(time, inframe, outframe);
}
