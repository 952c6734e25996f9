// Tests of the tile encoder: packet layout, the lossless kinds, the lossy
// modes and budget, refresh timing, and round trips through the client's
// decoder on random pictures.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "client/tile_decoder.h"
#include "host/tile_encoder.h"
#include "proto/protocol.h"

namespace {

using Pixels = std::vector<uint16_t>;

// One encode_frame call, its header fields and the inflated tile stream.
struct Frame {
    int32_t n = 0;
    uint32_t id = 0;
    int width = 0, height = 0, full = 0;
    std::vector<uint8_t> raw;
    int kind(int tile) const { return raw.at(tile); }
    int count(int kind) const {
        int c = 0;
        for (int32_t i = 0; i < tiles; i++) c += raw[i] == kind;
        return c;
    }
    int32_t tiles = 0;
};

Frame encode(mv::TileEncoder* enc, const Pixels& pic, uint32_t id = 1) {
    Frame f;
    const uint8_t* p = nullptr;
    f.n = mv::encode_frame(enc, pic.data(), id, &p);
    f.tiles = enc->tile_count;
    if (f.n == 0) {
        EXPECT_EQ(nullptr, p);
        return f;
    }
    EXPECT_EQ(p, enc->packet);
    EXPECT_EQ((uint32_t)(f.n - 5), proto::get_u32(p));
    EXPECT_EQ(proto::SRV_FRAME, p[4]);
    EXPECT_EQ(0u, proto::get_u32(p + 18));
    f.id = proto::get_u32(p + 5);
    f.width = proto::get_u16(p + 9);
    f.height = proto::get_u16(p + 11);
    f.full = p[13];
    uLongf len = proto::get_u32(p + 14);
    f.raw.resize(len);
    EXPECT_EQ(Z_OK, uncompress(f.raw.data(), &len, p + 22, (uLong)(f.n - 22)));
    EXPECT_EQ(f.raw.size(), len);
    return f;
}

// Byte offset of tile i's payload in a tile stream.
size_t payload_at(const Frame& f, int tile) {
    size_t at = f.tiles;
    for (int i = 0; i < tile; i++) at += proto::TILE_PAYLOAD[f.raw[i]];
    return at;
}

uint16_t rgb(int r, int g, int b) { return (uint16_t)((r << 10) | (g << 5) | b); }

// A picture whose every tile has 64 distinct colours, varied by seed.
Pixels noisy(int w, int h, unsigned seed) {
    Pixels p((size_t)w * h);
    std::mt19937 rng(seed);
    for (auto& v : p) v = (uint16_t)(rng() & 0x7FFF);
    return p;
}

struct Encoder {
    mv::TileEncoder* e;
    Encoder(int w, int h, int mode = 1, int budget = 0) : e(mv::encoder_new(w, h)) {
        mv::encoder_set_quality(e, mode, budget);
    }
    ~Encoder() { mv::encoder_free(e); }
};

TEST(TileEncoder, NewEncoderSizesAndDefaults) {
    Encoder enc(640, 480);
    ASSERT_NE(nullptr, enc.e);
    EXPECT_EQ(80, enc.e->tiles_x);
    EXPECT_EQ(60, enc.e->tiles_y);
    EXPECT_EQ(4800, enc.e->tile_count);
    EXPECT_EQ(4800 * 129 + 16, enc.e->raw_capacity);
    EXPECT_EQ((int32_t)compressBound(4800 * 129 + 16) + 32, enc.e->packet_capacity);
    EXPECT_EQ(1, enc.e->force_full);
    EXPECT_EQ(nullptr, mv::encoder_new(0, 480));
    EXPECT_EQ(nullptr, mv::encoder_new(640, -8));
    mv::encoder_free(nullptr);
}

TEST(TileEncoder, FirstCallIsFullAndLosslessThenNothing) {
    Encoder enc(64, 32, 2);  // mode 2 would code every 3-colour tile lossy, but not a forced frame
    const Pixels pic = noisy(64, 32, 1);
    Frame f = encode(enc.e, pic, 77);
    ASSERT_GT(f.n, 0);
    EXPECT_EQ(77u, f.id);
    EXPECT_EQ(64, f.width);
    EXPECT_EQ(32, f.height);
    EXPECT_EQ(1, f.full);
    EXPECT_EQ(32, f.count(proto::TILE_RAW));
    EXPECT_EQ(32u + 32 * 128, f.raw.size());
    EXPECT_EQ(0, encode(enc.e, pic).n);

    // A forced frame again codes everything lossless and sets the flag once.
    mv::encoder_force_full(enc.e);
    f = encode(enc.e, pic);
    EXPECT_EQ(1, f.full);
    EXPECT_EQ(32, f.count(proto::TILE_RAW));
    Pixels changed = pic;
    changed[0] ^= 1;
    f = encode(enc.e, changed);
    EXPECT_EQ(0, f.full);
    EXPECT_EQ(1, f.count(proto::TILE_BLOCK4));
    EXPECT_EQ(31, f.count(proto::TILE_SKIP));
}

TEST(TileEncoder, LosslessKindsAndPayloads) {
    const uint16_t A = rgb(31, 0, 0), B = rgb(0, 31, 0), C = rgb(0, 0, 31), D = rgb(9, 9, 9);
    struct Case {
        const char* name;
        uint16_t (*pixel)(int o, const uint16_t* cols);
        int kind;
        std::vector<uint8_t> payload;  // empty: only the kind is checked
    };
    const uint16_t cols[4] = {A, B, C, D};
    auto lo = [](uint16_t v) { return (uint8_t)v; };
    auto hi = [](uint16_t v) { return (uint8_t)(v >> 8); };
    std::vector<uint8_t> mono = {lo(A), hi(A), lo(B), hi(B)};
    for (int r = 0; r < 8; r++) mono.push_back(0xF0);
    std::vector<uint8_t> pal4 = {lo(A), hi(A), lo(B), hi(B), lo(C), hi(C), lo(D), hi(D)};
    for (int g = 0; g < 16; g++) pal4.push_back(0xE4);
    // Three colours: p3 repeats p0; rows are A B C A B C A B (indices 0 1 2 0 1 2 0 1).
    std::vector<uint8_t> pal3 = {lo(A), hi(A), lo(B), hi(B), lo(C), hi(C), lo(A), hi(A)};
    for (int o = 0; o < 64; o += 4) {
        unsigned byte = 0;
        for (int j = 0; j < 4; j++) byte |= (unsigned)(((o + j) % 8) % 3) << (2 * j);
        pal3.push_back((uint8_t)byte);
    }
    const Case cases[] = {
        {"one colour", [](int, const uint16_t* c) { return c[2]; }, proto::TILE_FILL, {lo(C), hi(C)}},
        {"left A right B", [](int o, const uint16_t* c) { return o % 8 < 4 ? c[0] : c[1]; }, proto::TILE_MONO, mono},
        {"indices 0123 per row", [](int o, const uint16_t* c) { return c[o % 4]; }, proto::TILE_PAL4, pal4},
        {"three colours", [](int o, const uint16_t* c) { return c[(o % 8) % 3]; }, proto::TILE_PAL4, pal3},
        {"five colours", [](int o, const uint16_t* c) { return o == 63 ? (uint16_t)0x1234 : c[o % 4]; },
         proto::TILE_RAW, {}},
        {"64 colours", [](int o, const uint16_t*) { return (uint16_t)(o * 97); }, proto::TILE_RAW, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels pic(64);
        for (int o = 0; o < 64; o++) pic[o] = c.pixel(o, cols);
        Encoder enc(8, 8);
        Frame f = encode(enc.e, pic);
        ASSERT_EQ(c.kind, f.kind(0));
        ASSERT_EQ(1u + proto::TILE_PAYLOAD[c.kind], f.raw.size());
        if (!c.payload.empty()) {
            EXPECT_EQ(c.payload, std::vector<uint8_t>(f.raw.begin() + 1, f.raw.end()));
        }
        if (c.kind == proto::TILE_RAW) {
            for (int o = 0; o < 64; o++) EXPECT_EQ(pic[o], proto::get_u16(&f.raw[1 + 2 * o]));
        }
    }
}

TEST(TileEncoder, FewColourTilesStayLosslessInEveryMode) {
    // Mode 2 codes every changed tile of 3 or more colours lossy; 1 and 2 colours never.
    struct Case { int colours; int kind; };
    const Case cases[] = {{1, proto::TILE_FILL}, {2, proto::TILE_MONO}, {3, proto::TILE_BLOCK4},
                          {64, proto::TILE_BLOCK4}};
    for (int mode : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.colours << " colours");
            Encoder enc(8, 8, mode, mode == 0 ? -1 : 0);
            Pixels pic(64, 0);
            encode(enc.e, pic);
            for (int o = 0; o < 64; o++) pic[o] = (uint16_t)(100 + o % c.colours);
            EXPECT_EQ(c.kind, encode(enc.e, pic).kind(0));
        }
    }
}

TEST(TileEncoder, ModeOneSequenceAndRefreshTiming) {
    Encoder enc(8, 8, 1);
    const Pixels p0 = noisy(8, 8, 1), p1 = noisy(8, 8, 2), p2 = noisy(8, 8, 3);
    EXPECT_EQ(proto::TILE_RAW, encode(enc.e, p0).kind(0));     // forced full
    EXPECT_EQ(0, encode(enc.e, p0).n);                         // unchanged
    EXPECT_EQ(proto::TILE_RAW, encode(enc.e, p1).kind(0));     // changed once: lossless
    EXPECT_EQ(proto::TILE_BLOCK4, encode(enc.e, p2).kind(0));  // changed again: lossy
    EXPECT_EQ(0, encode(enc.e, p2).n);                         // unchanged once: skipped
    Frame refresh = encode(enc.e, p2);                         // unchanged twice: exact copy
    ASSERT_EQ(proto::TILE_RAW, refresh.kind(0));
    for (int o = 0; o < 64; o++) EXPECT_EQ(p2[o], proto::get_u16(&refresh.raw[1 + 2 * o]));
    EXPECT_EQ(0, encode(enc.e, p2).n);                         // nothing left to refresh
    EXPECT_EQ(0, enc.e->lossy_sent[0]);
}

TEST(TileEncoder, AtMost400RefreshesPerCall) {
    // 320 x 240 is 40 x 30 = 1200 tiles, all sent lossy in mode 2.
    Encoder enc(320, 240, 2);
    encode(enc.e, noisy(320, 240, 1));
    const Pixels pic = noisy(320, 240, 2);
    ASSERT_EQ(1200, encode(enc.e, pic).count(proto::TILE_BLOCK4));
    EXPECT_EQ(0, encode(enc.e, pic).n);
    for (int call = 0; call < 3; call++) {
        SCOPED_TRACE(call);
        Frame f = encode(enc.e, pic);
        ASSERT_EQ(400, f.count(proto::TILE_RAW));
        for (int i = 0; i < 1200; i++)  // the first waiting tiles in tile order
            ASSERT_EQ(i / 400 == call ? proto::TILE_RAW : proto::TILE_SKIP, f.kind(i)) << i;
    }
    EXPECT_EQ(0, encode(enc.e, pic).n);
}

TEST(TileEncoder, BudgetTurnsLaterTilesLossy) {
    // 64 x 8: 8 tiles of 64 colours; the changed frame codes RAW (128 bytes)
    // until the stream written so far exceeds the budget.
    struct Case { int mode, budget, lossless; };
    const Case cases[] = {
        {0, 0, 8},                // no budget: all lossless
        {0, 8 + 2 * 128, 3},      // passes only after the third tile
        {0, 8 + 2 * 128 - 1, 2},  // compared strictly
        {0, 5, 0},                // smaller than the kind bytes: lossy from the first tile
        {0, -1, 0},               // negative: the same
        {7, 8 + 128, 2},          // unknown mode acts as mode 0
        {7, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " budget " << c.budget);
        Encoder enc(64, 8, c.mode, c.budget);
        encode(enc.e, noisy(64, 8, 1));
        Frame f = encode(enc.e, noisy(64, 8, 2));
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(i < c.lossless ? proto::TILE_RAW : proto::TILE_BLOCK4, f.kind(i)) << i;
    }
}

TEST(TileEncoder, ModeSevenEqualsModeZero) {
    Encoder a(64, 64, 0, 3000), b(64, 64, 7, 3000);
    for (unsigned seed = 1; seed < 6; seed++) {
        Pixels pic = noisy(64, 64, seed);
        for (size_t k = 0; k < pic.size(); k += 3) pic[k] = 0;  // vary how much changes
        const uint8_t *pa = nullptr, *pb = nullptr;
        const int32_t na = mv::encode_frame(a.e, pic.data(), seed, &pa);
        const int32_t nb = mv::encode_frame(b.e, pic.data(), seed, &pb);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(std::vector<uint8_t>(pa, pa + na), std::vector<uint8_t>(pb, pb + nb));
    }
}

// The lossy sub-block code written out plainly, for comparison.
std::vector<uint8_t> reference_block4(const uint16_t* px /* 8x8 */) {
    std::vector<uint8_t> out;
    for (int b = 0; b < 4; b++) {
        uint16_t p[16];
        for (int l = 0; l < 16; l++) p[l] = px[(4 * (b / 2) + l / 4) * 8 + 4 * (b % 2) + l % 4];
        auto ch = [](uint16_t v, int k) { return (v >> (10 - 5 * k)) & 31; };
        auto luma = [&](uint16_t v) { return 5 * ch(v, 0) + 9 * ch(v, 1) + 2 * ch(v, 2); };
        int lo = 0, hi = 0;
        for (int l = 1; l < 16; l++) {
            if (luma(p[l]) < luma(p[lo])) lo = l;
            if (luma(p[l]) > luma(p[hi])) hi = l;
        }
        const uint16_t c0 = p[lo], c1 = p[hi];
        int pal[4][3];
        for (int k = 0; k < 3; k++) {
            const int a = ch(c0, k), bb = ch(c1, k);
            pal[0][k] = a; pal[1][k] = bb; pal[2][k] = (2 * a + bb + 1) / 3; pal[3][k] = (a + 2 * bb + 1) / 3;
        }
        uint32_t word = 0;
        for (int l = 0; l < 16; l++) {
            int best = 0, best_d = 1 << 30;
            for (int e = 0; e < 4; e++) {
                const int dr = ch(p[l], 0) - pal[e][0], dg = ch(p[l], 1) - pal[e][1], db = ch(p[l], 2) - pal[e][2];
                const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < best_d) { best_d = d; best = e; }
            }
            word |= (uint32_t)best << (2 * l);
        }
        out.push_back((uint8_t)c0); out.push_back((uint8_t)(c0 >> 8));
        out.push_back((uint8_t)c1); out.push_back((uint8_t)(c1 >> 8));
        for (int k = 0; k < 4; k++) out.push_back((uint8_t)(word >> (8 * k)));
    }
    return out;
}

// A random picture of mixed tiles: flat, two, three or four colours, few
// colours with equal luma, or noise; rows of `step` tiles share a pattern so
// the kinds vary across the picture.
Pixels mixed(int w, int h, std::mt19937& rng) {
    Pixels p((size_t)w * h);
    for (int ty = 0; ty < (h + 7) / 8; ty++) {
        for (int tx = 0; tx < (w + 7) / 8; tx++) {
            const int style = (int)(rng() % 6);
            uint16_t cols[4];
            for (auto& c : cols) c = (uint16_t)(rng() & 0x7FFF);
            if (style == 4) { cols[0] = rgb(2, 1, 4); cols[1] = rgb(4, 1, 0); cols[2] = rgb(0, 2, 1); }  // one luma
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 8; c++) {
                    const int x = tx * 8 + c, y = ty * 8 + r;
                    if (x >= w || y >= h) continue;
                    uint16_t v;
                    switch (style) {
                    case 0: v = cols[0]; break;
                    case 1: v = cols[rng() % 2]; break;
                    case 2: v = cols[rng() % 3]; break;
                    case 3: v = cols[rng() % 4]; break;
                    case 4: v = cols[rng() % 3]; break;
                    default: v = (uint16_t)(rng() & 0x7FFF); break;
                    }
                    p[(size_t)y * w + x] = v;
                }
        }
    }
    return p;
}

TEST(TileEncoder, RoundTripThroughDecoderInEveryMode) {
    // Sizes include partial tiles. A client picture follows the packets;
    // lossless tiles must decode exactly, lossy ones must match the plain
    // lossy code of the source tile, and once the picture stops changing the
    // refreshes make the client's copy exact.
    struct Size { int w, h; };
    const Size sizes[] = {{64, 48}, {20, 12}, {37, 29}};
    for (const Size sz : sizes) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " mode " << mode);
            std::mt19937 rng(mode * 100 + sz.w);
            Encoder enc(sz.w, sz.h, mode, mode == 0 ? 200 : 0);
            Pixels client((size_t)sz.w * sz.h, 0x7FFF);
            Pixels pic = mixed(sz.w, sz.h, rng);
            int lossy = 0;
            for (int call = 0; call < 12; call++) {
                if (call < 6 && call % 3 != 1) {  // change some tiles, keep others
                    const Pixels next = mixed(sz.w, sz.h, rng);
                    for (size_t k = 0; k < pic.size(); k++)
                        if ((k / 8 + call) % 3 != 0) pic[k] = next[k];
                }
                Frame f = encode(enc.e, pic, call + 1);
                if (f.n == 0) continue;
                ASSERT_EQ(0, decode_tiles(f.raw.data(), (int32_t)f.raw.size(), client.data(), sz.w, sz.h, sz.w));
                const int tiles_x = (sz.w + 7) / 8;
                for (int i = 0; i < f.tiles; i++) {
                    const int x0 = (i % tiles_x) * 8, y0 = (i / tiles_x) * 8;
                    uint16_t tile[64];
                    for (int o = 0; o < 64; o++) {
                        const int x = std::min(x0 + o % 8, sz.w - 1), y = std::min(y0 + o / 8, sz.h - 1);
                        tile[o] = pic[(size_t)y * sz.w + x];
                    }
                    if (f.kind(i) == proto::TILE_BLOCK4) {
                        lossy++;
                        const size_t at = payload_at(f, i);
                        ASSERT_EQ(reference_block4(tile), std::vector<uint8_t>(f.raw.begin() + at, f.raw.begin() + at + 32))
                            << "tile " << i << " call " << call;
                    } else if (f.kind(i) != proto::TILE_SKIP) {
                        for (int o = 0; o < 64; o++) {
                            const int x = x0 + o % 8, y = y0 + o / 8;
                            if (x < sz.w && y < sz.h) {
                                ASSERT_EQ(tile[o], client[(size_t)y * sz.w + x]) << "tile " << i;
                            }
                        }
                    }
                }
            }
            EXPECT_EQ(pic, client);
            if (mode == 2) {
                EXPECT_GT(lossy, 0);
            }
        }
    }
}

}  // namespace
