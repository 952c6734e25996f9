// Picture scaler (see scaler.h): content rectangle, black bars, the direct
// path at equal size, and the separable fixed-point filter.
//
// The filter's result for a destination pixel is, per channel,
//   clamp(sum over vertical taps (r, wv) of ((S(r) >> 6) * wv) >> 6, >> 12) >> 3
// with S(r) = sum over horizontal taps (c, wh) of wh * channel(r, c). S(r)
// depends only on the source row, so each horizontally filtered row is kept
// while the following destination rows still use it; the sums and shifts
// are exactly those above, in the same order.
#include "host/scaler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/source.h"

namespace mv {

namespace {

constexpr int32_t ONE = 4096;  // weight 1.0

inline int32_t trunc_to_int(double v) { return (int32_t)v; }  // toward zero

inline uint16_t pack555(int32_t r, int32_t g, int32_t b) {
    return (uint16_t)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Byte layout of a pixel format: bytes per pixel and where red and blue are
// (green is always byte 1).
template <int BPP, int RED, int BLUE>
struct Layout {
    static constexpr int bpp = BPP, red = RED, blue = BLUE;
};
using LayoutBGRX = Layout<4, 2, 0>;
using LayoutRGBX = Layout<4, 0, 2>;
using LayoutRGB = Layout<3, 0, 2>;
using LayoutBGR = Layout<3, 2, 0>;

template <class L>
void scale_direct(const Scaler& s, const uint8_t* src, int32_t stride, uint16_t* dst) {
    for (int32_t y = 0; y < s.content_height; y++) {
        const uint8_t* p = src + (size_t)y * (size_t)stride;
        uint16_t* d = dst + (size_t)(s.y_off + y) * (size_t)s.dst_width + s.x_off;
        for (int32_t x = 0; x < s.content_width; x++, p += L::bpp)
            d[x] = pack555(p[L::red], p[1], p[L::blue]);
    }
}

// S(r) >> 6 of one source row for every content column, into four 16-bit
// lanes per column, lane k from byte k of the pixels (lane 3 stays 0).
// S(r) >> 6 fits 16 bits: the weights of a span add up to 4096 and only the
// first may be negative, by at most half a unit per tap.
template <class L>
void filter_row(const Scaler& s, const uint8_t* row, int16_t* out) {
    const TapSpan* spans = s.h_spans;
    const int32_t* index = s.h_index;
    const int32_t* weight = s.h_weight;
    for (int32_t x = 0; x < s.content_width; x++, out += 4) {
        int32_t c0 = 0, c1 = 0, c2 = 0;
        const int32_t end = spans[x].first + spans[x].count;
        for (int32_t t = spans[x].first; t < end; t++) {
            const uint8_t* p = row + (size_t)index[t] * L::bpp;
            const int32_t w = weight[t];
            c0 += w * p[0];
            c1 += w * p[1];
            c2 += w * p[2];
        }
        out[0] = (int16_t)(c0 >> 6);
        out[1] = (int16_t)(c1 >> 6);
        out[2] = (int16_t)(c2 >> 6);
        out[3] = 0;
    }
}

#if defined(__SSE2__)
// The same for 4-byte pixels, two taps per step: the two pixels' bytes are
// interleaved into 16-bit lanes and multiplied and added in pairs with the
// taps' weights. The fourth byte is loaded with its pixel; its lane is never
// used.
template <int PAIRS>
void filter_row_sse2(const Scaler& s, const uint8_t* row, int16_t* out) {
    const int32_t pairs = PAIRS > 0 ? PAIRS : s.h_pair_count;
    const int32_t* tap = s.h_pairs;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x < s.content_width; x++, out += 4) {
        __m128i sum = zero;
        for (int32_t p = 0; p < pairs; p++, tap += 3) {
            uint32_t a, b;
            std::memcpy(&a, row + tap[0], 4);
            std::memcpy(&b, row + tap[1], 4);
            const __m128i ab = _mm_unpacklo_epi8(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)a), _mm_cvtsi32_si128((int)b)), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(ab, _mm_set1_epi32(tap[2])));
        }
        sum = _mm_srai_epi32(sum, 6);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(sum, sum));
    }
}

// Sums the vertical taps of one destination row over the cached rows, two
// columns per step, and writes the packed pixels. Per lane:
// ((h * wv) >> 6) summed, >> 12, clamped to 0..255 by the saturating packs.
// TAPS > 0 fixes the tap count so that rows and weights stay in registers.
template <class L, int TAPS>
void vertical_sse2(const int16_t* const* rows, const int32_t* wv, int32_t count, int32_t cw, uint16_t* d) {
    const int32_t taps = TAPS > 0 ? TAPS : count;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x < cw; x += 2) {
        __m128i a0 = zero, a1 = zero;
        for (int32_t t = 0; t < taps; t++) {
            const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + (size_t)x * 4));
            const __m128i wt = _mm_set1_epi32(wv[t] & 0xFFFF);
            a0 = _mm_add_epi32(a0, _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(h, zero), wt), 6));
            a1 = _mm_add_epi32(a1, _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(h, zero), wt), 6));
        }
        const __m128i bytes = _mm_packus_epi16(
            _mm_packs_epi32(_mm_srai_epi32(a0, 12), _mm_srai_epi32(a1, 12)), zero);
        uint64_t v;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), bytes);
        d[x] = pack555((v >> (8 * L::red)) & 255, (v >> 8) & 255, (v >> (8 * L::blue)) & 255);
        if (x + 1 < cw) {
            v >>= 32;
            d[x + 1] = pack555((v >> (8 * L::red)) & 255, (v >> 8) & 255, (v >> (8 * L::blue)) & 255);
        }
    }
}

template <class L>
void vertical_sse2_any(const int16_t* const* rows, const int32_t* wv, int32_t taps, int32_t cw, uint16_t* d) {
    switch (taps) {
    case 1: vertical_sse2<L, 1>(rows, wv, taps, cw, d); break;
    case 2: vertical_sse2<L, 2>(rows, wv, taps, cw, d); break;
    case 3: vertical_sse2<L, 3>(rows, wv, taps, cw, d); break;
    case 4: vertical_sse2<L, 4>(rows, wv, taps, cw, d); break;
    default: vertical_sse2<L, 0>(rows, wv, taps, cw, d); break;
    }
}
#endif

// The portable vertical step: the accumulator row sums ((h * wv) >> 6) per
// lane over the taps, then each column is shifted, clamped and packed.
template <class L>
void vertical_portable(Scaler& s, const int16_t* const* rows, const int32_t* wv, int32_t taps, uint16_t* d) {
    int32_t* acc = s.accumulator;
    const int32_t n = s.content_width * 4;
    std::memset(acc, 0, (size_t)n * sizeof(int32_t));
    for (int32_t t = 0; t < taps; t++) {
        const int16_t* h = rows[t];
        const int32_t w = wv[t];
        for (int32_t k = 0; k < n; k++) acc[k] += (h[k] * w) >> 6;
    }
    for (int32_t x = 0; x < s.content_width; x++) {
        const int32_t* a = acc + (size_t)x * 4;
        d[x] = pack555(clamp255(a[L::red] >> 12), clamp255(a[1] >> 12), clamp255(a[L::blue] >> 12));
    }
}

template <class L>
void scale_filtered(Scaler& s, const uint8_t* src, int32_t stride, uint16_t* dst) {
#if defined(__SSE2__)
    const bool vector = !s.portable_only;
#else
    const bool vector = false;
#endif
    // The cache belongs to one source picture.
    for (int32_t k = 0; k < s.row_slots; k++) s.row_cache_src[k] = -1;
    const int16_t** rows = s.tap_rows;

    for (int32_t i = 0; i < s.content_height; i++) {
        const TapSpan span = s.v_spans[i];
        const int32_t* wv = s.v_weight + span.first;
        uint16_t* d = dst + (size_t)(s.y_off + i) * (size_t)s.dst_width + s.x_off;
        const int32_t taps = span.count;
        for (int32_t t = 0; t < taps; t++) {
            const int32_t r = s.v_index[span.first + t];
            const int32_t slot = r % s.row_slots;
            int16_t* h = s.row_cache + (size_t)slot * (size_t)s.row_stride;
            if (s.row_cache_src[slot] != r) {
                const uint8_t* row = src + (size_t)r * (size_t)stride;
#if defined(__SSE2__)
                if (vector && L::bpp == 4) {
                    switch (s.h_pair_count) {
                    case 1: filter_row_sse2<1>(s, row, h); break;
                    case 2: filter_row_sse2<2>(s, row, h); break;
                    default: filter_row_sse2<0>(s, row, h); break;
                    }
                } else {
                    filter_row<L>(s, row, h);
                }
#else
                filter_row<L>(s, row, h);
#endif
                s.row_cache_src[slot] = r;
            }
            rows[t] = h;
        }
#if defined(__SSE2__)
        if (vector) {
            vertical_sse2_any<L>(rows, wv, taps, s.content_width, d);
            continue;
        }
#endif
        vertical_portable<L>(s, rows, wv, taps, d);
    }
}

// Most source rows that one content row reads, first to last; the row cache
// needs that many slots so that one content row never evicts its own rows.
int32_t row_extent(const TapSpan* spans, const int32_t* index, int32_t n) {
    int32_t extent = 1;
    for (int32_t i = 0; i < n; i++) {
        if (spans[i].count == 0) continue;
        int32_t lo = index[spans[i].first], hi = lo;
        for (int32_t t = spans[i].first; t < spans[i].first + spans[i].count; t++) {
            if (index[t] < lo) lo = index[t];
            if (index[t] > hi) hi = index[t];
        }
        if (hi - lo + 1 > extent) extent = hi - lo + 1;
    }
    return extent;
}

// The horizontal taps regrouped in pairs for the vector path.
bool build_pairs(Scaler* s) {
    int32_t most = 1;
    for (int32_t x = 0; x < s->content_width; x++)
        if (s->h_spans[x].count > most) most = s->h_spans[x].count;
    const int32_t pairs = (most + 1) / 2;
    s->h_pair_count = pairs;
    s->h_pairs = static_cast<int32_t*>(std::malloc((size_t)s->content_width * (size_t)pairs * 3 * sizeof(int32_t)));
    if (s->h_pairs == nullptr) return false;
    int32_t* out = s->h_pairs;
    for (int32_t x = 0; x < s->content_width; x++) {
        const TapSpan span = s->h_spans[x];
        const int32_t pad = span.count > 0 ? s->h_index[span.first] : 0;  // any pixel of the row will do
        for (int32_t p = 0; p < pairs; p++, out += 3) {
            const int32_t t0 = 2 * p, t1 = 2 * p + 1;
            const int32_t i0 = t0 < span.count ? s->h_index[span.first + t0] : pad;
            const int32_t i1 = t1 < span.count ? s->h_index[span.first + t1] : pad;
            const int32_t w0 = t0 < span.count ? s->h_weight[span.first + t0] : 0;
            const int32_t w1 = t1 < span.count ? s->h_weight[span.first + t1] : 0;
            out[0] = i0 * 4;
            out[1] = i1 * 4;
            out[2] = (int32_t)((uint32_t)(w0 & 0xFFFF) | ((uint32_t)(w1 & 0xFFFF) << 16));
        }
    }
    return true;
}

bool rebuild(Scaler* s, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    scaler_reset(s);
    s->src_width = sw;
    s->src_height = sh;
    s->dst_width = dw;
    s->dst_height = dh;
    // Content rectangle: the largest centred one of the source's shape. The
    // products are taken in 64 bits; they fit 32 bits for every real size.
    if ((int64_t)sw * dh > (int64_t)sh * dw) {
        s->content_width = dw;
        s->content_height = (int32_t)((int64_t)sh * dw / sw);
        s->x_off = 0;
        s->y_off = (dh - s->content_height) / 2;
    } else {
        s->content_height = dh;
        s->content_width = (int32_t)((int64_t)sw * dh / sh);
        s->y_off = 0;
        s->x_off = (dw - s->content_width) / 2;
    }
    // A sliver of a picture still gets one pixel; its offset stays where the
    // empty rectangle would have been centred.
    if (s->content_width < 1) s->content_width = 1;
    if (s->content_height < 1) s->content_height = 1;

    if (!build_taps(sw, s->content_width, &s->h_spans, &s->h_index, &s->h_weight) ||
        !build_taps(sh, s->content_height, &s->v_spans, &s->v_index, &s->v_weight)) {
        scaler_reset(s);
        return false;
    }
    s->row_slots = row_extent(s->v_spans, s->v_index, s->content_height);
    // Cached rows cover an even number of columns for the two-column vector
    // step; the spare column is zeroed once and never written.
    s->row_stride = ((s->content_width + 1) & ~1) * 4;
    int32_t most_v = 1;
    for (int32_t i = 0; i < s->content_height; i++)
        if (s->v_spans[i].count > most_v) most_v = s->v_spans[i].count;
    s->row_cache = static_cast<int16_t*>(std::calloc((size_t)s->row_stride * (size_t)s->row_slots, sizeof(int16_t)));
    s->row_cache_src = static_cast<int32_t*>(std::malloc((size_t)s->row_slots * sizeof(int32_t)));
    s->accumulator = static_cast<int32_t*>(std::malloc((size_t)s->row_stride * sizeof(int32_t)));
    s->tap_rows = static_cast<const int16_t**>(std::malloc((size_t)most_v * sizeof(int16_t*)));
    if (!s->row_cache || !s->row_cache_src || !s->accumulator || !s->tap_rows || !build_pairs(s)) {
        scaler_reset(s);
        return false;
    }
    return true;
}

}  // namespace

Scaler* scaler_new() { return new (std::nothrow) Scaler; }

void scaler_free(Scaler* s) {
    if (s == nullptr) return;
    scaler_reset(s);
    delete s;
}

void scaler_reset(Scaler* s) {
    if (s == nullptr) return;
    std::free(s->h_spans);
    std::free(s->v_spans);
    std::free(s->h_index);
    std::free(s->h_weight);
    std::free(s->v_index);
    std::free(s->v_weight);
    std::free(s->row_cache);
    std::free(s->row_cache_src);
    std::free(s->accumulator);
    std::free(s->tap_rows);
    std::free(s->h_pairs);
    s->h_spans = s->v_spans = nullptr;
    s->h_index = s->h_weight = s->v_index = s->v_weight = nullptr;
    s->row_cache = nullptr;
    s->row_cache_src = s->accumulator = s->h_pairs = nullptr;
    s->tap_rows = nullptr;
    s->row_stride = 0;
    s->h_pair_count = 0;
    s->row_slots = 0;
}

bool build_taps(int32_t n_src, int32_t n_dst, TapSpan** spans_out, int32_t** index_out,
                int32_t** weight_out) {
    *spans_out = nullptr;
    *index_out = *weight_out = nullptr;
    if (n_src < 1 || n_dst < 1) return false;
    const size_t cap = ((size_t)(n_src + n_dst - 1) / (size_t)n_dst + 3) * (size_t)n_dst;
    TapSpan* spans = static_cast<TapSpan*>(std::malloc((size_t)n_dst * sizeof(TapSpan)));
    int32_t* index = static_cast<int32_t*>(std::malloc(cap * sizeof(int32_t)));
    int32_t* weight = static_cast<int32_t*>(std::malloc(cap * sizeof(int32_t)));
    if (!spans || !index || !weight) {
        std::free(spans);
        std::free(index);
        std::free(weight);
        return false;
    }
    int32_t n = 0;  // taps so far
    for (int32_t i = 0; i < n_dst; i++) {
        spans[i].first = n;
        if (n_src < n_dst) {
            // Enlarging: bilinear, always two taps.
            const double x = (i + 0.5) * n_src / n_dst - 0.5;
            if (x < 0) {
                index[n] = 0; weight[n] = ONE;
                index[n + 1] = 0; weight[n + 1] = 0;
            } else {
                const int32_t i0 = trunc_to_int(x);
                const double frac = x - i0;
                const int32_t i1 = i0 + 1 < n_src ? i0 + 1 : n_src - 1;
                const int32_t f = trunc_to_int(frac * ONE + 0.5);
                index[n] = i0; weight[n] = ONE - f;
                index[n + 1] = i1; weight[n + 1] = f;
            }
            n += 2;
            spans[i].count = 2;
        } else {
            // Reducing or equal: average the source interval [x0, x1).
            const double x0 = (double)i * n_src / n_dst;
            const double x1 = (double)(i + 1) * n_src / n_dst;
            const double span = x1 - x0;
            int32_t last = trunc_to_int(x1);
            if (last >= n_src) last = n_src - 1;
            const int32_t first_tap = n;
            int32_t sum = 0;
            for (int32_t k = trunc_to_int(x0); k <= last; k++) {
                const double overlap = std::fmin(k + 1.0, x1) - std::fmax((double)k, x0);
                const int32_t w = trunc_to_int(overlap / span * ONE + 0.5);
                if (w > 0) {
                    index[n] = k;
                    weight[n] = w;
                    sum += w;
                    n++;
                }
            }
            if (n > first_tap) weight[first_tap] += ONE - sum;
            spans[i].count = n - first_tap;
        }
    }
    *spans_out = spans;
    *index_out = index;
    *weight_out = weight;
    return true;
}

void scale_to_rgb555(Scaler* s, const uint8_t* src, int32_t src_width, int32_t src_height,
                     int32_t stride, int32_t format, uint16_t* dst, int32_t dst_width,
                     int32_t dst_height) {
    if (s == nullptr || dst == nullptr || dst_width < 1 || dst_height < 1) return;
    const size_t dst_bytes = (size_t)dst_width * (size_t)dst_height * sizeof(uint16_t);
    if (src == nullptr || src_width < 1 || src_height < 1 || format < PIXEL_BGRX || format > PIXEL_BGR) {
        std::memset(dst, 0, dst_bytes);
        return;
    }
    if (s->h_spans == nullptr || src_width != s->src_width || src_height != s->src_height ||
        dst_width != s->dst_width || dst_height != s->dst_height) {
        if (!rebuild(s, src_width, src_height, dst_width, dst_height)) {
            std::memset(dst, 0, dst_bytes);
            return;
        }
    }
    if (s->content_width < dst_width || s->content_height < dst_height) std::memset(dst, 0, dst_bytes);

    const bool direct = s->content_width == src_width && s->content_height == src_height;
    switch (format) {
    case PIXEL_BGRX:
        direct ? scale_direct<LayoutBGRX>(*s, src, stride, dst) : scale_filtered<LayoutBGRX>(*s, src, stride, dst);
        break;
    case PIXEL_RGBX:
        direct ? scale_direct<LayoutRGBX>(*s, src, stride, dst) : scale_filtered<LayoutRGBX>(*s, src, stride, dst);
        break;
    case PIXEL_RGB:
        direct ? scale_direct<LayoutRGB>(*s, src, stride, dst) : scale_filtered<LayoutRGB>(*s, src, stride, dst);
        break;
    default:
        direct ? scale_direct<LayoutBGR>(*s, src, stride, dst) : scale_filtered<LayoutBGR>(*s, src, stride, dst);
        break;
    }
}

}  // namespace mv
