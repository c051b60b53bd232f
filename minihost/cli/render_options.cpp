#include "minihost/cli/render_options.h"

#include <cstring>

#include "minihost/jobs/render_settings.h"
#include "minihost/kit/param_table.h"

namespace minihost::cli {

std::vector<FlagSpec> RenderFlagSpecs()
{
    // The names are the host's, shared with every front end that offers the
    // command's line; only --help, --keep-size and --quiet take no value.
    std::vector<FlagSpec> specs;
    for (const std::string &name : RenderSettingNames())
        specs.push_back({name, name != "help" && name != "keep-size" && name != "quiet"});
    return specs;
}

// Written by hand, not derived from RenderFlagSpecs, so a new flag or a changed limit has to be
// repeated here; the 0 to 9 of --png-level, for one, is the range ParseRenderOptions checks. The
// string is a literal, not the caller's to free.
const char *RenderFlagsHelp()
{
    return "  --input FILE         the layer: a PNG, or an image or video ffmpeg reads\n"
           "                       (default: a 640 x 480 test chart)\n"
           "  --output FILE.png    where to write the frame (default: <input>-ondula.png\n"
           "                       beside the input, ondula.png for the chart)\n"
           "  --time SECONDS       the frame's time, e.g. 0.25 or 1001/24000 (default 0)\n"
           "  --frame N --fps F    the time of frame N at F frames per second; 23.976,\n"
           "                       29.97 and 59.94 are the exact 1000/1001 rates\n"
           "  --downsample N       render a proxy at 1/N size (default 1)\n"
           "  --pixel-aspect A     pixel aspect ratio, e.g. 0.9 or 10/11 (default 1)\n"
           "  --envelope S         smooth (default) or flat: how the wave fades to its radius\n"
           "  --keep-size          crop the frame back to the layer's own size\n"
           "  --threads N          worker threads (default: every hardware thread)\n"
           "  --depth 8|16         bits per channel (default: the input's)\n"
           "  --png-level N        PNG compression, 0 (none, fastest) to 9 (smallest)\n"
           "                       (default 1)\n"
           "  --quiet              no progress line (on a terminal, work over a second shows one)\n"
           "  --max-memory SIZE    what frames may take in memory at once, e.g. 4G or 800M\n"
           "                       (default: half the machine's memory); a frame that\n"
           "                       cannot fit is refused before it is decoded\n"
           "  --fail S:K[:CODE]    testing aid: the K-th call of host service S in the\n"
           "                       frame fails (with CODE, default 4); comma-separated\n";
}

bool ParseRenderOptions(const ParsedArgs &parsed, RenderOptions *options, Failure *failure)
{
    RenderOptions result;
    // A failure of the flag's value, as the parser gave it.
    const auto fail = [&](const char *flag) {
        failure->setting = flag;
        return false;
    };
    const auto refuse = [&](const char *flag, const std::string &why) {
        return SetFailure(failure, FailureKind::Usage, why, flag);
    };
    if (const ParsedFlag *f = parsed.Find("input")) {
        if (f->value.empty())
            return refuse("input", "needs a file name");
        result.input_path = f->value;
    }
    if (const ParsedFlag *f = parsed.Find("output")) {
        if (f->value.empty())
            return refuse("output", "needs a file name");
        result.output_path = f->value;
    }
    const ParsedFlag *time = parsed.Find("time");
    const ParsedFlag *frame = parsed.Find("frame");
    const ParsedFlag *fps = parsed.Find("fps");
    if (time != nullptr && (frame != nullptr || fps != nullptr))
        return SetFailure(failure, FailureKind::Usage,
                          "give either --time or --frame with --fps, not both");
    if (time != nullptr &&
        !ParseTimeSeconds(time->value, &result.time, &result.time_scale, failure))
        return fail("time");
    if (frame == nullptr && fps != nullptr)
        return SetFailure(failure, FailureKind::Usage, "--fps needs --frame");
    if (frame != nullptr) {
        int64_t n = 0;
        // The rate animate takes by default.
        Rational rate = kDefaultFps;
        if (!ParseInteger(frame->value, -(int64_t{1} << 40), int64_t{1} << 40, &n, failure))
            return fail("frame");
        if (fps != nullptr && !ParseFrameRate(fps->value, &rate, failure))
            return fail("fps");
        if (!FrameTime(n, rate, &result.time, &result.time_scale, failure))
            return fail("frame");
    }
    int64_t n = 0;
    if (const ParsedFlag *f = parsed.Find("downsample")) {
        if (!ParseInteger(f->value, 1, 64, &n, failure))
            return fail("downsample");
        result.render.downsample = static_cast<int32_t>(n);
    }
    if (const ParsedFlag *f = parsed.Find("pixel-aspect")) {
        if (!ParsePositiveRatio(f->value, &result.render.pixel_aspect, failure))
            return fail("pixel-aspect");
    }
    if (const ParsedFlag *f = parsed.Find("envelope")) {
        if (f->value == "smooth")
            result.envelope = EnvelopeShape::Smooth;
        else if (f->value == "flat")
            result.envelope = EnvelopeShape::Flat;
        else
            return refuse("envelope", "expected smooth or flat, got \"" + f->value + "\"");
    }
    result.render.keep_size = parsed.Has("keep-size");
    if (const ParsedFlag *f = parsed.Find("threads")) {
        if (!ParseInteger(f->value, 1, 1024, &n, failure))
            return fail("threads");
        result.threads = static_cast<unsigned>(n);
    }
    if (const ParsedFlag *f = parsed.Find("depth")) {
        if (f->value != "8" && f->value != "16")
            return refuse("depth", "expected 8 or 16, got \"" + f->value + "\"");
        result.render.depth = f->value == "8" ? 8 : 16;
    }
    if (const ParsedFlag *f = parsed.Find("png-level")) {
        if (!ParseInteger(f->value, 0, 9, &n, failure))
            return fail("png-level");
        result.render.png_level = static_cast<int>(n);
    }
    if (const ParsedFlag *f = parsed.Find("fail")) {
        if (!ParseFaults(f->value, &result.faults, failure))
            return fail("fail");
    }
    if (const ParsedFlag *f = parsed.Find("max-memory")) {
        if (!ParseByteSize(f->value, &result.render.max_memory, failure))
            return fail("max-memory");
    }
    *options = std::move(result);
    return true;
}

bool ParseByteSize(std::string_view text, uint64_t *bytes, Failure *failure)
{
    std::string number = Trim(text);
    uint64_t unit = 1;
    if (!number.empty() && (number.back() == 'B' || number.back() == 'b'))
        number.pop_back();
    if (!number.empty()) {
        switch (number.back()) {
        case 'K':
        case 'k':
            unit = uint64_t{1} << 10;
            break;
        case 'M':
        case 'm':
            unit = uint64_t{1} << 20;
            break;
        case 'G':
        case 'g':
            unit = uint64_t{1} << 30;
            break;
        case 'T':
        case 't':
            unit = uint64_t{1} << 40;
            break;
        default:
            break;
        }
        if (unit != 1)
            number.pop_back();
    }
    int64_t num = 0, den = 1;
    if (number.empty() || !ParseRational(number, &num, &den) || num <= 0)
        return SetFailure(failure, FailureKind::Usage,
                          "expected a size such as 4G, 800M or 1.5G, got \"" + std::string(text) +
                              "\"");
    const long double value = static_cast<long double>(num) / static_cast<long double>(den) *
                              static_cast<long double>(unit);
    if (value < static_cast<long double>(uint64_t{16} << 20) ||
        value > static_cast<long double>(uint64_t{1} << 50))
        return SetFailure(failure, FailureKind::Range,
                          std::string(text) + " is outside the range 16M to 1024T");
    *bytes = static_cast<uint64_t>(value);
    return true;
}

bool ParseFaults(std::string_view text, std::vector<FaultSpec> *faults, Failure *failure)
{
    std::vector<FaultSpec> result;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        FaultSpec fault;
        if (!ServiceFromName(name, &fault.service)) {
            std::string names;
            for (int i = 0; i < static_cast<int>(Service::Count); ++i)
                names += std::string(i > 0 ? ", " : "") + ServiceName(static_cast<Service>(i));
            return SetFailure(failure, FailureKind::Usage,
                              "unknown service \"" + std::string(name) + "\" (services: " + names +
                                  ")");
        }
        if (colon == std::string_view::npos)
            return SetFailure(failure, FailureKind::Usage,
                              "expected SERVICE:K[:CODE], got \"" + std::string(item) + "\"");
        const std::string_view rest = item.substr(colon + 1);
        const auto second = rest.find(':');
        int64_t k = 0;
        if (!ParseInteger(rest.substr(0, second), 1, int64_t{1} << 48, &k, failure))
            return Within(failure, std::string(name) + ": ");
        fault.k = static_cast<uint64_t>(k);
        if (second != std::string_view::npos) {
            int64_t code = 0;
            if (!ParseInteger(rest.substr(second + 1), INT32_MIN, INT32_MAX, &code, failure))
                return Within(failure, std::string(name) + ": ");
            fault.code = static_cast<int32_t>(code);
        }
        result.push_back(fault);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    *faults = std::move(result);
    return true;
}

// To be called before the frame's first host call, so that the k-th call is still to come. An
// empty list arms nothing.
void ArmFaults(const std::vector<FaultSpec> &faults, Host *host)
{
    for (const FaultSpec &fault : faults)
        host->FailCall(fault.service, fault.k, fault.code);
}

std::string ParamUnit(const ParamRecord &own_decl)
{
    const std::string own(own_decl.name, strnlen(own_decl.name, sizeof own_decl.name));
    std::string meaning = kit::PresentationOf(own.c_str(), own_decl.type).meaning;
    if (own_decl.type == ParamTypePoint && !meaning.empty())
        meaning += ", X,Y or X:Y";
    return meaning;
}

std::string ParamFlagsHelp(const std::vector<ParamRecord> &decls,
                           const std::vector<ParamRecord> &flag_decls)
{
    std::string text;
    for (const ParamFlag &flag : ParamFlags(flag_decls, FlagNames(RenderFlagSpecs()))) {
        const ParamRecord &decl = decls.size() == flag_decls.size()
                                      ? decls[static_cast<std::size_t>(flag.number - 1)]
                                      : *flag.decl;
        std::string line = "  --" + flag.flag;
        std::string what;
        switch (decl.type) {
        case ParamTypeSlider:
            what = "NUMBER, " + FormatFixed(decl.u.slider.valid_min) + " to " +
                   FormatFixed(decl.u.slider.valid_max);
            break;
        case ParamTypeAngle:
            what = "NUMBER";
            break;
        case ParamTypePoint:
            what = "X,Y or X:Y in layer pixels";
            break;
        case ParamTypePopup: {
            const auto choices = PopupChoices(*flag.decl);
            for (std::size_t i = 0; i < choices.size(); ++i)
                what += (i > 0 ? " | " : "") + std::to_string(i + 1) + " " + choices[i];
            break;
        }
        default:
            what = ParamTypeName(decl.type);
            break;
        }
        const std::string unit = ParamUnit(*flag.decl);
        if (!unit.empty() && decl.type != ParamTypePoint)
            what += " (" + unit + ")";
        if (line.size() < 24)
            line += std::string(24 - line.size(), ' ');
        else
            line += ' ';
        line += decl.name + std::string(": ") + what + ", default " + ParamDefaultText(decl);
        text += line + "\n";
    }
    return text;
}

bool ResolveParamTracks(const ParsedArgs &parsed, const std::vector<ParamRecord> &decls,
                        const std::vector<FlagSpec> &known, const std::optional<Rational> &fps,
                        ParamTracks *tracks, Failure *failure)
{
    const std::vector<std::string> reserved = FlagNames(known);
    const std::vector<ParamFlag> flags = ParamFlags(decls, reserved);
    // The flags up to the first that is no parameter's or has no value go to
    // the parameters; errors are reported in the order the flags were given.
    std::vector<ParamSetting> settings;
    std::string flag_error;
    for (const ParsedFlag &given : parsed.unknown) {
        const ParamFlag *flag = FindParamFlag(flags, given.name);
        if (flag == nullptr) {
            std::vector<std::string> names = reserved;
            for (const ParamFlag &f : flags)
                names.push_back(f.flag);
            flag_error = UnknownFlagMessage(given.name, names);
            break;
        }
        if (!given.has_value) {
            flag_error = "--" + flag->flag + " needs a value";
            break;
        }
        // The last of a repeated parameter flag wins, as for every flag.
        std::erase_if(settings,
                      [&](const ParamSetting &earlier) { return earlier.name == given.name; });
        settings.push_back({given.name, given.value});
    }
    ParamTracks result;
    if (!ParseParamTracks(decls, settings, fps, &result, failure, reserved))
        return false;
    if (!flag_error.empty())
        return SetFailure(failure, FailureKind::Usage, flag_error);
    *tracks = std::move(result);
    return true;
}

// In the example the wave height reaches 120 after one second, holds for another and is down to 60
// at 2.5 seconds, while the centre passes 320:240 at 1.5 seconds.
const char *KeyframeHelp()
{
    return "Keyframes: every parameter flag also takes VALUE@TIME,VALUE@TIME,... with TIME in\n"
           "seconds (1.5 or 1.5s) or frames (36f); values are interpolated linearly between\n"
           "keys and held before the first and after the last. A point's key is X:Y@TIME, a\n"
           "popup's choice holds until the next key. Example:\n"
           "  --wave-height 0@0,120@1,120@2,0@3 --center-of-ondula 200:240@0,440:240@3\n";
}

}  // namespace minihost::cli
