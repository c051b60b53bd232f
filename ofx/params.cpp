#include "ofx/params.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "entry/effect_main.h"
#include "minihost/session/params.h"
#include "minihost/session/session.h"
#include "ofx/suites.h"

namespace ondula_ofx {

namespace {

using minihost::ParamValue;

// "Center of Ondula" -> "centerOfOndula": the name projects keep, from the
// effect's own English name whatever a localization shows.
std::string ScriptName(const std::string &name)
{
    std::string out;
    bool upper = false;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            upper = !out.empty();
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : lower;
        upper = false;
    }
    return out;
}

ParamTable Learn()
{
    ParamTable table;
    minihost::SessionOptions options;
    options.entry = EffectMain;
    options.show_message = [](const std::string &) {};
    minihost::Failure failure;
    std::unique_ptr<minihost::Session> session = minihost::Session::Open(options, &failure);
    if (session == nullptr) {
        table.error = failure.message;
        return table;
    }
    const std::vector<ParamRecord> &decls = session->Parameters();
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const ParamRecord &decl = decls[i];
        ParamSpec spec;
        spec.number = static_cast<int>(i + 1);
        spec.type = decl.type;
        spec.label.assign(decl.name, strnlen(decl.name, sizeof decl.name));
        spec.name = ScriptName(spec.label);
        spec.hint = spec.label;
        switch (decl.type) {
        case ParamTypeSlider:
            spec.min = decl.u.slider.valid_min / 65536.0;
            spec.max = decl.u.slider.valid_max / 65536.0;
            spec.display_min = decl.u.slider.slider_min / 65536.0;
            spec.display_max = decl.u.slider.slider_max / 65536.0;
            spec.dflt = decl.u.slider.dflt / 65536.0;
            break;
        case ParamTypeAngle:
            // Degrees as the effect's Fixed holds them.
            spec.min = -32768.0;
            spec.max = 32767.0;
            spec.display_min = -180.0;
            spec.display_max = 180.0;
            spec.dflt = decl.u.angle.dflt / 65536.0;
            break;
        case ParamTypePoint:
            // The declared default is a percentage of the layer.
            spec.default_x = decl.u.point.x_default / 65536.0 / 100.0;
            spec.default_y = decl.u.point.y_default / 65536.0 / 100.0;
            break;
        case ParamTypePopup:
            spec.choices = minihost::PopupChoices(decl);
            spec.default_choice = decl.u.popup.dflt;
            break;
        default:
            continue;
        }
        table.specs.push_back(spec);
    }
    table.ok = true;
    return table;
}

}  // namespace

const ParamTable &Params()
{
    static const ParamTable table = Learn();
    return table;
}

void DefineParams(OfxImageEffectHandle descriptor)
{
    const OfxParameterSuiteV1 *suite = Host().param;
    OfxParamSetHandle set = nullptr;
    Check(Host().effect->getParamSet(descriptor, &set), "the parameter set");
    for (const ParamSpec &spec : Params().specs) {
        OfxPropertySetHandle handle = nullptr;
        const char *type = spec.type == ParamTypePoint   ? kOfxParamTypeDouble2D
                           : spec.type == ParamTypePopup ? kOfxParamTypeChoice
                                                         : kOfxParamTypeDouble;
        Check(suite->paramDefine(set, type, spec.name.c_str(), &handle), spec.name.c_str());
        const Props props(handle);
        props.Set(kOfxPropLabel, spec.label);
        props.Set(kOfxParamPropHint, spec.hint);
        props.Set(kOfxParamPropScriptName, spec.name);
        props.Set(kOfxParamPropAnimates, 1);
        switch (spec.type) {
        case ParamTypeSlider:
        case ParamTypeAngle:
            props.Set(kOfxParamPropDoubleType, spec.type == ParamTypeAngle
                                                    ? kOfxParamDoubleTypeAngle
                                                    : kOfxParamDoubleTypePlain);
            props.Set(kOfxParamPropDefault, spec.dflt);
            props.Set(kOfxParamPropMin, spec.min);
            props.Set(kOfxParamPropMax, spec.max);
            props.Set(kOfxParamPropDisplayMin, spec.display_min);
            props.Set(kOfxParamPropDisplayMax, spec.display_max);
            props.Set(kOfxParamPropDigits, 3);
            break;
        case ParamTypePoint:
            // A position on the image, drawn and dragged by the host; its
            // default is a fraction of the source, which the host turns
            // into canonical coordinates.
            props.Set(kOfxParamPropDoubleType, kOfxParamDoubleTypeXYAbsolute);
            props.Set(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
            props.Set(kOfxParamPropDefault, std::vector<double>{spec.default_x, spec.default_y});
            props.TrySet(kOfxParamPropUseHostOverlayHandle, 1);
            break;
        case ParamTypePopup:
            for (std::size_t c = 0; c < spec.choices.size(); ++c)
                props.Set(kOfxParamPropChoiceOption, spec.choices[c], static_cast<int>(c));
            props.Set(kOfxParamPropDefault, spec.default_choice - 1);
            break;
        default:
            break;
        }
    }
}

std::vector<std::optional<ParamValue>> ValuesAt(OfxImageEffectHandle instance, OfxTime time,
                                                const LayerFrame &layer)
{
    const OfxParameterSuiteV1 *suite = Host().param;
    OfxParamSetHandle set = nullptr;
    Check(Host().effect->getParamSet(instance, &set), "the parameter set");
    std::vector<std::optional<ParamValue>> values(Params().specs.size() + 1);
    for (const ParamSpec &spec : Params().specs) {
        OfxParamHandle param = nullptr;
        Check(suite->paramGetHandle(set, spec.name.c_str(), &param, nullptr), spec.name.c_str());
        ParamValue value;
        switch (spec.type) {
        case ParamTypeSlider:
        case ParamTypeAngle: {
            double v = 0;
            Check(suite->paramGetValueAtTime(param, time, &v), spec.name.c_str());
            value.value = minihost::ToFixed(v * 65536.0);
            break;
        }
        case ParamTypePoint: {
            double x = 0, y = 0;
            Check(suite->paramGetValueAtTime(param, time, &x, &y), spec.name.c_str());
            value.x = minihost::ToFixed((x - layer.left) / layer.par * 65536.0);
            value.y = minihost::ToFixed((layer.top - y) * 65536.0);
            break;
        }
        case ParamTypePopup: {
            int index = 0;
            Check(suite->paramGetValueAtTime(param, time, &index), spec.name.c_str());
            const int count = static_cast<int>(spec.choices.size());
            value.choice = index < 0 ? 1 : (index >= count ? count : index + 1);
            break;
        }
        default:
            continue;
        }
        values[static_cast<std::size_t>(spec.number)] = value;
    }
    return values;
}

}  // namespace ondula_ofx
