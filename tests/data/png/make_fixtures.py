#!/usr/bin/env python3
"""Writes the small PNG fixtures of the PNG tests: every colour type and bit
depth, with and without transparency, plain and interlaced, rows filtered
with all five filters; and three files that carry colour chunks (gamma,
chromaticities, sRGB intent, a profile, significant bits) before the same
pixels as rgba8, gray8 and rgb16. Pixel values follow the formulas that
tests/minihost/png_fixtures.h repeats, so the tests know every pixel without
trusting any decoder. Run it from anywhere; it writes beside itself."""
import os
import struct
import zlib

W, H = 13, 11


def g8(x, y): return (x * 19 + y * 23) % 256
def g16(x, y): return (x * 4099 + y * 7919 + 17) % 65536
def a8(x, y): return (x * 37 + y * 11 + 5) % 256
def a16(x, y): return (x * 8191 + y * 3001 + 99) % 65536
def rgb8(x, y): return ((x * 17 + 3) % 256, (y * 23 + 7) % 256, (x * y * 7 + 11) % 256)
def rgb16(x, y): return ((x * 5003 + y * 13) % 65536, (y * 6007 + x * 3) % 65536, (x * y * 701 + 5) % 65536)
def low(x, y, bits): return (x + 2 * y) % (1 << bits)
def pal_size(bits): return min(1 << bits, 200)
def pal_index(x, y, bits): return (x * 3 + y * 5) % pal_size(bits)
def pal_entry(k): return ((k * 53) % 256, (k * 97) % 256, (k * 29) % 256)
def pal_alpha(k): return (k * 41) % 256


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows, bpp, first_filter):
    out = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for n, row in enumerate(rows):
        f = (first_filter + n) % 5
        line = bytearray()
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            line.append((v - pred) & 0xFF)
        out.append(f)
        out += line
        prev = row
    return bytes(out)


def pack_row(samples, bits):
    """samples: list of channel values for one row."""
    if bits == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if bits == 8:
        return bytes(samples)
    out = bytearray()
    per = 8 // bits
    for i in range(0, len(samples), per):
        byte = 0
        group = samples[i:i + per]
        for k, v in enumerate(group):
            byte |= v << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def write(name, colour_type, bits, pixel, interlace, extra=b""):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bpp = max(1, channels * bits // 8)
    if interlace:
        data = b""
        for p, (x0, y0, dx, dy) in enumerate(ADAM7):
            xs = list(range(x0, W, dx))
            ys = list(range(y0, H, dy))
            if not xs or not ys:
                continue
            rows = [pack_row([c for x in xs for c in pixel(x, y)], bits) for y in ys]
            data += filtered(rows, bpp, p)
    else:
        rows = [pack_row([c for x in range(W) for c in pixel(x, y)], bits) for y in range(H)]
        data = filtered(rows, bpp, 0)
    ihdr = struct.pack(">IIBBBBB", W, H, bits, colour_type, 0, 0, 1 if interlace else 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
    z = zlib.compress(data, 9)
    # Two IDAT chunks, to be sure decoders join them.
    png += chunk(b"IDAT", z[: len(z) // 2]) + chunk(b"IDAT", z[len(z) // 2:]) + chunk(b"IEND", b"")
    suffix = "_i" if interlace else ""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name + suffix + ".png"), "wb") as f:
        f.write(png)


def palette_chunks(bits, trns):
    n = pal_size(bits)
    plte = chunk(b"PLTE", b"".join(bytes(pal_entry(k)) for k in range(n)))
    if trns:
        plte += chunk(b"tRNS", bytes(pal_alpha(k) for k in range(n // 2)))
    return plte


def main():
    for interlace in (False, True):
        for bits in (1, 2, 4):
            write("gray%d" % bits, 0, bits, lambda x, y, b=bits: [low(x, y, b)], interlace)
        write("gray8", 0, 8, lambda x, y: [g8(x, y)], interlace)
        write("gray16", 0, 16, lambda x, y: [g16(x, y)], interlace)
        write("gray8_trns", 0, 8, lambda x, y: [g8(x, y)], interlace, chunk(b"tRNS", struct.pack(">H", g8(1, 0))))
        write("gray16_trns", 0, 16, lambda x, y: [g16(x, y)], interlace, chunk(b"tRNS", struct.pack(">H", g16(2, 3))))
        write("graya8", 4, 8, lambda x, y: [g8(x, y), a8(x, y)], interlace)
        write("graya16", 4, 16, lambda x, y: [g16(x, y), a16(x, y)], interlace)
        write("rgb8", 2, 8, lambda x, y: list(rgb8(x, y)), interlace)
        write("rgb16", 2, 16, lambda x, y: list(rgb16(x, y)), interlace)
        write("rgb8_trns", 2, 8, lambda x, y: list(rgb8(x, y)), interlace, chunk(b"tRNS", struct.pack(">HHH", *rgb8(4, 5))))
        write("rgba8", 6, 8, lambda x, y: list(rgb8(x, y)) + [a8(x, y)], interlace)
        write("rgba16", 6, 16, lambda x, y: list(rgb16(x, y)) + [a16(x, y)], interlace)
        for bits in (1, 2, 4, 8):
            write("pal%d" % bits, 3, bits, lambda x, y, b=bits: [pal_index(x, y, b)], interlace, palette_chunks(bits, False))
        write("pal8_trns", 3, 8, lambda x, y: [pal_index(x, y, 8)], interlace, palette_chunks(8, True))

    write_colour_fixtures()


def write_colour_fixtures():
    gama = chunk(b"gAMA", struct.pack(">I", 45455))
    chrm = chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    # A stand-in profile: what matters is that its bytes travel unchanged.
    profile = bytes((k * 7 + (k >> 5)) % 251 for k in range(3000))
    iccp = chunk(b"iCCP", b"Ondula test profile\0\0" + zlib.compress(profile, 9))
    write("colour_rgba8", 6, 8, lambda x, y: list(rgb8(x, y)) + [a8(x, y)], False,
          gama + chrm + iccp + chunk(b"sBIT", bytes([5, 6, 5, 7])))
    write("colour_gray8", 0, 8, lambda x, y: [g8(x, y)], False,
          chunk(b"sRGB", bytes([0])) + gama + chunk(b"sBIT", bytes([6])))
    write("colour_rgb16", 2, 16, lambda x, y: list(rgb16(x, y)), False,
          chrm + chunk(b"sBIT", bytes([12, 10, 12])))


if __name__ == "__main__":
    main()
