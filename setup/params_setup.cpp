#include "setup/params_setup.h"

#include <cstring>

#include "setup/param_table.h"
#include "setup/string_table.h"

namespace ondula {

int32_t ParamsSetup(CallContext *context, CallResult *result)
{
    // Cleared once: each declaration writes its own fields over what the
    // previous one left, and the host copies the record at every call.
    ParamRecord record;
    std::memset(&record, 0, sizeof record);
    for (std::size_t row = 0; row < OndulaParamCount; ++row) {
        const ParamDeclaration &decl = OndulaParams[row];
        record.type = decl.type;
        // Bounded by the field: a longer localized name is cut, not spilled.
        context->services->copy_text(record.name, ParamNameSize,
                                     GetString(context, NameString(row)));
        record.flags = decl.flags;
        switch (decl.type) {
        case ParamTypeSlider: {
            ParamSlider &slider = record.u.slider;
            slider.value = decl.value;
            slider.texts[0][0] = '\0';
            slider.texts[1][0] = '\0';
            slider.valid_min = decl.valid_min;
            slider.valid_max = decl.valid_max;
            slider.slider_min = decl.slider_min;
            slider.slider_max = decl.slider_max;
            slider.dflt = decl.value;
            slider.display[0] = decl.display[0];
            slider.display[1] = decl.display[1];
            break;
        }
        case ParamTypePoint:
            record.u.point.x_value = decl.value;
            record.u.point.y_value = decl.y_value;
            record.u.point.flag = decl.point_flag;
            record.u.point.x_default = decl.value;
            record.u.point.y_default = decl.y_value;
            break;
        case ParamTypePopup:
            record.u.popup.value = decl.value;
            record.u.popup.count = decl.choice_count;
            record.u.popup.dflt = static_cast<int16_t>(decl.value);
            // The host's own text, handed over as it is: "Asymmetric|Symmetric".
            record.u.popup.choices = GetString(context, ChoicesString(row));
            break;
        case ParamTypeAngle:
            record.u.angle.value = decl.value;
            record.u.angle.dflt = decl.value;
            break;
        default:
            break;
        }
        const int32_t err = context->add_param(context->effect_handle, -1, &record);
        if (err != ErrNone)
            return err;
    }
    result->param_count = ParamCount;
    return ErrNone;
}

}  // namespace ondula
