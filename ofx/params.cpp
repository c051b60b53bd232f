/*
 * Turns the effect's own parameter table into OpenFX parameters and reads them back for a frame.
 * Learn opens a session and builds the table from it; DefineParams walks that table to declare the
 * host's parameters, and ValuesAt walks it again to fetch their values at a time. Both derive the
 * host-side name through OfxName, so a parameter is found again only because the same own_name
 * gives the same string. Both also reach the host through Host(), so the suites must have been
 * fetched, and a failing host call leaves as an OfxError.
 */
#include "ofx/params.h"

#include <algorithm>
#include <cctype>

#include "entry/effect_main.h"
#include "ofx/suites.h"

namespace ondula_ofx {

namespace {

namespace kit = minihost::kit;
using minihost::ParamValue;

// What a person reads in the parameter's tooltip: what the number means.
std::string Hint(const kit::ParamInfo &info)
{
    std::string hint = info.presentation.meaning;
    if (!hint.empty())
        hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
    // Without a meaning, a choice lists its options instead: two read "A or B", three read "A, B
    // or C".
    if (hint.empty() && !info.choices.empty()) {
        for (std::size_t c = 0; c < info.choices.size(); ++c)
            hint += (c == 0 ? "" : c + 1 == info.choices.size() ? " or " : ", ") + info.choices[c];
    }
    // Replaces whatever was built above, because the host's y runs upwards while the command's
    // flag counts down from the top.
    if (info.kind == kit::ParamKind::Point)
        hint = "The wave's centre on the image; the command's --" + info.flag +
               " takes it in layer pixels from the top-left corner";
    return hint;
}

}  // namespace

std::unique_ptr<Declarations> Learn()
{
    auto declarations = std::make_unique<Declarations>();
    minihost::SessionOptions options;
    options.entry = EffectMain;
    options.show_message = [](const std::string &) {};
    minihost::Failure failure;
    declarations->session = minihost::Session::Open(options, &failure);
    if (declarations->session == nullptr)
        throw OfxError{kOfxStatFailed, "the effect could not be set up: " + failure.message};
    // The table points into the session, so it is built only after the open succeeded; as the
    // later member it is also destroyed first.
    declarations->table = kit::ParamTable(*declarations->session);
    return declarations;
}

std::string OfxName(const std::string &own_name)
{
    std::string out;
    bool upper = false;
    for (const char c : own_name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            // A separator raises the next letter only once something has been written, so
            // "(Radius" still gives "radius" and "Wave Speed" gives "waveSpeed".
            upper = !out.empty();
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        out += static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
        upper = false;
    }
    return out;
}

void DefineParams(OfxImageEffectHandle descriptor, const kit::ParamTable &table)
{
    const OfxParameterSuiteV1 *suite = Host().param;
    OfxParamSetHandle set = nullptr;
    Check(Host().effect->getParamSet(descriptor, &set), "the parameter set");
    for (const kit::ParamInfo &info : table.params()) {
        const char *type = nullptr;
        switch (info.kind) {
        case kit::ParamKind::Number:
        case kit::ParamKind::Angle:
            type = kOfxParamTypeDouble;
            break;
        case kit::ParamKind::Point:
            type = kOfxParamTypeDouble2D;
            break;
        case kit::ParamKind::Choice:
            type = kOfxParamTypeChoice;
            break;
        case kit::ParamKind::Other:
            continue;  // left at its declared default
        }
        const std::string name = OfxName(info.own_name);
        OfxPropertySetHandle handle = nullptr;
        Check(suite->paramDefine(set, type, name.c_str(), &handle), name.c_str());
        const Props props(handle);
        props.Set(kOfxPropLabel, info.name);
        props.Set(kOfxParamPropHint, Hint(info));
        props.Set(kOfxParamPropScriptName, name);
        // Every parameter can change from frame to frame.
        props.Set(kOfxParamPropAnimates, 1);
        // The kind is looked at a second time because these properties need the handle that
        // paramDefine has just returned.
        switch (info.kind) {
        case kit::ParamKind::Number:
            props.Set(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
            props.Set(kOfxParamPropDefault, info.dflt);
            props.Set(kOfxParamPropMin, info.valid_min);
            props.Set(kOfxParamPropMax, info.valid_max);
            props.Set(kOfxParamPropDisplayMin, info.slider_min);
            props.Set(kOfxParamPropDisplayMax, info.slider_max);
            // At least two decimals are shown: a parameter with 0 gets 2, one with 3 keeps 3.
            props.Set(kOfxParamPropDigits, std::max(info.decimals, 2));
            break;
        case kit::ParamKind::Angle:
            // Any angle; the effect holds degrees in 16.16 fixed point.
            props.Set(kOfxParamPropDoubleType, kOfxParamDoubleTypeAngle);
            props.Set(kOfxParamPropDefault, info.dflt);
            // The whole degrees that a signed 16-bit integer part can hold; the display range
            // below only spans the slider over one turn.
            props.Set(kOfxParamPropMin, -32768.0);
            props.Set(kOfxParamPropMax, 32767.0);
            props.Set(kOfxParamPropDisplayMin, 0.0);
            props.Set(kOfxParamPropDisplayMax, 360.0);
            props.Set(kOfxParamPropDigits, 2);
            break;
        case kit::ParamKind::Point:
            // A position on the image, which the host draws and drags. Its
            // default is a share of the frame, which the host turns into
            // canonical coordinates (the project's frame: the layer's where
            // the layer fills it).
            props.Set(kOfxParamPropDoubleType, kOfxParamDoubleTypeXYAbsolute);
            props.Set(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
            // The effect's share counts down from the top and the host's up from the bottom, so a
            // y of 0.25 is written as 0.75.
            props.Set(kOfxParamPropDefault,
                      std::vector<double>{info.x_default, 1.0 - info.y_default});
            props.TrySet(kOfxParamPropUseHostOverlayHandle, 1);
            break;
        case kit::ParamKind::Choice:
            for (std::size_t c = 0; c < info.choices.size(); ++c)
                props.Set(kOfxParamPropChoiceOption, info.choices[c], static_cast<int>(c));
            // The effect counts choices from 1 and the host from 0; ValuesAt adds the 1 back.
            props.Set(kOfxParamPropDefault, info.default_choice - 1);
            break;
        case kit::ParamKind::Other:
            break;
        }
    }
}

std::vector<std::optional<ParamValue>> ValuesAt(OfxImageEffectHandle instance,
                                                const kit::ParamTable &table, OfxTime time,
                                                const kit::CanonicalLayer &layer)
{
    const OfxParameterSuiteV1 *suite = Host().param;
    OfxParamSetHandle set = nullptr;
    Check(Host().effect->getParamSet(instance, &set), "the parameter set");
    std::vector<std::optional<ParamValue>> values = table.NoValues();
    for (const kit::ParamInfo &info : table.params()) {
        if (info.kind == kit::ParamKind::Other)
            continue;
        const std::string name = OfxName(info.own_name);
        OfxParamHandle param = nullptr;
        Check(suite->paramGetHandle(set, name.c_str(), &param, nullptr), name.c_str());
        ParamValue value;
        switch (info.kind) {
        case kit::ParamKind::Number:
        case kit::ParamKind::Angle: {
            double v = 0;
            // This call is variadic, so the compiler cannot check the pointers: one double here,
            // two for a point and an int for a choice must match the types DefineParams declared.
            Check(suite->paramGetValueAtTime(param, time, &v), name.c_str());
            // Only a Number is held to its range; an Angle goes on as the host gave it.
            if (info.kind == kit::ParamKind::Number)
                v = std::clamp(v, info.valid_min, info.valid_max);
            value = kit::NumberValue(v);
            break;
        }
        case kit::ParamKind::Point: {
            double x = 0, y = 0;
            Check(suite->paramGetValueAtTime(param, time, &x, &y), name.c_str());
            double layer_x = 0, layer_y = 0;
            kit::CanonicalToLayer(x, y, layer, &layer_x, &layer_y);
            value = kit::PointValue(layer_x, layer_y);
            break;
        }
        case kit::ParamKind::Choice: {
            int index = 0;
            Check(suite->paramGetValueAtTime(param, time, &index), name.c_str());
            const int count = static_cast<int>(info.choices.size());
            // With two options, index 1 gives 2 and index 5 is held to 2. The inner max keeps the
            // upper bound at 1 for an empty list, since std::clamp needs its bounds in order.
            value = kit::ChoiceValue(std::clamp(index + 1, 1, std::max(count, 1)));
            break;
        }
        case kit::ParamKind::Other:
            break;
        }
        // The slot is the parameter's own number, not its place in this loop, so a skipped entry
        // shifts nothing.
        values[static_cast<std::size_t>(info.number)] = value;
    }
    return values;
}

}  // namespace ondula_ofx
