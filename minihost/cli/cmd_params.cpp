/*
 * Lists the effect's parameters as a text table, or turns parameter flags into the numbers a
 * frei0r host takes. RunParams picks one of the two paths before any parsing, and each path opens
 * its own session. The table is built as rows of strings first and printed last, since a column's
 * width is known only when every row exists. The frei0r path goes from flags to tracks, to values
 * at time 0, to controls between 0 and 1, and prints each control in a list and in three host
 * command lines.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/kit/param_table.h"
#include "minihost/session/session.h"

namespace minihost::cli {

namespace {

namespace kit = minihost::kit;

constexpr const char *kHelp =
    "Usage: ondula params [--plugin PATH] [--strings FILE] [--strings-template]\n"
    "       ondula params --frei0r [--width W --height H] [PARAMETER FLAGS]\n"
    "\n"
    "Lists the parameters the effect declares: number, name, the flag that sets it\n"
    "(ondula render), type, unit, default, valid range, slider range and choices.\n"
    "A point's default is a percentage of the layer; its flag takes X,Y (or X:Y)\n"
    "in pixels. A strings file renames what is shown, never the flags.\n"
    "\n"
    "  --plugin PATH       the plug-in library to load\n"
    "  --strings FILE      localization: key=text lines that replace the effect's texts\n"
    "  --strings-template  print every key a strings file may hold, with the effect's\n"
    "                      own text: a strings file to edit\n"
    "  --frei0r            the frei0r filter's numbers (0 to 1) for the parameter\n"
    "                      flags given (the others at their defaults), each with the\n"
    "                      fewest digits that give the flag's value exactly, and the\n"
    "                      lines for ffmpeg, melt and gst-launch\n"
    "  --width W, --height H  the frame's size in pixels, for the centre (default\n"
    "                      640 x 480)\n"
    "  --help              this text\n"
    "\n";

// The fewest significant digits of `control`'s value that the filter maps
// onto the same value of the effect's: what a host must be given (six, as
// MLT writes numbers, are not always enough).
std::string ShortestControl(const kit::NormalizedControl &control, double x, int32_t width,
                            int32_t height)
{
    // Writes x with 1, 2, up to 17 digits, reads each text back and maps it through the control
    // until the effect gets the same value as from x itself. For x = 0.125 the tries are "0.1",
    // "0.12" and "0.125"; the third reads back exactly, and an earlier one wins if the control
    // maps it onto the same value. Width and height must be those the host will use, as the
    // mapping takes them into account.
    ParamValue wanted{};
    control.Apply(x, width, height, &wanted);
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        ParamValue got{};
        control.Apply(std::strtod(text, nullptr), width, height, &got);
        // The comparison is exact and covers four fields, so it holds whatever kind of value the
        // control sets. Both values start zeroed, so a field Apply leaves alone compares equal.
        if (got.value == wanted.value && got.x == wanted.x && got.y == wanted.y &&
            got.choice == wanted.choice)
            return text;
    }
    // Seventeen digits bring a finite double back unchanged, so this line is for a value that does
    // not compare equal to itself, such as NaN.
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// GStreamer's property name of a frei0r parameter: lower case, words
// joined by "-".
std::string PropertyName(const std::string &name)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be. "Wave Width" becomes "wave-width".
    std::string out;
    for (char c : name)
        out += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int RunFrei0rParams(const Args &args)
{
    std::vector<FlagSpec> specs = CommonFlagSpecs();
    specs.push_back({"frei0r", false});
    specs.push_back({"width", true});
    specs.push_back({"height", true});
    ParsedArgs parsed;
    Failure failure;
    if (!ParseArgs(args, specs, &parsed, &failure))
        return Fail("params", failure);
    if (parsed.Has("help")) {
        std::fputs(kHelp, stdout);
        return ExitOk;
    }
    if (!parsed.positional.empty())
        return Fail("params", ExitUsage,
                    "unexpected argument \"" + parsed.positional.front() + "\"");
    // The defaults stay unless a flag is given, as ParseInteger writes through the pointer paired
    // with the flag's name. The limits 1 to 30000 also make the narrowing to 32 bits further down
    // lossless.
    int64_t width = 640, height = 480;
    for (const auto &[flag, size] : {std::pair{"width", &width}, std::pair{"height", &height}})
        if (const ParsedFlag *given = parsed.Find(flag);
            given != nullptr && !ParseInteger(given->value, 1, 30000, size, &failure))
            return Fail("params", flag, failure);
    auto session = OpenSession(parsed, SessionOptions{}, &failure);
    if (session == nullptr)
        return Fail("params", failure);
    ParamTracks tracks;
    // No frame rate is passed, since a rate serves keys given in frames and keyed values are
    // refused just below.
    if (!ResolveParamTracks(parsed, session->FlagParameters(), specs, std::nullopt, &tracks,
                            &failure))
        return Fail("params", failure);
    if (tracks.Animated())
        return Fail("params", ExitUsage,
                    "--frei0r takes one value a parameter, not keys: a host keys the numbers "
                    "itself (give each key's value on its own)");
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    // Without keys a value is the same at any time, so time 0 will do. An entry is empty where the
    // flag was not given.
    const std::vector<std::optional<ParamValue>> values =
        tracks.At(session->FlagParameters(), Rational{0, 1});
    const std::vector<kit::NormalizedControl> controls =
        kit::NormalizedControls(kit::ParamTable(*session));
    std::printf("The frei0r filter's numbers for a frame of %d x %d pixels:\n", w, h);
    std::string ffmpeg, melt, gst;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const kit::NormalizedControl &control = controls[i];
        // The loop index i is the control's place in the filter's own list, while number is the
        // index into values. The two need not agree, so they must not be swapped.
        const std::size_t number = static_cast<std::size_t>(control.number);
        // A parameter not given is at its declared default.
        const bool given = number < values.size() && values[number].has_value();
        const double x = given ? control.Of(*values[number], w, h) : control.dflt;
        std::string shown = ShortestControl(control, x, w, h);
        std::printf("%2zu  %-20s %s\n", i, control.name.c_str(), shown.c_str());
        // A switch counts as on from 0.5 upwards. The list above still shows its number, but each
        // command line spells it in its host's way: y, 1 or true.
        const bool set = x >= 0.5;
        // The ffmpeg line gives values by position, melt by index and gst by name, so the order of
        // controls matters for the first two. A control at 0.25 followed by a switch that is on
        // gives "0.25|y" for ffmpeg and " 0=0.25 1=1" for melt.
        ffmpeg += (i > 0 ? "|" : "") + (control.is_switch ? std::string(set ? "y" : "n") : shown);
        melt += " " + std::to_string(i) + "=" +
                (control.is_switch ? std::string(set ? "1" : "0") : shown);
        gst += " " + PropertyName(control.name) + "=" +
               (control.is_switch ? std::string(set ? "true" : "false") : shown);
    }
    std::printf("ffmpeg: -vf \"frei0r=ondula:%s\"\n", ffmpeg.c_str());
    // There is no space before %s here or in the gst line, because each entry of those texts
    // starts with its own.
    std::printf("melt:   -filter frei0r.ondula%s\n", melt.c_str());
    std::printf("gst:    frei0r-filter-ondula%s\n", gst.c_str());
    return ExitOk;
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
std::size_t DisplayWidth(const std::string &text)
{
    // Counts the bytes that do not have the form 10xxxxxx. "é" is C3 A9 in UTF-8: C3 is counted
    // and A9 is not, so the width is 1.
    std::size_t width = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
            ++width;
    return width;
}

}  // namespace

int RunParams(const Args &args)
{
    // Looked for before parsing, because the frei0r form accepts size and parameter flags that the
    // listing's own set lacks.
    for (const std::string &arg : args)
        if (arg == "--frei0r")
            return RunFrei0rParams(args);
    ParsedArgs parsed;
    std::vector<FlagSpec> specs = CommonFlagSpecs();
    specs.push_back({"strings-template", false});
    if (auto done = ParseCommand("params", args, specs, kHelp, 0, "", &parsed))
        return *done;

    Failure failure;
    auto session = OpenSession(parsed, SessionOptions{}, &failure);
    if (session == nullptr)
        return Fail("params", failure);
    if (parsed.Has("strings-template")) {
        std::printf("# Texts of the effect, one key=text a line; a copy with texts changed\n"
                    "# is a strings file (--strings FILE). Lines starting with # are skipped.\n");
        // Entries without "=" are left out, as they would not be key=text lines in a strings file.
        for (const std::string &entry : session->host().StringEntries())
            if (entry.find('=') != std::string::npos)
                std::printf("%s\n", entry.c_str());
        return ExitOk;
    }

    // The headings are an ordinary first row, so they take part in the width calculation and no
    // column gets narrower than its title.
    std::vector<std::vector<std::string>> rows = {
        {"#", "name", "flag", "type", "unit", "default", "valid range", "slider range", "choices"}};
    const std::vector<ParamRecord> &shown = session->Parameters();
    // ParamFlags is given the names of render's own flags, because the flags listed here are meant
    // for that command. Numbers count from 1, so flag number 1 reads shown[0]; this relies on both
    // parameter lists having the same order.
    for (const ParamFlag &flag :
         ParamFlags(session->FlagParameters(), FlagNames(RenderFlagSpecs()))) {
        // The name as the strings file shows it; the flag as the effect
        // names it.
        const ParamRecord &decl = shown[static_cast<std::size_t>(flag.number - 1)];
        // The last three cells start empty and are filled below for the types they suit. Every row
        // must have as many cells as the headings, since widths is sized from that row.
        std::vector<std::string> row = {std::to_string(flag.number),
                                        decl.name,
                                        "--" + flag.flag,
                                        ParamTypeName(decl.type),
                                        ParamUnit(*flag.decl),
                                        ParamDefaultText(decl),
                                        "",
                                        "",
                                        ""};
        if (decl.type == ParamTypeSlider) {
            const ParamSlider &s = decl.u.slider;
            row[6] = FormatFixed(s.valid_min) + " to " + FormatFixed(s.valid_max);
            row[7] = FormatFixed(s.slider_min) + " to " + FormatFixed(s.slider_max);
        } else if (decl.type == ParamTypePopup) {
            const auto choices = PopupChoices(decl);
            // Choices are numbered from 1: two choices A and B give "1 A, 2 B".
            for (std::size_t i = 0; i < choices.size(); ++i)
                row[8] += (i > 0 ? ", " : "") + std::to_string(i + 1) + " " + choices[i];
        }
        rows.push_back(row);
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Padding is worked out by hand because printf's field width counts bytes, not
            // characters. A cell of 4 characters in a column of 12 gets 12 - 4 + 2 = 10 spaces, so
            // columns stay at least two apart.
            if (i + 1 < row.size())
                line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        // Empty cells at the end of a row leave only padding behind, which is cut off here.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    return ExitOk;
}

}  // namespace minihost::cli
