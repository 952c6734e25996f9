// The picture scaler: fits a captured picture (any size, BGRX, RGBX, RGB or
// BGR) into the stream's RGB 5-5-5 picture buffer, keeping its shape inside
// black bars. Separable fixed-point resampling: bilinear when enlarging, area
// averaging when reducing, with 12-bit weights (4096 = 1.0) kept in tables
// that are rebuilt only when a size changes.
//
// Contract: one Scaler per stream thread, used by that thread only, no
// locks. The caller owns the Scaler, the source pixels and the destination.
#ifndef MV_HOST_SCALER_H
#define MV_HOST_SCALER_H

#include <cstdint>

namespace mv {

// The taps of one destination column or row: `count` consecutive entries of
// the index and weight arrays from `first`.
struct TapSpan {
    int32_t count = 0;
    int32_t first = 0;
};

struct Scaler {
    int32_t src_width = 0, src_height = 0;  // sizes the tables were built for
    int32_t dst_width = 0, dst_height = 0;
    int32_t x_off = 0, y_off = 0;           // content rectangle inside the destination
    int32_t content_width = 0, content_height = 0;
    TapSpan* h_spans = nullptr;             // one per content column
    TapSpan* v_spans = nullptr;             // one per content row
    int32_t* h_index = nullptr;             // source column of each horizontal tap
    int32_t* h_weight = nullptr;
    int32_t* v_index = nullptr;             // source row of each vertical tap
    int32_t* v_weight = nullptr;
    // Working state of the filtered path, sized with the tables so that a
    // call allocates nothing. Each source row is filtered horizontally once
    // per picture into a small ring of rows (four 16-bit lanes per content
    // column, one per byte of the source pixel) that the destination rows
    // sharing it reuse; the vertical taps then sum those rows per column.
    int16_t* row_cache = nullptr;           // row_slots rows of row_stride lanes
    int32_t* row_cache_src = nullptr;       // source row held by each slot, -1 = none
    int32_t row_slots = 0;
    int32_t row_stride = 0;                 // lanes per cached row: 4 per column, even column count
    int32_t* accumulator = nullptr;         // portable path: row_stride sums of one destination row
    const int16_t** tap_rows = nullptr;     // the cached row of each vertical tap of one destination row
    // Horizontal taps in pairs for the vector path: byte offsets of two
    // source pixels and their weights as two 16-bit halves (a zero weight
    // pads an odd count); h_pair_count pairs per content column.
    int32_t* h_pairs = nullptr;             // 3 entries per pair: offset 0, offset 1, weights
    int32_t h_pair_count = 0;
    bool portable_only = false;             // true: skip the vector path (tests compare both)
};

Scaler* scaler_new();           // every field zero, no tables; null when out of memory
void scaler_free(Scaler* s);    // null is ignored
void scaler_reset(Scaler* s);   // frees the tables, pointers back to null

// Builds the taps of one direction for n_src source and n_dst destination
// pixels (both at least 1) into newly allocated arrays that the caller frees
// with std::free. False (and all three null) when memory runs out.
bool build_taps(int32_t n_src, int32_t n_dst, TapSpan** spans, int32_t** index, int32_t** weight);

// Writes the whole dst_width x dst_height destination (content and bars)
// from a source of at least 1 x 1 pixels, `stride` bytes per source row,
// `format` one of the PIXEL_ values of host/source.h. A source of no pixels,
// an unknown format or a failed table allocation leaves a black picture.
void scale_to_rgb555(Scaler* s, const uint8_t* src, int32_t src_width, int32_t src_height,
                     int32_t stride, int32_t format, uint16_t* dst, int32_t dst_width,
                     int32_t dst_height);

}  // namespace mv

#endif
