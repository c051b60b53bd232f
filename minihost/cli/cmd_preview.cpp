/*
 * Finds the installed preview page, puts an image into a copy of it when one is given, prints the
 * path and may open it. With an image, the file is checked, read whole, encoded as Base64 and
 * written in place of a marker in the page's HTML; without one, the installed page is used as it
 * is. RunPreview runs these steps in order, and a failure up to the writing of the copy ends the
 * command. Opening comes last and cannot change the exit code.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/loader/plugin.h"
#include "minihost/platform/files.h"
#include "minihost/platform/json_text.h"
#include "minihost/platform/process.h"

namespace minihost::cli {

namespace {

constexpr const char *kHelp =
    "Usage: ondula preview [--input FILE.png] [--output FILE.html] [--no-open]\n"
    "\n"
    "The preview page: the effect itself running in a web browser, with a control\n"
    "for each of its parameters, the centre set by clicking or dragging on the\n"
    "image, the wave playing in real time, and the ondula render command that\n"
    "renders the frame on show. The page is one file that needs no server.\n"
    "Without --input it is the installed page, on the test chart; with --input a\n"
    "copy of it is written with the image inside (to --output, or to a new folder\n"
    "in the temporary folder). Prints the page's path and, when there is a display,\n"
    "opens it with xdg-open.\n"
    "\n"
    "  --input FILE.png     the image the page opens with\n"
    "  --output FILE.html   where to write the page with the image\n"
    "  --no-open            print the path only\n"
    "  --help               this text\n"
    "\n";

// Names both the installed page and the copy made in a temporary folder.
constexpr const char *kPageName = "ondula-preview.html";
// The installed page must contain this exact text, or an image cannot be put in.
constexpr const char *kImageMarker = "<!-- ondula:embedded-image -->";

// The installed page: in preview/ beside the program (the build tree, the
// Windows folder), else in the installed folder relative to the program.
std::string FindPage(std::string *looked)
{
    // Returns the first candidate that is a regular file, or an empty string. Each path that fails
    // is added to *looked, separated by commas, for the caller's error message.
    const std::string folder = ExecutableDirectory();  // UTF-8
    if (folder.empty())
        return {};
    // Going through char8_t makes the path class read the bytes as UTF-8 rather than in the
    // system's narrow encoding, which matters on Windows.
    const std::filesystem::path base(std::u8string(folder.begin(), folder.end()));
    for (const std::filesystem::path &candidate :
         {base / "preview" / kPageName, base / ONDULA_PREVIEWDIR_FROM_BINDIR / kPageName}) {
        // With an error code, a candidate that cannot be examined counts as not found instead of
        // throwing.
        std::error_code ec;
        // Takes "." and ".." out of the text that is shown and returned; the file test below uses
        // the candidate as built.
        const std::u8string normal = candidate.lexically_normal().u8string();
        const std::string text(normal.begin(), normal.end());
        if (std::filesystem::is_regular_file(candidate, ec))
            return text;
        *looked += (looked->empty() ? "" : ", ") + text;
    }
    return {};
}

bool ReadWhole(const std::string &path, std::string *bytes)
{
    // Binary mode keeps each byte as it is; text mode on Windows would alter line ends and spoil a
    // PNG.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    // An empty file sets the fail bit on text, which is not looked at, so it counts as read and
    // gives an empty string.
    text << in.rdbuf();
    *bytes = text.str();
    return !in.bad();
}

std::string Base64(const std::string &bytes)
{
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of 3 bytes becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Packs up to three bytes into 24 bits, with zeros for those missing at the end. The cast
        // keeps a byte from 0x80 up from being sign-extended over the bits already packed.
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // A group of n bytes fills n + 1 digits, and "=" makes up the rest. "Hi" has n = 2 and
        // packs to 0x486900, whose digits 18, 6 and 36 give "SGk", then "=".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63u] : '=';
    }
    return out;
}

// A new folder of our own in the temporary folder: made exclusively, so
// nothing already there is followed.
bool NewTemporaryFolder(std::filesystem::path *folder, Failure *failure)
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return SetFailure(failure, FailureKind::Output, "no temporary folder: " + ec.message());
    std::random_device device;
    // create_directory returns false without an error when the directory already exists, and then
    // another random name is tried, up to 16 times. A real error ends the loop at once, as a new
    // name would hardly help.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        // The name takes 15 characters, 8 hex digits and the closing zero, 24 bytes of the 40.
        std::snprintf(name, sizeof name, "ondula-preview-%08x", static_cast<unsigned>(device()));
        const std::filesystem::path candidate = base / name;
        if (std::filesystem::create_directory(candidate, ec)) {
            *folder = candidate;
            return true;
        }
        if (ec)
            return SetFailure(failure, FailureKind::Output,
                              candidate.string() + ": cannot create: " + ec.message());
    }
    return SetFailure(failure, FailureKind::Output, "cannot create a folder in " + base.string());
}

// Opens the page in the desktop's browser, without a shell between.
void Open(const std::string &path)
{
#ifndef _WIN32
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display. Returning silently is enough, since
    // the caller has printed the path already.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return;
    const std::string program = FindProgram("xdg-open");
    Failure failure;
    // Program and path are separate arguments, so spaces or quotes in the path need no escaping. A
    // program not found and one that does not start both leave opener null.
    std::unique_ptr<Process> opener =
        program.empty() ? nullptr : Process::Start({program, path}, ProcessOptions{}, &failure);
    if (opener == nullptr) {
        std::fprintf(stderr, "ondula preview: xdg-open is not installed; open the page yourself\n");
        return;
    }
    // Waits for xdg-open to end; a failure there gives a message and nothing more.
    if (opener->Wait() != 0)
        std::fprintf(stderr, "ondula preview: xdg-open could not open the page\n");
#else
    (void)path;  // the path is printed; Explorer opens it with a double click
#endif
}

}  // namespace

int RunPreview(const Args &args)
{
    const std::vector<FlagSpec> specs = {
        {"input", true}, {"output", true}, {"no-open", false}, {"help", false}};
    ParsedArgs parsed;
    if (auto done = ParseCommand("preview", args, specs, kHelp, 0,
                                 " (the image is given with --input)", &parsed))
        return *done;
    const ParsedFlag *input = parsed.Find("input");
    const ParsedFlag *output = parsed.Find("output");
    for (const ParsedFlag *flag : {input, output})
        if (flag != nullptr && flag->value.empty())
            return Fail("preview", ExitUsage, "--" + flag->name + " needs a file name");
    if (output != nullptr && input == nullptr)
        return Fail("preview", ExitUsage,
                    "--output needs --input: without an image the installed page opens");

    if (input != nullptr) {
        // The image is read as ondula render reads it, so the page gets only
        // what it can open.
        Image image;
        Failure failure;
        // Only success counts here: the decoded image is dropped at the end of the block, and the
        // page later gets the file's own bytes.
        if (!LoadInput(input->value, 0, &image, &failure))
            return Fail("preview", failure);
    }
    std::string looked;
    const std::string page = FindPage(&looked);
    if (page.empty())
        return Fail("preview", ExitInput,
                    "the preview page is not installed (looked for " +
                        (looked.empty() ? std::string("it beside this program") : looked) + ")");
    // Holds the path to print and open: the installed page, unless a copy is written below.
    std::string shown = page;
    if (input != nullptr) {
        std::string png, html;
        if (!ReadWhole(input->value, &png))
            return Fail("preview", ExitInput, input->value + ": cannot read");
        if (!ReadWhole(page, &html))
            return Fail("preview", ExitInput, page + ": cannot read");
        const std::size_t at = html.find(kImageMarker);
        if (at == std::string::npos)
            return Fail("preview", ExitInput,
                        page + ": not the preview page (no place for an image)");
        // Only the file's name goes into the page, without its folder.
        const std::string name = std::filesystem::path(input->value).filename().string();
        // JsonText supplies the quotes around the name. The PNG's quotes are written by hand,
        // since no Base64 character needs escaping in JSON.
        html.replace(at, std::char_traits<char>::length(kImageMarker),
                     "<script type=\"application/json\" id=\"ondula-embedded-image\">{\"name\":" +
                         JsonText(name) + ",\"png\":\"" + Base64(png) + "\"}</script>");
        Failure failure;
        if (output != nullptr) {
            shown = output->value;
        } else {
            std::filesystem::path folder;
            if (!NewTemporaryFolder(&folder, &failure))
                return Fail("preview", failure);
            shown = (folder / kPageName).string();
        }
        const bool written = WriteFileAtomically(
            shown,
            [&html](std::FILE *file, Failure *why) {
                // A short write makes the callback return SetFailure's false, so the caller sees
                // the write as failed.
                return std::fwrite(html.data(), 1, html.size(), file) == html.size() ||
                       SetFailure(why, FailureKind::Output, "write error");
            },
            &failure);
        if (!written)
            return Fail("preview", failure);
    }
    std::printf("%s\n", shown.c_str());
    // Flushed before Open, which may wait, so the path is out first even when standard output is a
    // pipe with a buffer.
    std::fflush(stdout);
    if (!parsed.Has("no-open"))
        Open(shown);
    return ExitOk;
}

}  // namespace minihost::cli
