// Tile encoder (see tile_encoder.h): change detection against the last coded
// picture, the choice between lossless and lossy coding, the lossless kinds,
// the lossy four-block code and the compressed SRV_FRAME packet.
#include "host/tile_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

#include "proto/protocol.h"

namespace mv {

namespace {

constexpr int32_t MAX_REFRESHES = 400;  // lossless refreshes per call, bounds a frame's extra bytes
constexpr int32_t PACKET_HEADER = 22;   // message header (5) and SRV_FRAME header (17)

inline uint64_t load64(const uint16_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void put_pixel(uint8_t* p, uint16_t v) { proto::put_u16(p, v); }

// True when the 8x8 block at a (rows stride pixels apart) differs from b.
inline bool tile_differs(const uint16_t* a, const uint16_t* b, int32_t stride) {
    for (int r = 0; r < 8; r++, a += stride, b += stride) {
        if (((load64(a) ^ load64(b)) | (load64(a + 4) ^ load64(b + 4))) != 0) return true;
    }
    return false;
}

// Copies a tile's 64 pixels (rows W pixels apart) into px; a tile that
// sticks out of the picture repeats its last column and last row.
inline void gather(const uint16_t* src, int32_t W, int32_t rows, int32_t cols, uint16_t* px) {
    if (rows == 8 && cols == 8) {
        for (int r = 0; r < 8; r++) std::memcpy(px + r * 8, src + (size_t)r * W, 16);
        return;
    }
    for (int r = 0; r < 8; r++) {
        const uint16_t* s = src + (size_t)(r < rows ? r : rows - 1) * (size_t)W;
        for (int c = 0; c < 8; c++) px[r * 8 + c] = s[c < cols ? c : cols - 1];
    }
}

// Codes a tile exactly; returns the kind, writes the payload at out and its size to *size.
int code_lossless(const uint16_t* px, uint8_t* out, int32_t* size) {
    // Distinct colours in order of first appearance, stopping at the fifth.
    uint16_t colours[5];
    colours[0] = px[0];
    int count = 1;
    for (int o = 1; o < 64; o++) {
        const uint16_t p = px[o];
        int k = 0;
        while (k < count && colours[k] != p) k++;
        if (k == count) {
            colours[count++] = p;
            if (count == 5) break;
        }
    }
    if (count == 1) {
        put_pixel(out, colours[0]);
        *size = 2;
        return proto::TILE_FILL;
    }
    if (count == 2) {
        const uint16_t c1 = colours[1];
        put_pixel(out, colours[0]);
        put_pixel(out + 2, c1);
        for (int r = 0; r < 8; r++) {
            const uint16_t* row = px + r * 8;
            unsigned mask = 0;
            for (int c = 0; c < 8; c++) mask |= (unsigned)(row[c] == c1) << c;
            out[4 + r] = (uint8_t)mask;
        }
        *size = 12;
        return proto::TILE_MONO;
    }
    if (count <= 4) {
        if (count == 3) colours[3] = colours[0];  // index 3 is never used
        for (int k = 0; k < 4; k++) put_pixel(out + 2 * k, colours[k]);
        for (int g = 0; g < 16; g++) {
            unsigned byte = 0;
            for (int j = 0; j < 4; j++) {
                const uint16_t p = px[g * 4 + j];
                // The first entry equal to the pixel; with 3 colours p3 = p0, so 3 never wins.
                const unsigned idx = p == colours[0] ? 0 : p == colours[1] ? 1 : p == colours[2] ? 2 : 3;
                byte |= idx << (2 * j);
            }
            out[8 + g] = (uint8_t)byte;
        }
        *size = 24;
        return proto::TILE_PAL4;
    }
    for (int o = 0; o < 64; o++) put_pixel(out + 2 * o, px[o]);
    *size = 128;
    return proto::TILE_RAW;
}

// True when the tile has at least three distinct colours.
bool three_or_more_colours(const uint16_t* px) {
    const uint16_t a = px[0];
    int o = 1;
    while (o < 64 && px[o] == a) o++;
    if (o == 64) return false;
    const uint16_t b = px[o];
    for (o++; o < 64; o++) {
        if (px[o] != a && px[o] != b) return true;
    }
    return false;
}

// One 4x4 sub-block of the lossy kind: end points by luma, nearest of the
// four palette entries by weighted squared distance. The work is done on
// 16-bit lanes (distances stay below 9 x 31^2) so that it vectorises.
void code_sub_block(const uint16_t* px, uint8_t* out) {
    int16_t r[16], g[16], b[16];
    uint16_t p[16];
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            const uint16_t v = px[y * 8 + x];
            p[y * 4 + x] = v;
            r[y * 4 + x] = (int16_t)((v >> 10) & 31);
            g[y * 4 + x] = (int16_t)((v >> 5) & 31);
            b[y * 4 + x] = (int16_t)(v & 31);
        }
    }
    // Smallest and largest luma; the first pixel wins ties.
    int lo = 0, hi = 0;
    int lo_luma = 5 * r[0] + 9 * g[0] + 2 * b[0], hi_luma = lo_luma;
    for (int l = 1; l < 16; l++) {
        const int luma = 5 * r[l] + 9 * g[l] + 2 * b[l];
        if (luma < lo_luma) { lo_luma = luma; lo = l; }
        if (luma > hi_luma) { hi_luma = luma; hi = l; }
    }
    const uint16_t c0 = p[lo], c1 = p[hi];
    int16_t pr[4], pg[4], pb[4];
    pr[0] = r[lo]; pr[1] = r[hi];
    pg[0] = g[lo]; pg[1] = g[hi];
    pb[0] = b[lo]; pb[1] = b[hi];
    pr[2] = (int16_t)((2 * pr[0] + pr[1] + 1) / 3); pr[3] = (int16_t)((pr[0] + 2 * pr[1] + 1) / 3);
    pg[2] = (int16_t)((2 * pg[0] + pg[1] + 1) / 3); pg[3] = (int16_t)((pg[0] + 2 * pg[1] + 1) / 3);
    pb[2] = (int16_t)((2 * pb[0] + pb[1] + 1) / 3); pb[3] = (int16_t)((pb[0] + 2 * pb[1] + 1) / 3);

    int16_t best[16], index[16];
    for (int l = 0; l < 16; l++) {
        best[l] = 32767;
        index[l] = 0;
    }
    for (int k = 0; k < 4; k++) {
        const int16_t er = pr[k], eg = pg[k], eb = pb[k];
        for (int l = 0; l < 16; l++) {
            const int16_t dr = (int16_t)(r[l] - er), dg = (int16_t)(g[l] - eg), db = (int16_t)(b[l] - eb);
            const int16_t d = (int16_t)(3 * dr * dr + 4 * dg * dg + 2 * db * db);
            // Strictly smaller only: ties keep the lower entry.
            const bool better = d < best[l];
            best[l] = better ? d : best[l];
            index[l] = better ? (int16_t)k : index[l];
        }
    }
    uint32_t word = 0;
    for (int l = 0; l < 16; l++) word |= (uint32_t)index[l] << (2 * l);
    put_pixel(out, c0);
    put_pixel(out + 2, c1);
    proto::put_u32(out + 4, word);
}

void code_block4(const uint16_t* px, uint8_t* out) {
    code_sub_block(px, out);            // top-left
    code_sub_block(px + 4, out + 8);    // top-right
    code_sub_block(px + 32, out + 16);  // bottom-left
    code_sub_block(px + 36, out + 24);  // bottom-right
}

}  // namespace

TileEncoder* encoder_new(int32_t width, int32_t height) {
    // Sizes beyond the wire's 16-bit fields would also overflow the buffer sizes.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return nullptr;
    const int64_t tiles_x = (width + 7) / 8, tiles_y = (height + 7) / 8;
    const int64_t tile_count = tiles_x * tiles_y;
    const int64_t raw_capacity = tile_count * proto::TILE_MAX_BYTES + 16;
    const uint64_t packet_capacity = compressBound((uLong)raw_capacity) + 32;
    if (raw_capacity > INT32_MAX / 2 || packet_capacity > (uint64_t)INT32_MAX) return nullptr;

    TileEncoder* e = new (std::nothrow) TileEncoder;
    if (e == nullptr) return nullptr;
    e->width = width;
    e->height = height;
    e->tiles_x = (int32_t)tiles_x;
    e->tiles_y = (int32_t)tiles_y;
    e->tile_count = (int32_t)tile_count;
    e->raw_capacity = (int32_t)raw_capacity;
    e->packet_capacity = (int32_t)packet_capacity;
    e->previous = static_cast<uint16_t*>(std::calloc((size_t)width * (size_t)height, sizeof(uint16_t)));
    e->lossy_sent = static_cast<uint8_t*>(std::calloc((size_t)tile_count, 1));
    e->age = static_cast<uint8_t*>(std::calloc((size_t)tile_count, 1));
    e->changed_last = static_cast<uint8_t*>(std::calloc((size_t)tile_count, 1));
    e->raw = static_cast<uint8_t*>(std::malloc((size_t)raw_capacity));
    e->packet = static_cast<uint8_t*>(std::malloc((size_t)packet_capacity));
    if (!e->previous || !e->lossy_sent || !e->age || !e->changed_last || !e->raw || !e->packet) {
        encoder_free(e);
        return nullptr;
    }
    return e;
}

void encoder_free(TileEncoder* enc) {
    if (enc == nullptr) return;
    std::free(enc->previous);
    std::free(enc->lossy_sent);
    std::free(enc->age);
    std::free(enc->changed_last);
    std::free(enc->raw);
    std::free(enc->packet);
    delete enc;
}

void encoder_force_full(TileEncoder* enc) {
    if (enc != nullptr) enc->force_full = 1;
}

void encoder_set_quality(TileEncoder* enc, int32_t mode, int32_t budget) {
    if (enc == nullptr) return;
    enc->mode = mode;
    enc->budget = budget;
}

int32_t encode_frame(TileEncoder* enc, const uint16_t* picture, uint32_t frame_id,
                     const uint8_t** packet) {
    if (packet != nullptr) *packet = nullptr;
    if (enc == nullptr || picture == nullptr) return 0;

    const int32_t W = enc->width, H = enc->height;
    const bool full = enc->force_full != 0;
    const int32_t mode = enc->mode, budget = enc->budget;
    uint8_t* const raw = enc->raw;
    uint8_t* wp = raw + enc->tile_count;
    int32_t refreshes = 0, coded = 0;
    uint16_t px[64];

    int32_t i = 0;
    for (int32_t ty = 0; ty < enc->tiles_y; ty++) {
        const int32_t y0 = ty * 8;
        const int32_t rows = H - y0 < 8 ? H - y0 : 8;
        for (int32_t tx = 0; tx < enc->tiles_x; tx++, i++) {
            const int32_t x0 = tx * 8;
            const int32_t cols = W - x0 < 8 ? W - x0 : 8;
            const size_t at = (size_t)y0 * (size_t)W + (size_t)x0;
            const uint16_t* src = picture + at;
            uint16_t* prev = enc->previous + at;
            const bool whole = rows == 8 && cols == 8;

            bool changed = full;
            if (!changed) {
                if (whole) {
                    changed = tile_differs(src, prev, W);
                } else {
                    for (int r = 0; r < rows && !changed; r++)
                        changed = std::memcmp(src + (size_t)r * W, prev + (size_t)r * W, (size_t)cols * 2) != 0;
                }
            }

            int kind = proto::TILE_SKIP;
            int32_t size = 0;
            if (changed) {
                const bool prev_changed = enc->changed_last[i] != 0;
                enc->changed_last[i] = 1;
                enc->age[i] = 0;
                for (int r = 0; r < rows; r++)
                    std::memcpy(prev + (size_t)r * W, src + (size_t)r * W, (size_t)cols * 2);
                gather(src, W, rows, cols, px);
                const bool candidate =
                    !full && (mode == 2 || (mode == 1 && prev_changed) ||
                              (budget != 0 && (int32_t)(wp - raw) > budget));
                if (candidate && three_or_more_colours(px)) {
                    code_block4(px, wp);
                    kind = proto::TILE_BLOCK4;
                    size = 32;
                    enc->lossy_sent[i] = 1;
                } else {
                    kind = code_lossless(px, wp, &size);
                    enc->lossy_sent[i] = 0;
                }
            } else {
                if (enc->age[i] < 255) enc->age[i]++;
                enc->changed_last[i] = 0;
                if (enc->lossy_sent[i] && enc->age[i] >= 2 && refreshes < MAX_REFRESHES) {
                    refreshes++;
                    gather(src, W, rows, cols, px);
                    kind = code_lossless(px, wp, &size);
                    enc->lossy_sent[i] = 0;
                }
            }
            raw[i] = (uint8_t)kind;
            if (kind != proto::TILE_SKIP) {
                wp += size;
                coded++;
            }
        }
    }

    enc->force_full = 0;
    if (coded == 0) return 0;

    const uLong raw_len = (uLong)(wp - raw);
    uLongf z = (uLongf)(enc->packet_capacity - PACKET_HEADER);
    if (compress2(enc->packet + PACKET_HEADER, &z, raw, raw_len, 1) != Z_OK) {
        // Only a lack of memory inside zlib gets here. The stored picture
        // already holds these tiles, so send everything again next time.
        enc->force_full = 1;
        return 0;
    }
    uint8_t* p = enc->packet;
    proto::put_header(p, (uint32_t)z + proto::FRAME_HEADER_SIZE, proto::SRV_FRAME);
    proto::put_u32(p + 5, frame_id);
    proto::put_u16(p + 9, (uint16_t)W);
    proto::put_u16(p + 11, (uint16_t)H);
    p[13] = full ? 1 : 0;
    proto::put_u32(p + 14, (uint32_t)raw_len);
    proto::put_u32(p + 18, 0);
    if (packet != nullptr) *packet = p;
    return (int32_t)z + PACKET_HEADER;
}

}  // namespace mv
