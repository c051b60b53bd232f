// The part of zlib's interface that our PNG codec calls, for the browser
// build, where no zlib is at hand: our own inflate of every block type, so
// that the page reads a file's own image data as the command does, and a
// deflate that writes stored blocks only (the page deflates what we write
// with the browser's CompressionStream afterwards). The image data is
// written as everywhere, in strips that join into one stream: a raw stream
// a strip, the checksums combined.
#pragma once

#include <cstdint>

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;
typedef long long z_off_t;

enum {
    Z_OK = 0,
    Z_STREAM_END = 1,
    Z_STREAM_ERROR = -2,
    Z_DATA_ERROR = -3,
    Z_MEM_ERROR = -4,
    Z_BUF_ERROR = -5,
};
enum { Z_NO_FLUSH = 0, Z_SYNC_FLUSH = 2, Z_FINISH = 4 };
enum { Z_DEFLATED = 8, Z_DEFAULT_STRATEGY = 0 };

struct StoredStreamState;
struct InflateState;

typedef struct z_stream_s {
    Bytef *next_in;
    uInt avail_in;
    Bytef *next_out;
    uInt avail_out;
    const char *msg;
    StoredStreamState *state;  // deflating
    InflateState *inflater;    // inflating
} z_stream;

uLong crc32(uLong crc, const Bytef *data, uInt size);
uLong adler32(uLong adler, const Bytef *data, uInt size);
// The Adler-32 of two pieces one after the other, from each piece's
// (the second `size2` bytes long).
uLong adler32_combine(uLong adler1, uLong adler2, z_off_t size2);

int inflateInit(z_stream *stream);
int inflate(z_stream *stream, int flush);
int inflateEnd(z_stream *stream);

// The level is accepted and ignored: every block is stored. deflateInit2
// takes the window bits' sign alone: below 0, a raw stream (no header, no
// checksum); the method, memory level and strategy are zlib's defaults or
// refused.
int deflateInit(z_stream *stream, int level);
int deflateInit2(z_stream *stream, int level, int method, int window_bits, int memory_level,
                 int strategy);
// Stored blocks refer to nothing before them: a dictionary is taken and
// has no use.
int deflateSetDictionary(z_stream *stream, const Bytef *dictionary, uInt size);
// The most that deflating `size` bytes in one call writes.
uLong deflateBound(z_stream *stream, uLong size);
int deflate(z_stream *stream, int flush);
int deflateEnd(z_stream *stream);
