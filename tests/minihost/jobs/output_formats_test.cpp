// The one table of output formats: what the names choose, and the README's
// table agreeing with it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "minihost/jobs/output_formats.h"

namespace minihost {
namespace {

TEST(OutputFormats, TheNameChoosesTheFormatInAnyCase)
{
    struct Row {
        const char *path;
        ClipFormat clip;
        // Tells the two meanings of ClipFormat::None apart: "a.png" has a table row but is no
        // clip, while "a.mp4.txt", "-" and "mp4" have no row at all.
        bool known;
    } rows[] = {
        {"a.png", ClipFormat::None, true},        {"out/F_%04d.PNG", ClipFormat::None, true},
        {"a.MP4", ClipFormat::Mp4, true},         {"a.webm", ClipFormat::Webm, true},
        {"dir.mov/a.Mov", ClipFormat::Mov, true}, {"a.mkv", ClipFormat::Mkv, true},
        {"a.gif", ClipFormat::Gif, true},         {"a.mp4.txt", ClipFormat::None, false},
        {"-", ClipFormat::None, false},           {"mp4", ClipFormat::None, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ClipFormatFor(row.path), row.clip);
        EXPECT_EQ(OutputFormatFor(row.path) != nullptr, row.known);
        EXPECT_EQ(IsClipOutput(row.path), row.clip != ClipFormat::None);
    }
    // The list is compared as one string, so adding, removing or reordering a clip format means
    // changing this line too.
    EXPECT_EQ(ClipExtensions(), ".mp4, .webm, .mov, .mkv, .gif");
    // Addresses are compared, not contents: FormatOf must return the table's own row, and two rows
    // sharing one clip value would fail here.
    for (const OutputFormat &f : OutputFormats())
        EXPECT_EQ(&FormatOf(f.clip), &f) << f.extension;
}

TEST(OutputFormats, TheReadmeShowsTheTable)
{
    std::ifstream file(ONDULA_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file) << "README.md not found";
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    // The marker's newline is part of the match, so the text cut out below begins at the table's
    // first line.
    const std::string start =
        "<!-- output formats: made by OutputFormatsMarkdown(); a test checks they agree -->\n";
    const auto at = readme.find(start);
    ASSERT_NE(at, std::string::npos);
    const auto end = readme.find("<!-- end of output formats -->", at);
    ASSERT_NE(end, std::string::npos);
    // With at 100, a marker of 80 characters and end 400, this takes 220 characters from 180,
    // including the newline before the end marker.
    EXPECT_EQ(readme.substr(at + start.size(), end - at - start.size()), OutputFormatsMarkdown())
        << "paste this table into README.md:\n"
        << OutputFormatsMarkdown();
}

}  // namespace
}  // namespace minihost
