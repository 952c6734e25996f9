// Tests of the client's tile decoder: stream checks, each tile kind against a
// plain per-pixel reader, partial tiles, and the lossy palette blend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "client/tile_decoder.h"
#include "proto/protocol.h"

namespace {

constexpr uint16_t UNTOUCHED = 0xBEEF;

// Straightforward reader of the tile stream, pixel by pixel, for comparison.
int32_t reference_decode(const uint8_t* s, int32_t len, uint16_t* px, int32_t w, int32_t h, int32_t stride) {
    const int32_t tx_n = (w + 7) / 8, ty_n = (h + 7) / 8, count = tx_n * ty_n;
    if (len < count) return -1;
    int32_t cur = count;
    auto c16 = [&](int32_t off) { return proto::get_u16(s + off); };
    for (int32_t i = 0; i < count; i++) {
        const int kind = s[i];
        if (kind == 0) continue;
        if (kind > 5) return -1;
        const int32_t size = proto::TILE_PAYLOAD[kind];
        if (cur + size > len) return -1;
        const int32_t tx = i % tx_n, ty = i / tx_n;
        for (int32_t r = 0; r < 8; r++) {
            for (int32_t c = 0; c < 8; c++) {
                if (8 * tx + c >= w || 8 * ty + r >= h) continue;
                const int o = 8 * r + c;
                uint16_t v = 0;
                switch (kind) {
                case 1: v = c16(cur); break;
                case 2: v = (s[cur + 4 + r] >> c) & 1 ? c16(cur + 2) : c16(cur); break;
                case 3: v = c16(cur + 2 * ((s[cur + 8 + o / 4] >> (2 * (o % 4))) & 3)); break;
                case 4: v = c16(cur + 2 * o); break;
                case 5: {
                    const int b = (r / 4) * 2 + c / 4, l = (r % 4) * 4 + c % 4;
                    const uint16_t c0 = c16(cur + 8 * b), c1 = c16(cur + 8 * b + 2);
                    const uint32_t word = proto::get_u32(s + cur + 8 * b + 4);
                    const uint16_t pal[4] = {c0, c1, blend_rgb555(c0, c1, 2, 1), blend_rgb555(c0, c1, 1, 2)};
                    v = pal[(word >> (2 * l)) & 3];
                    break;
                }
                }
                px[(8 * ty + r) * stride + 8 * tx + c] = v;
            }
        }
        cur += size;
    }
    return 0;
}

// A random stream of valid tiles (kinds 0 to 5) for a picture of w x h.
std::vector<uint8_t> random_stream(std::mt19937& rng, int32_t w, int32_t h) {
    const int32_t count = ((w + 7) / 8) * ((h + 7) / 8);
    std::vector<uint8_t> s(count);
    for (auto& k : s) k = (uint8_t)(rng() % 6);
    for (int32_t i = 0; i < count; i++)
        for (int b = 0; b < proto::TILE_PAYLOAD[s[i]]; b++) s.push_back((uint8_t)rng());
    return s;
}

struct Picture {
    int32_t w, h, stride;
    std::vector<uint16_t> px;
    Picture(int32_t w_, int32_t h_, int32_t stride_) : w(w_), h(h_), stride(stride_), px((size_t)stride_ * h_, UNTOUCHED) {}
};

TEST(TileDecoder, StreamShorterThanKindBytesDrawsNothing) {
    // 640 x 480 has 80 x 60 = 4800 tiles of 8 x 8.
    Picture p(640, 480, 640);
    std::vector<uint8_t> s(4800, 0);
    EXPECT_EQ(-1, decode_tiles(s.data(), 4799, p.px.data(), 640, 480, 640));
    EXPECT_EQ(0, decode_tiles(s.data(), 4800, p.px.data(), 640, 480, 640));
    for (uint16_t v : p.px) ASSERT_EQ(UNTOUCHED, v);
}

TEST(TileDecoder, FaultsKeepEarlierTilesAndTrailingBytesAreIgnored) {
    // 10 fill tiles of 0x1234, then the case's tile at index 10.
    struct Case {
        const char* name;
        std::vector<uint8_t> tail_kinds;  // kinds from tile 10 on
        std::vector<uint8_t> payload_after;  // payload bytes after the ten fills
        int32_t want;
        int32_t drawn;  // tiles that end up drawn
    };
    const std::vector<Case> cases = {
        {"unknown kind", {6}, {}, -1, 10},
        {"kind 255", {255}, {}, -1, 10},
        {"fill with one byte left", {1}, {0x55}, -1, 10},
        {"raw one byte short", {4}, std::vector<uint8_t>(127, 0x11), -1, 10},
        {"trailing bytes", {1}, {0x21, 0x43, 9, 9, 9}, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = 88, h = 8;  // 11 tiles in one row
        std::vector<uint8_t> s(11, 0);
        for (int i = 0; i < 10; i++) s[i] = proto::TILE_FILL;
        s[10] = c.tail_kinds[0];
        for (int i = 0; i < 10; i++) { s.push_back(0x34); s.push_back(0x12); }
        s.insert(s.end(), c.payload_after.begin(), c.payload_after.end());
        Picture p(w, h, w);
        EXPECT_EQ(c.want, decode_tiles(s.data(), (int32_t)s.size(), p.px.data(), w, h, w));
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint16_t want = x / 8 < 10 ? 0x1234 : (x / 8 < c.drawn ? 0x4321 : UNTOUCHED);
                ASSERT_EQ(want, p.px[y * w + x]) << x << "," << y;
            }
    }
}

TEST(TileDecoder, BadSizesAreRejected) {
    std::vector<uint8_t> s(64, 0);
    std::vector<uint16_t> px(64, UNTOUCHED);
    EXPECT_EQ(-1, decode_tiles(s.data(), 64, px.data(), 0, 8, 8));
    EXPECT_EQ(-1, decode_tiles(s.data(), 64, px.data(), 8, -8, 8));
    EXPECT_EQ(-1, decode_tiles(s.data(), 64, px.data(), 8, 8, 7));
    EXPECT_EQ(-1, decode_tiles(s.data(), -5, px.data(), 8, 8, 8));
    EXPECT_EQ(-1, decode_tiles(nullptr, 64, px.data(), 8, 8, 8));
}

TEST(TileDecoder, EachKindDrawsItsPixels) {
    // One tile of each kind, checked pixel by pixel against hand-made payloads.
    std::vector<uint8_t> s = {1, 2, 3, 4, 5};
    auto put16 = [&](uint16_t v) { s.push_back((uint8_t)v); s.push_back((uint8_t)(v >> 8)); };
    put16(0x0421);                                               // fill
    put16(0x1111); put16(0x2222);                                // mono: left four c0, right four c1
    for (int r = 0; r < 8; r++) s.push_back(0xF0);
    put16(0x0A0A); put16(0x0B0B); put16(0x0C0C); put16(0x0D0D);  // pal4: indices 0,1,2,3 per group
    for (int g = 0; g < 16; g++) s.push_back(0xE4);
    for (int o = 0; o < 64; o++) put16((uint16_t)(0x100 + o));   // raw
    for (int b = 0; b < 4; b++) {                                // block4: black/white, l % 4 picks the entry
        put16(0x0000); put16(0x7FFF);
        s.push_back(0xE4); s.push_back(0xE4); s.push_back(0xE4); s.push_back(0xE4);
    }
    Picture p(40, 8, 48);
    ASSERT_EQ(0, decode_tiles(s.data(), (int32_t)s.size(), p.px.data(), 40, 8, 48));
    const uint16_t pal4[4] = {0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D};
    const uint16_t block[4] = {0x0000, 0x7FFF, 0x294A, 0x56B5};
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) {
            const uint16_t* row = &p.px[r * 48];
            EXPECT_EQ(0x0421, row[c]);
            EXPECT_EQ(c < 4 ? 0x1111 : 0x2222, row[8 + c]);
            EXPECT_EQ(pal4[c % 4], row[16 + c]);
            EXPECT_EQ(0x100 + r * 8 + c, row[24 + c]);
            EXPECT_EQ(block[c % 4], row[32 + c]);
        }
        for (int x = 40; x < 48; x++) EXPECT_EQ(UNTOUCHED, p.px[r * 48 + x]);
    }
}

TEST(TileDecoder, MatchesPlainReaderOnRandomStreams) {
    // Partial tiles (20 wide: the third column draws 4 of 8), padding beyond
    // the width, and streams cut at every kind of place.
    struct Size { int32_t w, h, stride; };
    const Size sizes[] = {{640, 480, 640}, {20, 12, 24}, {7, 5, 9}, {8, 8, 8}, {1, 1, 1}, {33, 17, 40}};
    std::mt19937 rng(7);
    for (const Size& sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " stride " << sz.stride);
        for (int round = 0; round < 20; round++) {
            std::vector<uint8_t> s = random_stream(rng, sz.w, sz.h);
            int32_t len = (int32_t)s.size();
            if (round % 2 == 1) len = (int32_t)(rng() % (s.size() + 1));  // cut short
            if (round % 5 == 4 && !s.empty()) s[rng() % s.size()] = (uint8_t)rng();  // corrupt
            Picture got(sz.w, sz.h, sz.stride), want(sz.w, sz.h, sz.stride);
            const int32_t r1 = decode_tiles(s.data(), len, got.px.data(), sz.w, sz.h, sz.stride);
            const int32_t r2 = reference_decode(s.data(), len, want.px.data(), sz.w, sz.h, sz.stride);
            ASSERT_EQ(r2, r1) << "round " << round;
            ASSERT_EQ(want.px, got.px) << "round " << round;
        }
    }
}

TEST(TileDecoder, BlendOfTwoColours) {
    struct Case { uint16_t c0, c1; int32_t w0, w1; uint16_t want; };
    const Case cases[] = {
        {0x7C00, 0x001F, 2, 1, 0x540A},  // red 21, blue 10
        {0x0000, 0x7FFF, 2, 1, 0x294A},
        {0x0000, 0x7FFF, 1, 2, 0x56B5},
        {0xFC00, 0x801F, 2, 1, 0x540A},  // bit 15 of the inputs is not a channel
        {0x1234, 0x1234, 1, 2, 0x1234},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, blend_rgb555(c.c0, c.c1, c.w0, c.w1)) << std::hex << c.c0 << " " << c.c1;
}

}  // namespace
