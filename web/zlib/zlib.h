// The part of zlib's interface that our PNG codec calls, for the browser
// build, where no zlib is at hand: our own inflate of every block type, so
// that the page reads a file's own image data as the command does, and a
// deflate that writes stored blocks only (the page deflates what we write
// with the browser's CompressionStream afterwards).
#pragma once

// Lets a caller tell this subset from the full library.
#define ONDULA_STORED_ZLIB 1

#include <cstdint>

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;

enum {
    Z_OK = 0,
    Z_STREAM_END = 1,
    Z_STREAM_ERROR = -2,
    Z_DATA_ERROR = -3,
    Z_MEM_ERROR = -4,
    Z_BUF_ERROR = -5,
};
enum { Z_NO_FLUSH = 0, Z_FINISH = 4 };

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

int inflateInit(z_stream *stream);
int inflate(z_stream *stream, int flush);
int inflateEnd(z_stream *stream);

// The level is accepted and ignored: every block is stored.
int deflateInit(z_stream *stream, int level);
int deflate(z_stream *stream, int flush);
int deflateEnd(z_stream *stream);
