#include <cstdio>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"

namespace minihost::cli {

namespace {

constexpr const char *kHelp =
    "Usage: ondula params [--plugin PATH] [--strings FILE] [--strings-template]\n"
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
    "  --help              this text\n"
    "\n";

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
std::size_t DisplayWidth(const std::string &text)
{
    std::size_t width = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
            ++width;
    return width;
}

}  // namespace

int RunParams(const Args &args)
{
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
        for (const std::string &entry : session->host().StringEntries())
            if (entry.find('=') != std::string::npos)
                std::printf("%s\n", entry.c_str());
        return ExitOk;
    }

    std::vector<std::vector<std::string>> rows = {
        {"#", "name", "flag", "type", "unit", "default", "valid range", "slider range",
         "choices"}};
    const std::vector<ParamRecord> &shown = session->Parameters();
    for (const ParamFlag &flag :
         ParamFlags(session->FlagParameters(), FlagNames(RenderFlagSpecs()))) {
        // The name as the strings file shows it; the flag as the effect
        // names it.
        const ParamRecord &decl = shown[static_cast<std::size_t>(flag.number - 1)];
        std::vector<std::string> row = {std::to_string(flag.number), decl.name, "--" + flag.flag,
                                        ParamTypeName(decl.type),
                                        ParamUnit(*flag.decl), ParamDefaultText(decl),
                                        "", "", ""};
        if (decl.type == ParamTypeSlider) {
            const ParamSlider &s = decl.u.slider;
            row[6] = FormatFixed(s.valid_min) + " to " + FormatFixed(s.valid_max);
            row[7] = FormatFixed(s.slider_min) + " to " + FormatFixed(s.slider_max);
        } else if (decl.type == ParamTypePopup) {
            const auto choices = PopupChoices(decl);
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
            if (i + 1 < row.size())
                line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    return ExitOk;
}

}  // namespace minihost::cli
