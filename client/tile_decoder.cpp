// Tile stream reader of the client (see tile_decoder.h).
//
// Written for a Pentium: whole 8x8 tiles are drawn by small routines that
// step row pointers and store two pixels at a time where they can; the rare
// tile that sticks out of the picture is expanded into a scratch tile first
// and only its visible part is copied. Pixels are little-endian on the wire
// and in the bitmap, and every machine this runs on is little-endian (x86),
// so colours are copied as they are.
#include "client/tile_decoder.h"

#include <stddef.h>
#include <string.h>

#include "proto/protocol.h"

static inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void store_pair(uint16_t* p, uint32_t two_pixels) { memcpy(p, &two_pixels, 4); }

uint16_t blend_rgb555(uint16_t c0, uint16_t c1, int32_t w0, int32_t w1) {
    int32_t r = (w0 * ((c0 >> 10) & 31) + w1 * ((c1 >> 10) & 31) + 1) / 3;
    int32_t g = (w0 * ((c0 >> 5) & 31) + w1 * ((c1 >> 5) & 31) + 1) / 3;
    int32_t b = (w0 * (c0 & 31) + w1 * (c1 & 31) + 1) / 3;
    return (uint16_t)(((r & 31) << 10) | ((g & 31) << 5) | (b & 31));
}

// The lossy kind's fixed weights, with unsigned division by 3 that the
// compiler turns into a multiply.
static inline uint32_t blend_21(uint32_t a, uint32_t b) {
    uint32_t r = (2 * ((a >> 10) & 31) + ((b >> 10) & 31) + 1) / 3;
    uint32_t g = (2 * ((a >> 5) & 31) + ((b >> 5) & 31) + 1) / 3;
    uint32_t bl = (2 * (a & 31) + (b & 31) + 1) / 3;
    return (r << 10) | (g << 5) | bl;
}

static void draw_fill(const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    uint32_t c = load16(pay);
    uint32_t two = c | (c << 16);
    for (int r = 0; r < 8; r++, dst += stride) {
        store_pair(dst, two);
        store_pair(dst + 2, two);
        store_pair(dst + 4, two);
        store_pair(dst + 6, two);
    }
}

static void draw_mono(const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    // Two mask bits pick one of four pixel pairs.
    uint32_t c0 = load16(pay), c1 = load16(pay + 2);
    uint32_t pairs[4];
    pairs[0] = c0 | (c0 << 16);
    pairs[1] = c1 | (c0 << 16);
    pairs[2] = c0 | (c1 << 16);
    pairs[3] = c1 | (c1 << 16);
    const uint8_t* mask = pay + 4;
    for (int r = 0; r < 8; r++, dst += stride) {
        uint32_t m = mask[r];
        store_pair(dst, pairs[m & 3]);
        store_pair(dst + 2, pairs[(m >> 2) & 3]);
        store_pair(dst + 4, pairs[(m >> 4) & 3]);
        store_pair(dst + 6, pairs[m >> 6]);
    }
}

static void draw_pal4(const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    // Four index bits (two pixels) pick one of sixteen pixel pairs.
    uint32_t pal[4];
    pal[0] = load16(pay);
    pal[1] = load16(pay + 2);
    pal[2] = load16(pay + 4);
    pal[3] = load16(pay + 6);
    uint32_t pairs[16];
    for (int hi = 0; hi < 4; hi++) {
        uint32_t h = pal[hi] << 16;
        pairs[hi * 4 + 0] = pal[0] | h;
        pairs[hi * 4 + 1] = pal[1] | h;
        pairs[hi * 4 + 2] = pal[2] | h;
        pairs[hi * 4 + 3] = pal[3] | h;
    }
    const uint8_t* idx = pay + 8;
    for (int r = 0; r < 8; r++, dst += stride, idx += 2) {
        uint32_t a = idx[0], b = idx[1];
        store_pair(dst, pairs[a & 15]);
        store_pair(dst + 2, pairs[a >> 4]);
        store_pair(dst + 4, pairs[b & 15]);
        store_pair(dst + 6, pairs[b >> 4]);
    }
}

static void draw_raw(const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    for (int r = 0; r < 8; r++, dst += stride, pay += 16) memcpy(dst, pay, 16);
}

static void draw_block4(const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    for (int b = 0; b < 4; b++, pay += 8) {
        uint16_t pal[4];
        uint32_t c0 = load16(pay), c1 = load16(pay + 2);
        pal[0] = (uint16_t)c0;
        pal[1] = (uint16_t)c1;
        pal[2] = (uint16_t)blend_21(c0, c1);
        pal[3] = (uint16_t)blend_21(c1, c0);
        uint32_t w = load32(pay + 4);
        uint16_t* p = dst + (b & 1) * 4 + (b >> 1) * 4 * stride;
        for (int y = 0; y < 4; y++, p += stride, w >>= 8) {
            p[0] = pal[w & 3];
            p[1] = pal[(w >> 2) & 3];
            p[2] = pal[(w >> 4) & 3];
            p[3] = pal[(w >> 6) & 3];
        }
    }
}

// Draws a whole 8x8 tile of a known kind (1 to 5) whose payload is present.
static void draw_tile(int kind, const uint8_t* pay, uint16_t* dst, ptrdiff_t stride) {
    switch (kind) {
    case proto::TILE_FILL: draw_fill(pay, dst, stride); break;
    case proto::TILE_MONO: draw_mono(pay, dst, stride); break;
    case proto::TILE_PAL4: draw_pal4(pay, dst, stride); break;
    case proto::TILE_RAW: draw_raw(pay, dst, stride); break;
    default: draw_block4(pay, dst, stride); break;
    }
}

int32_t decode_tiles(const uint8_t* stream, int32_t length, uint16_t* pixels,
                     int32_t width, int32_t height, int32_t stride) {
    // No frame is larger than its 16-bit size fields allow; the limit also
    // keeps the tile count inside 32 bits.
    if (stream == 0 || pixels == 0 || width <= 0 || height <= 0 || width > 65535 ||
        height > 65535 || stride < width)
        return -1;
    const int32_t tiles_x = (width + 7) >> 3;
    const int32_t tiles_y = (height + 7) >> 3;
    const int32_t tile_count = tiles_x * tiles_y;
    if (length < tile_count) return -1;

    const uint8_t* kinds = stream;
    const uint8_t* pay = stream + tile_count;
    const uint8_t* const end = stream + length;
    for (int32_t ty = 0; ty < tiles_y; ty++) {
        const int32_t y0 = ty * 8;
        const int32_t m = height - y0 < 8 ? height - y0 : 8;
        uint16_t* const row = pixels + (ptrdiff_t)y0 * stride;
        for (int32_t x0 = 0; x0 < width; x0 += 8) {
            const int kind = *kinds++;
            if (kind == proto::TILE_SKIP) continue;
            if (kind > proto::TILE_BLOCK4) return -1;
            const int32_t size = proto::TILE_PAYLOAD[kind];
            if (end - pay < size) return -1;
            const int32_t n = width - x0 < 8 ? width - x0 : 8;
            if (n == 8 && m == 8) {
                draw_tile(kind, pay, row + x0, stride);
            } else {
                uint16_t tile[64];
                draw_tile(kind, pay, tile, 8);
                uint16_t* d = row + x0;
                for (int32_t r = 0; r < m; r++, d += stride) memcpy(d, tile + r * 8, (size_t)n * 2);
            }
            pay += size;
        }
    }
    return 0;
}
