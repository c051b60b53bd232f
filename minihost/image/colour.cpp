/*
 * Translates colour code points to and from ffmpeg's names, words them for people, and packs them
 * into PNG chunk data. Each name table is scanned from its start and serves both directions, so
 * the order of its rows decides which name a code gets. PngChunksFor uses the same lookups to test
 * whether a code is known, and takes chromaticities from a table of their own. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "minihost/image/colour.h"

#include <array>
#include <cstdint>

namespace minihost {

namespace {

struct Named {
    int code;
    const char *name;
};

// ffmpeg's names, which its options take as well; the first of a code is
// the one written.
constexpr Named kPrimaries[] = {{1, "bt709"},     {4, "bt470m"},    {5, "bt470bg"},
                                {6, "smpte170m"}, {7, "smpte240m"}, {8, "film"},
                                {9, "bt2020"},    {10, "smpte428"}, {11, "smpte431"},
                                {12, "smpte432"}, {22, "ebu3213"},  {22, "jedec-p22"}};
// Codes 4 and 5 have two rows each: TransferName(4) stops at "gamma22", while TransferCode takes
// both "gamma22" and "bt470m" to 4. Moving the last two rows up would change the names given out.
constexpr Named kTransfers[] = {{1, "bt709"},
                                {4, "gamma22"},
                                {5, "gamma28"},
                                {6, "smpte170m"},
                                {7, "smpte240m"},
                                {8, "linear"},
                                {9, "log100"},
                                {10, "log316"},
                                {11, "iec61966-2-4"},
                                {12, "bt1361e"},
                                {13, "iec61966-2-1"},
                                {14, "bt2020-10"},
                                {15, "bt2020-12"},
                                {16, "smpte2084"},
                                {17, "smpte428"},
                                {18, "arib-std-b67"},
                                // ffprobe's names for the two plain powers.
                                {4, "bt470m"},
                                {5, "bt470bg"}};
constexpr Named kMatrices[] = {{0, "gbr"},
                               {0, "rgb"},
                               {1, "bt709"},
                               {4, "fcc"},
                               {5, "bt470bg"},
                               {6, "smpte170m"},
                               {7, "smpte240m"},
                               {8, "ycgco"},
                               {9, "bt2020nc"},
                               {10, "bt2020c"},
                               {11, "smpte2085"},
                               {12, "chroma-derived-nc"},
                               {13, "chroma-derived-c"},
                               {14, "ictcp"}};

template <std::size_t N>
std::string NameOf(const Named (&table)[N], int code)
{
    for (const Named &n : table)
        if (n.code == code)
            return n.name;
    // PngChunksFor reads an empty name as "code not known" and then writes no cICP.
    return {};
}

template <std::size_t N>
int CodeOf(const Named (&table)[N], const std::string &name)
{
    for (const Named &n : table)
        if (name == n.name)
            return n.code;
    // Zero cannot mean "not found", since it is the code of "gbr" and "rgb" among the matrices.
    return -1;
}

// Chromaticities of white, red, green and blue, x and y times 100000, in
// cHRM's order.
struct Chromaticities {
    int primaries;
    std::array<uint32_t, 8> xy;
};
// Rows are found by code, not by position. Primaries 10 have a name but no row here, so they get
// cICP without cHRM.
constexpr Chromaticities kChromaticities[] = {
    {1, {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}},
    {4, {31006, 31616, 67000, 33000, 21000, 71000, 14000, 8000}},
    {5, {31270, 32900, 64000, 33000, 29000, 60000, 15000, 6000}},
    {6, {31270, 32900, 63000, 34000, 31000, 59500, 15500, 7000}},
    {7, {31270, 32900, 63000, 34000, 31000, 59500, 15500, 7000}},
    {8, {31006, 31616, 68100, 31900, 24300, 69200, 14500, 4900}},
    {9, {31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600}},
    {11, {31400, 35100, 68000, 32000, 26500, 69000, 15000, 6000}},
    {12, {31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000}},
    {22, {31270, 32900, 63000, 34000, 29500, 60500, 15500, 7700}},
};

// PNG stores integers with the high byte first; shifting gives that order on any host. 35714
// (0x8B82) becomes 00 00 8B 82.
void PutBe32(uint8_t *at, uint32_t v)
{
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

std::vector<uint8_t> Be32s(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    std::size_t at = 0;
    for (uint32_t v : values) {
        PutBe32(bytes.data() + at, v);
        at += 4;
    }
    return bytes;
}

}  // namespace

std::string PrimariesName(int code)
{
    return NameOf(kPrimaries, code);
}
std::string TransferName(int code)
{
    return NameOf(kTransfers, code);
}
std::string MatrixName(int code)
{
    return NameOf(kMatrices, code);
}
int PrimariesCode(const std::string &name)
{
    return CodeOf(kPrimaries, name);
}
int TransferCode(const std::string &name)
{
    return CodeOf(kTransfers, name);
}
int MatrixCode(const std::string &name)
{
    return CodeOf(kMatrices, name);
}

// Only the transfer decides: BT.2020 primaries with transfer 14 do not count as HDR.
bool IsHdr(const Colour &colour)
{
    return colour.transfer == 16 || colour.transfer == 18;
}

std::string ColourText(const Colour &c)
{
    std::string primaries;
    switch (c.primaries) {
    case 1:
        primaries = "BT.709";
        break;
    case 5:
        primaries = "BT.601 (625 lines)";
        break;
    case 6:
        primaries = "BT.601 (525 lines)";
        break;
    case 9:
        primaries = "BT.2020";
        break;
    case 11:
        primaries = "DCI-P3";
        break;
    case 12:
        primaries = "Display P3";
        break;
    default:
        primaries = PrimariesName(c.primaries);
        break;
    }
    std::string text = primaries;
    // Primaries 1 with transfer 13 read "BT.709 (sRGB)", and 12 with 13 "Display P3 sRGB
    // transfer". A transfer not listed here adds nothing, so 9 with 14 is plain "BT.2020".
    if (c.transfer == 13)
        text += c.primaries == 1 ? " (sRGB)" : " sRGB transfer";
    else if (c.transfer == 16)
        text += " PQ";
    else if (c.transfer == 18)
        text += " HLG";
    else if (c.transfer == 8)
        text += " linear";
    return text;
}

// Codes 5 and 6 share one name, so the result cannot be turned back into a code; MatrixCode has no
// "bt601" and returns -1 for it.
std::string ScaleMatrixName(int matrix)
{
    switch (matrix) {
    case 1:
        return "bt709";
    case 4:
        return "fcc";
    case 5:
    case 6:
        return "bt601";
    case 7:
        return "smpte240m";
    case 9:
        return "bt2020";
    default:
        return {};
    }
}

std::shared_ptr<const ColorInfo> PngChunksFor(const Colour *said, Ratio pixel_aspect)
{
    ColorInfo info;
    // With null `said` the default colour only lets the lookup below run; the first branch then
    // keeps its values out of the chunks.
    const Colour colour = said != nullptr ? *said : Colour{};
    const Chromaticities *chromaticities = nullptr;
    for (const Chromaticities &c : kChromaticities)
        if (c.primaries == colour.primaries)
            chromaticities = &c;
    // Needs a row to have been found. The sRGB branch can call it unchecked because primaries 1
    // are in the table; the other branch tests for null first.
    const auto chrm = [&] {
        const auto &v = chromaticities->xy;
        info.chrm = Be32s({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
    };
    if (said == nullptr) {
        // Nothing to say of the colours.
    } else if (colour.primaries == 1 && colour.transfer == 13) {
        // sRGB, said the way every reader knows: the chunk, with the gamma
        // and chromaticities it stands for.
        info.srgb = {0};
        // gAMA holds the encoding exponent times 100000: 1 / 2.2 gives 45455, and below 1 / 2.8
        // gives 35714.
        info.gama = Be32s({45455});
        chrm();
    } else {
        // Both codes must have names, which also keeps them within a byte. The last two values are
        // fixed at matrix 0 and full range, whatever `colour` says. Codes 9 and 16 give 9, 16, 0,
        // 1, with cHRM but no gAMA.
        if (!PrimariesName(colour.primaries).empty() && !TransferName(colour.transfer).empty())
            info.cicp = {uint8_t(colour.primaries), uint8_t(colour.transfer), 0, 1};
        if (chromaticities != nullptr)
            chrm();
        // Only a plain power law has a gAMA; PQ, HLG and the video curves
        // with their linear toe are said by cICP alone.
        if (colour.transfer == 4)
            info.gama = Be32s({45455});
        else if (colour.transfer == 5)
            info.gama = Be32s({35714});
        else if (colour.transfer == 8)
            info.gama = Be32s({100000});
    }
    // A zero or negative term is no usable shape and gets no chunk, like equal terms.
    if (int64_t{pixel_aspect.num} != int64_t{pixel_aspect.den} && pixel_aspect.num > 0 &&
        pixel_aspect.den > 0) {
        // Pixels per unit across and down: a pixel twice as wide as it is
        // high (2:1) fits half as many across, so x holds the ratio's
        // denominator and y its numerator; unit 0, the ratio alone.
        info.phys.resize(9);
        PutBe32(info.phys.data(), pixel_aspect.den);
        PutBe32(info.phys.data() + 4, static_cast<uint32_t>(pixel_aspect.num));
        info.phys[8] = 0;
    }
    // Reached empty when, for example, `said` is null and the pixels are square, or when neither
    // code is in the tables.
    if (info.empty())
        return nullptr;
    return std::make_shared<const ColorInfo>(std::move(info));
}

}  // namespace minihost
