// Tests of the picture scaler: filter taps, content rectangles and bars, the
// direct path, exact filtered results, and when the tables are rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "host/scaler.h"
#include "host/source.h"

namespace {

using Taps = std::vector<std::vector<std::pair<int, int>>>;  // per span: (source index, weight)

Taps taps_of(int n_src, int n_dst) {
    mv::TapSpan* spans = nullptr;
    int32_t *index = nullptr, *weight = nullptr;
    EXPECT_TRUE(mv::build_taps(n_src, n_dst, &spans, &index, &weight));
    Taps t(n_dst);
    int next = 0;
    for (int i = 0; i < n_dst; i++) {
        EXPECT_EQ(next, spans[i].first);  // consecutive, in destination order
        next += spans[i].count;
        for (int k = 0; k < spans[i].count; k++)
            t[i].push_back({index[spans[i].first + k], weight[spans[i].first + k]});
    }
    // The builder stays inside the arrays it was given.
    EXPECT_LE(next, ((n_src + n_dst - 1) / n_dst + 3) * n_dst);
    std::free(spans);
    std::free(index);
    std::free(weight);
    return t;
}

TEST(Scaler, TapTablesOfKnownSizes) {
    EXPECT_EQ((Taps{{{0, 4096}, {0, 0}}, {{0, 3072}, {1, 1024}}, {{0, 1024}, {1, 3072}}, {{1, 3072}, {1, 1024}}}),
              taps_of(2, 4));
    EXPECT_EQ((Taps{{{0, 2731}, {1, 1365}}, {{1, 1365}, {2, 2731}}}), taps_of(3, 2));
    EXPECT_EQ((Taps{{{0, 4096}}, {{1, 4096}}, {{2, 4096}}, {{3, 4096}}}), taps_of(4, 4));
}

TEST(Scaler, EveryTapSpanSumsToOne) {
    std::vector<std::pair<int, int>> pairs = {{1920, 640}, {1080, 360}, {1366, 1024}, {768, 575}, {1, 640},
                                              {640, 1}, {1920, 1024}, {1080, 576}, {7, 1920}};
    for (int a = 1; a <= 24; a++)
        for (int b = 1; b <= 24; b++) pairs.push_back({a, b});
    for (auto [n_src, n_dst] : pairs) {
        SCOPED_TRACE(testing::Message() << n_src << " -> " << n_dst);
        const Taps t = taps_of(n_src, n_dst);
        for (const auto& span : t) {
            ASSERT_FALSE(span.empty());
            int sum = 0;
            for (auto [idx, w] : span) {
                ASSERT_GE(idx, 0);
                ASSERT_LT(idx, n_src);
                sum += w;
            }
            ASSERT_EQ(4096, sum);
        }
    }
}

// A source picture in any of the four formats, with padding at each row's end.
struct Source {
    int w, h, stride, format;
    std::vector<uint8_t> bytes;
    Source(int w_, int h_, int format_) : w(w_), h(h_), format(format_) {
        stride = w * bpp() + 5;
        bytes.assign((size_t)stride * h, 0xA5);
    }
    int bpp() const { return format <= mv::PIXEL_RGBX ? 4 : 3; }
    void set(int x, int y, int r, int g, int b) {
        uint8_t* p = &bytes[(size_t)y * stride + (size_t)x * bpp()];
        const bool red_first = format == mv::PIXEL_RGBX || format == mv::PIXEL_RGB;
        p[red_first ? 0 : 2] = (uint8_t)r;
        p[1] = (uint8_t)g;
        p[red_first ? 2 : 0] = (uint8_t)b;
    }
    int channel(int x, int y, int k) const {  // k: 0 red, 1 green, 2 blue
        const uint8_t* p = &bytes[(size_t)y * stride + (size_t)x * bpp()];
        const bool red_first = format == mv::PIXEL_RGBX || format == mv::PIXEL_RGB;
        return k == 1 ? p[1] : p[(k == 0) == red_first ? 0 : 2];
    }
    void random(std::mt19937& rng) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) set(x, y, rng() & 255, rng() & 255, rng() & 255);
    }
};

struct ScalerBox {
    mv::Scaler* s = mv::scaler_new();
    ~ScalerBox() { mv::scaler_free(s); }
};

std::vector<uint16_t> scale(mv::Scaler* s, const Source& src, int dw, int dh, uint16_t fill = 0x7BDE) {
    std::vector<uint16_t> dst((size_t)dw * dh, fill);
    mv::scale_to_rgb555(s, src.bytes.data(), src.w, src.h, src.stride, src.format, dst.data(), dw, dh);
    return dst;
}

TEST(Scaler, ContentRectangleAndBlackBars) {
    struct Case { int sw, sh, dw, dh, x, y, cw, ch; };
    const Case cases[] = {
        {1920, 1080, 640, 480, 0, 60, 640, 360},
        {1024, 768, 640, 480, 0, 0, 640, 480},
        {768, 1024, 640, 480, 140, 0, 360, 480},
        {1366, 768, 1024, 576, 0, 0, 1024, 575},   // a one-pixel bar at the bottom
        {640, 480, 640, 480, 0, 0, 640, 480},
        {643, 480, 640, 480, 0, 1, 640, 477},      // odd leftover goes to the bottom bar
        {2000, 1, 640, 480, 0, 240, 640, 1},       // a sliver keeps one row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        ScalerBox box;
        Source src(c.sw, c.sh, mv::PIXEL_BGRX);
        for (int y = 0; y < c.sh; y++)
            for (int x = 0; x < c.sw; x++) src.set(x, y, 255, 255, 255);
        for (int call = 0; call < 2; call++) {  // bars are cleared on every call
            const std::vector<uint16_t> dst = scale(box.s, src, c.dw, c.dh);
            EXPECT_EQ(c.x, box.s->x_off);
            EXPECT_EQ(c.y, box.s->y_off);
            EXPECT_EQ(c.cw, box.s->content_width);
            EXPECT_EQ(c.ch, box.s->content_height);
            for (int y = 0; y < c.dh; y++)
                for (int x = 0; x < c.dw; x++) {
                    const bool inside = x >= c.x && x < c.x + c.cw && y >= c.y && y < c.y + c.ch;
                    ASSERT_EQ(inside ? 0x7FFF : 0, dst[(size_t)y * c.dw + x]) << x << "," << y;
                }
        }
    }
}

TEST(Scaler, DirectPathShiftsEachChannel) {
    std::mt19937 rng(3);
    for (int format = mv::PIXEL_BGRX; format <= mv::PIXEL_BGR; format++) {
        SCOPED_TRACE(format);
        ScalerBox box;
        Source src(64, 48, format);
        src.random(rng);
        const std::vector<uint16_t> dst = scale(box.s, src, 64, 48);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                const uint16_t want = (uint16_t)(((src.channel(x, y, 0) >> 3) << 10) |
                                                 ((src.channel(x, y, 1) >> 3) << 5) | (src.channel(x, y, 2) >> 3));
                ASSERT_EQ(want, dst[(size_t)y * 64 + x]) << x << "," << y;
            }
    }
}

TEST(Scaler, UniformColourSurvivesAnyFilter) {
    struct Size { int sw, sh, dw, dh; };
    const Size sizes[] = {{1920, 1080, 640, 480}, {300, 200, 1024, 768}, {17, 1000, 320, 240},
                          {1000, 7, 320, 240}, {3, 3, 640, 480}, {641, 481, 640, 480}};
    const int colours[][3] = {{0, 0, 0}, {255, 255, 255}, {200, 100, 7}, {8, 16, 255}};
    for (const Size& sz : sizes) {
        for (const auto& col : colours) {
            const int format = (sz.sw + col[0]) % 4;
            SCOPED_TRACE(testing::Message() << sz.sw << "x" << sz.sh << " format " << format << " red " << col[0]);
            ScalerBox box;
            Source src(sz.sw, sz.sh, format);
            for (int y = 0; y < sz.sh; y++)
                for (int x = 0; x < sz.sw; x++) src.set(x, y, col[0], col[1], col[2]);
            const std::vector<uint16_t> dst = scale(box.s, src, sz.dw, sz.dh);
            const uint16_t want = (uint16_t)(((col[0] >> 3) << 10) | ((col[1] >> 3) << 5) | (col[2] >> 3));
            const mv::Scaler& s = *box.s;
            for (int y = s.y_off; y < s.y_off + s.content_height; y++)
                for (int x = s.x_off; x < s.x_off + s.content_width; x++)
                    ASSERT_EQ(want, dst[(size_t)y * sz.dw + x]) << x << "," << y;
        }
    }
}

// The filter computed plainly from the scaler's own tables: every vertical
// tap filters its source row again, nothing is kept between rows.
std::vector<uint16_t> reference_filter(const mv::Scaler& s, const Source& src) {
    std::vector<uint16_t> dst((size_t)s.dst_width * s.dst_height, 0);
    std::vector<int32_t> acc((size_t)s.content_width * 3);
    for (int i = 0; i < s.content_height; i++) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int vt = 0; vt < s.v_spans[i].count; vt++) {
            const int r = s.v_index[s.v_spans[i].first + vt], wv = s.v_weight[s.v_spans[i].first + vt];
            for (int x = 0; x < s.content_width; x++) {
                for (int k = 0; k < 3; k++) {
                    int32_t sum = 0;
                    for (int ht = 0; ht < s.h_spans[x].count; ht++) {
                        const int t = s.h_spans[x].first + ht;
                        sum += s.h_weight[t] * src.channel(s.h_index[t], r, k);
                    }
                    acc[(size_t)x * 3 + k] += ((sum >> 6) * wv) >> 6;
                }
            }
        }
        for (int x = 0; x < s.content_width; x++) {
            int v[3];
            for (int k = 0; k < 3; k++) v[k] = std::min(255, std::max(0, acc[(size_t)x * 3 + k] >> 12)) >> 3;
            dst[(size_t)(s.y_off + i) * s.dst_width + s.x_off + x] = (uint16_t)((v[0] << 10) | (v[1] << 5) | v[2]);
        }
    }
    return dst;
}

TEST(Scaler, FilteredPathIsExact) {
    struct Size { int sw, sh, dw, dh; };
    const Size sizes[] = {{1920, 1080, 320, 240}, {200, 150, 640, 480}, {97, 61, 64, 48},
                          {64, 100, 80, 48}, {50, 30, 64, 64}, {2, 2, 16, 16}, {641, 1, 32, 24},
                          {101, 77, 63, 47},   // reduced to an odd content width (61)
                          {31, 17, 99, 55},    // enlarged to an odd content width (99)
                          {10, 100, 11, 101},  // columns kept (one tap each), rows enlarged
                          {566, 427, 8, 6}};   // reduced about 80 times: some first taps weigh below 0
    std::mt19937 rng(11);
    for (const Size& sz : sizes) {
        for (int format = mv::PIXEL_BGRX; format <= mv::PIXEL_BGR; format++) {
            Source src(sz.sw, sz.sh, format);
            src.random(rng);
            for (bool portable : {false, true}) {  // the vector path where there is one, and the plain one
                SCOPED_TRACE(testing::Message() << sz.sw << "x" << sz.sh << " -> " << sz.dw << "x" << sz.dh
                                                << " format " << format << (portable ? " portable" : ""));
                ScalerBox box;
                box.s->portable_only = portable;
                const std::vector<uint16_t> got = scale(box.s, src, sz.dw, sz.dh);
                ASSERT_EQ(reference_filter(*box.s, src), got);
            }
        }
    }
}

TEST(Scaler, TablesAreRebuiltOnlyWhenASizeChanges) {
    ScalerBox box;
    std::mt19937 rng(5);
    Source a(100, 80, mv::PIXEL_BGRX), b(100, 80, mv::PIXEL_RGB), c(120, 80, mv::PIXEL_BGRX);
    a.random(rng);
    b.random(rng);
    c.random(rng);
    const std::vector<uint16_t> first = scale(box.s, a, 64, 48);
    // Mark the tables: a call that reuses them shows the mark in its result.
    const int32_t saved = box.s->v_weight[0];
    box.s->v_weight[0] = 0;
    EXPECT_NE(first, scale(box.s, a, 64, 48));  // same sizes: tables reused
    scale(box.s, b, 64, 48);                    // another format only: reused too
    EXPECT_EQ(0, box.s->v_weight[0]);
    box.s->v_weight[0] = saved;
    EXPECT_EQ(first, scale(box.s, a, 64, 48));
    scale(box.s, c, 64, 48);                    // another source size: rebuilt
    EXPECT_EQ(120, box.s->src_width);
    EXPECT_EQ(reference_filter(*box.s, c), scale(box.s, c, 64, 48));
    scale(box.s, c, 64, 40);                    // another destination size: rebuilt
    EXPECT_EQ(40, box.s->dst_height);
    EXPECT_EQ(reference_filter(*box.s, c), scale(box.s, c, 64, 40));
}

TEST(Scaler, PicturesOutsideTheDomainGiveBlack) {
    ScalerBox box;
    Source src(8, 8, mv::PIXEL_BGRX);
    std::vector<uint16_t> dst(64, 0x1234);
    mv::scale_to_rgb555(box.s, src.bytes.data(), 0, 8, src.stride, mv::PIXEL_BGRX, dst.data(), 8, 8);
    EXPECT_EQ(std::vector<uint16_t>(64, 0), dst);
    dst.assign(64, 0x1234);
    mv::scale_to_rgb555(box.s, src.bytes.data(), 8, 8, src.stride, 9, dst.data(), 8, 8);
    EXPECT_EQ(std::vector<uint16_t>(64, 0), dst);
    mv::scaler_reset(box.s);
    mv::scaler_reset(box.s);
    EXPECT_EQ(nullptr, box.s->h_spans);
    mv::scaler_free(nullptr);
}

}  // namespace
