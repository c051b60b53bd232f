// The registration record as it lies in the built plug-in files, and its
// agreement with what the running effect reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minihost/image/test_chart.h"
#include "minihost/loader/pe_image.h"
#include "minihost/loader/plugin.h"
#include "minihost/loader/registration.h"
#include "minihost/session/session.h"
#include "plugin_files.h"

namespace {

using namespace testing_files;
using minihost::Failure;
using minihost::Registration;

// The explicit length keeps zero bytes inside the text; building from the pointer alone would stop
// at the first one.
std::string Bytes(const char *text, size_t length)
{
    return std::string(text, length);
}
// sizeof needs the literal itself, since a pointer parameter would give the pointer's size. The 1
// taken off is the literal's implicit closing zero, so a zero that belongs to the data must be
// written out: B("\0\0") is 2 bytes.
#define B(literal) Bytes(literal, sizeof(literal) - 1)

// The record byte for byte, written out by hand: four-character codes lie in
// the file last character first ("kind" as "dnik"), texts are counted or
// zero-terminated, and the fill after each property counts from the start of
// its data.
struct ExpectedProperty {
    const char *stored_key;
    // The length the file states: it includes a count byte and the zeros written in data, but not
    // the fill added after them. For the name that is 1 + 32 + 3 = 36.
    uint32_t length;
    std::string data;
};
// Order matters, as ExpectLayout walks the file by this table. The sizes add up to 10 for the
// header, 11 * 16 for the property heads and 128 for the data with its fill: 314 bytes. Changing a
// length can move that total too.
const std::vector<ExpectedProperty> kExpected = {
    {"dnik", 4, B("TKFe")},
    {"eman", 36, B("\x20$$$/KV/Effect/Name/Ondula=Ondula\0\0\0")},
    {"gtac", 40, B("\x26$$$/KV/Effect/Category/Distort=Distort\0")},
    {"4668", 12, B("EffectMain\0\0")},
    {"RVPe", 4, B("\x02\0\0\0")},
    {"RVSe", 4, B("\x0d\0\0\0")},
    {"REVe", 4, B("\x01\x06\x12\0")},
    {"FNIe", 2, B("\0\0")},
    {"OLGe", 4, B("\x44\x02\x00\x02")},
    {"ANMe", 12, B("\x0bQVNT Ondula")},
    {"LFvk", 4, B("\0\0\0\0")},
};

uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    // Bytes are widened before the shift; as plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

std::string Text(const std::vector<uint8_t> &b, size_t at, size_t length)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// Returns void because the ASSERT macros need it. A fatal failure leaves only this function, and
// the calling test goes on.
void ExpectLayout(const std::vector<uint8_t> &b)
{
    ASSERT_EQ(b.size(), 314u);
    EXPECT_EQ(Text(b, 0, 10), B("\x01\0"
                                "\0\0\0\0"
                                "\x0b\0\0\0"));
    // The offset advances by the expected lengths, not by those read, so one wrong length in the
    // file does not shift the later checks.
    size_t at = 10;
    for (const ExpectedProperty &p : kExpected) {
        SCOPED_TRACE(std::string("property stored as ") + p.stored_key + " at byte " +
                     std::to_string(at));
        ASSERT_LE(at + 16 + p.length, b.size());
        EXPECT_EQ(at % 4, 2u);  // every property starts 2 past a multiple of 4
        EXPECT_EQ(Text(b, at, 4), "KX7Q");
        EXPECT_EQ(Text(b, at + 4, 4), p.stored_key);
        EXPECT_EQ(Le32(b, at + 8), 0u);
        EXPECT_EQ(Le32(b, at + 12), p.length);
        EXPECT_EQ(Text(b, at + 16, p.length), p.data);
        const size_t next = at + 16 + ((p.length + 3) & ~size_t{3});
        for (size_t fill = at + 16 + p.length; fill < next; ++fill)
            EXPECT_EQ(b[fill], 0) << fill;
        // The 2-byte property shows where the fill counts from. Its data starts at byte 242 and
        // ends at 244, already a multiple of 4 in the record, yet 2 fill bytes follow because the
        // length itself is rounded up.
        if (std::string(p.stored_key) == "FNIe") {
            EXPECT_EQ(next, at + 16 + 4);
        }
        at = next;
    }
    EXPECT_EQ(at, 314u);
}

Registration Read(const std::string &path)
{
    Registration r;
    Failure failure;
    EXPECT_TRUE(minihost::ReadRegistration(path, &r, &failure)) << failure.message;
    return r;
}

TEST(Registration, PluginCarriesTheRecordByteForByte)
{
    ExpectLayout(Read(PluginPath()).bytes);
}

TEST(Registration, DllResourceIsVregNamedType16000Language1033CodePage1252)
{
    const std::string dll = WindowsDllPath();
    if (dll.empty())
        GTEST_SKIP() << "no Windows build beside this one";
    const std::vector<uint8_t> file = ReadAll(dll);
    Failure failure;
    const auto image = minihost::PeImage::Parse(file, &failure);
    ASSERT_TRUE(image) << failure.message;
    std::vector<minihost::PeResource> all;
    ASSERT_TRUE(image->Resources(&all, &failure)) << failure.message;
    int found = 0;
    for (const auto &r : all) {
        // Resources with a numeric type are passed over. The count then covers named types alone,
        // so a second one fails the test even if its bytes are right.
        if (!r.type.is_name)
            continue;
        ++found;
        EXPECT_EQ(r.type.ToString(), "\"VREG\"");
        EXPECT_FALSE(r.name.is_name);
        EXPECT_EQ(r.name.id, 16000);
        EXPECT_EQ(r.language, 1033);
        EXPECT_EQ(r.code_page, 1252u);
        ExpectLayout(std::vector<uint8_t>(r.data.begin(), r.data.end()));
    }
    EXPECT_EQ(found, 1) << "exactly one resource of a named type";
#ifndef _WIN32
    // Both builds take their bytes from one source.
    EXPECT_EQ(Read(dll).bytes, Read(PluginPath()).bytes);
#endif
}

#ifdef _WIN32
TEST(Registration, SystemResourceCallsFindTheSameBytes)
{
    Registration through_system;
    Failure failure;
    ASSERT_TRUE(minihost::ReadRegistrationThroughSystem(PluginPath(), &through_system, &failure))
        << failure.message;
    EXPECT_EQ(through_system.bytes, Read(PluginPath()).bytes);
}
#endif

TEST(Registration, DecodesToTheEffectsIdentity)
{
    const Registration r = Read(PluginPath());
    EXPECT_EQ(r.properties.size(), 11u);
    EXPECT_EQ(r.end, 314u);
    EXPECT_EQ(minihost::FourCCText(r.kind), "eFKT");
    EXPECT_EQ(r.name, "$$$/KV/Effect/Name/Ondula=Ondula");
    EXPECT_EQ(r.category, "$$$/KV/Effect/Category/Distort=Distort");
    EXPECT_EQ(r.entry_point, "EffectMain");
    EXPECT_EQ(r.identifying_name, "QVNT Ondula");
    EXPECT_EQ(r.pvr, 2u);
    EXPECT_EQ(r.svr, 13u);
    EXPECT_EQ(r.info, 0);
    EXPECT_EQ(r.kv_flags, 0u);
    Failure failure;
    EXPECT_TRUE(minihost::CheckRegistration(r, &failure)) << failure.message;
}

// Loads the library as a host does and runs the whole call sequence: global
// setup, parameters, frame setup and render at both depths, global release.
TEST(Registration, AgreesWithWhatTheRunningEffectReports)
{
    minihost::SessionOptions options;
    options.plugin_path = PluginPath();
    minihost::Failure failure;
    auto session = minihost::Session::Open(options, &failure);
    ASSERT_TRUE(session) << failure.message;
    const Registration &r = session->plugin()->registration();
    EXPECT_TRUE(r.has_version && r.has_flags);
    // The running effect is compared with the record first, then the record with fixed numbers:
    // stored bytes 01 06 12 00 read low byte first give 0x120601, and 44 02 00 02 give 0x2000244.
    EXPECT_EQ(session->version(), r.version);
    EXPECT_EQ(session->capability_flags(), r.flags);
    EXPECT_EQ(r.version, 0x120601u);
    EXPECT_EQ(r.flags, 0x2000244u);
    EXPECT_EQ(session->Parameters().size(), 7u);

    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const minihost::Image chart = minihost::TestChart(96, 64, depth);
        minihost::FrameRequest request;
        request.input = &chart;
        // Values are indexed by parameter number, counted from 1, so 7 parameters need 8 slots.
        request.values.resize(8);
        minihost::ParamValue radius, height;
        // Fixed point with 16 fraction bits: 40 is stored as 2621440.
        radius.value = 40 << 16;
        height.value = 60 << 16;
        request.values[1] = radius;
        request.values[6] = height;
        minihost::FrameResult frame;
        ASSERT_TRUE(session->RenderFrame(request, &frame, &failure)) << failure.message;
        EXPECT_EQ(frame.image.depth(), depth);
        EXPECT_GT(frame.frame_width, 96);  // the wave reaches past the layer
        // Checked after each depth on the one session, so a handle left locked shows up at the
        // depth that left it.
        EXPECT_EQ(session->host().LockedHandles(), 0u);
    }
}

TEST(Registration, InfoCommandPrintsTheDecodedRecord)
{
    std::vector<std::string> files = {PluginPath()};
    if (!WindowsDllPath().empty() && WindowsDllPath() != PluginPath())
        files.push_back(WindowsDllPath());
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const RunResult run = RunProgram(CliPath(), {"info", file});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // The closing newline in these texts makes the match reach the line's end, so extra words
        // after a value fail.
        for (const char *line : {
                 "Kind           eFKT (effect)\n",
                 "Name           Ondula  ($$$/KV/Effect/Name/Ondula=Ondula)\n",
                 "Category       Distort  ($$$/KV/Effect/Category/Distort=Distort)\n",
                 "Entry point    EffectMain (x86-64, exported)\n",
                 "Versions       ePVR 2, eSVR 13\n",
                 "Version word   0x120601\n",
                 "Flags          0x02000244 = OutFlagTimeVarying | OutFlagUsesOutputExtent | "
                 "OutFlagExpandsOutput | OutFlagDeepColor\n",
             })
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
        // The length test comes first because size() - 4 would wrap for a shorter name and substr
        // would throw.
        const bool pe = file.size() > 4 && file.substr(file.size() - 4) == ".dll";
        EXPECT_NE(run.out.find(pe ? "code page 1252" : "ELF section .ondula_vreg"),
                  std::string::npos);
    }
}

}  // namespace
