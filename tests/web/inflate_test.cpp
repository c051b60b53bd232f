// The page's own inflate, built natively: real zlib streams (Python's zlib
// at levels 1 and 9 and with fixed codes only) come out as the bytes they
// were made from, whatever pieces the input and the room for output come
// in, fed as the PNG reader feeds it; damaged streams are refused with
// zlib's words and never written past the room given.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zlib.h"

namespace {

// The bytes the streams in tests/data/inflate hold (their README).
std::vector<uint8_t> Original()
{
    std::vector<uint8_t> out;
    uint32_t x = 1;
    const auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<uint8_t>(x >> 24);
    };
    for (int i = 0; i < 20000; ++i)
        out.push_back(next());
    const std::string words[] = {"ondula", "wave", "radius", "sixteen", "bits", " ", "\n"};
    while (out.size() < 220000) {
        const std::string &w = words[next() % 7];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.insert(out.end(), 80000, 0);
    const std::vector<uint8_t> early(out.begin() + 1000, out.begin() + 6000);
    out.insert(out.end(), early.begin(), early.end());
    const std::vector<uint8_t> near(out.end() - 30000, out.end() - 25000);
    out.insert(out.end(), near.begin(), near.end());
    return out;
}

std::vector<uint8_t> Stream(const std::string &name)
{
    std::ifstream file(std::string(ONDULA_TEST_DATA_DIR) + "/inflate/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

struct Result {
    std::vector<uint8_t> out;
    int rc = Z_OK;
    std::string msg;
};

// As the PNG reader feeds it: a piece of input at a time, `room` bytes of
// output at a time, the next piece once this one is taken.
Result Inflate(const std::vector<uint8_t> &in, std::size_t piece, std::size_t room)
{
    Result r;
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    std::vector<uint8_t> buffer(room + 16, 0xEE);
    for (std::size_t at = 0; at < in.size() && r.rc != Z_STREAM_END; at += piece) {
        const std::size_t n = std::min(piece, in.size() - at);
        zs.next_in = const_cast<Bytef *>(in.data() + at);
        zs.avail_in = static_cast<uInt>(n);
        while (zs.avail_in > 0) {
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(room);
            r.rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t made = room - zs.avail_out;
            r.out.insert(r.out.end(), buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(made));
            // Nothing past the room given.
            for (std::size_t k = room; k < buffer.size(); ++k)
                EXPECT_EQ(buffer[k], 0xEE);
            if (r.rc == Z_DATA_ERROR) {
                r.msg = zs.msg ? zs.msg : "";
                inflateEnd(&zs);
                return r;
            }
            if (r.rc == Z_STREAM_END || r.rc == Z_BUF_ERROR)
                break;
        }
        // What this call took is not handed over again.
        at -= zs.avail_in;
        if (zs.avail_in == n && r.rc == Z_BUF_ERROR)
            break;  // no progress: the stream wants what is not there
    }
    inflateEnd(&zs);
    return r;
}

TEST(PageInflate, StreamsOfEveryBlockTypeComeOutWholeInAnyPieces)
{
    const std::vector<uint8_t> original = Original();
    ASSERT_EQ(original.size(), 310004u);
    for (const char *name : {"level1.zlib", "level9.zlib", "fixed.zlib"}) {
        const std::vector<uint8_t> stream = Stream(name);
        ASSERT_FALSE(stream.empty()) << name;
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
            for (const std::size_t room : {std::size_t{1}, std::size_t{257}, std::size_t{65536}}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", pieces of " << piece << ", room for " << room);
                const Result r = Inflate(stream, piece, room);
                EXPECT_EQ(r.rc, Z_STREAM_END) << r.msg;
                EXPECT_TRUE(r.out == original);
            }
        }
    }
}

TEST(PageInflate, StoredBlocksAsOurWriterWritesThem)
{
    const std::vector<uint8_t> original = Original();
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
    zs.next_in = const_cast<Bytef *>(original.data());
    zs.avail_in = static_cast<uInt>(original.size());
    std::vector<uint8_t> stream(original.size() * 2);
    zs.next_out = stream.data();
    zs.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    stream.resize(stream.size() - zs.avail_out);
    deflateEnd(&zs);
    const Result r = Inflate(stream, 1000, 300);
    EXPECT_EQ(r.rc, Z_STREAM_END);
    EXPECT_TRUE(r.out == original);
}

TEST(PageInflate, DamageIsRefusedInZlibsWords)
{
    const std::vector<uint8_t> good = Stream("level9.zlib");
    ASSERT_GT(good.size(), 100u);
    struct Case {
        const char *what;
        std::size_t at;
        uint8_t value;
        const char *msg;
    };
    const Case cases[] = {
        {"header", 1, 0x00, "incorrect header check"},
        {"block type 3", 2, 0x07, "invalid block type"},
        {"check value", good.size() - 1, static_cast<uint8_t>(good.back() ^ 1),
         "incorrect data check"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.value;
        const Result r = Inflate(bad, 4096, 4096);
        EXPECT_EQ(r.rc, Z_DATA_ERROR);
        EXPECT_EQ(r.msg, c.msg);
    }
    // Bytes changed anywhere, or the stream cut short: an error or a stream
    // that wants more, never the end of a sound stream (and, under the
    // sanitizers, no read or write out of bounds).
    for (std::size_t at = 2; at < good.size(); at += good.size() / 97) {
        std::vector<uint8_t> bad = good;
        bad[at] = static_cast<uint8_t>(bad[at] ^ 0x5A);
        const Result r = Inflate(bad, 333, 1000);
        EXPECT_NE(r.rc, Z_STREAM_END) << "damage at " << at;
        const std::vector<uint8_t> cut(good.begin(),
                                       good.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_NE(Inflate(cut, 333, 1000).rc, Z_STREAM_END) << "cut at " << at;
    }
}

}  // namespace
