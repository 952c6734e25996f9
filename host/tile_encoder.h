// The tile encoder: turns each stream picture (W x H pixels of RGB 5-5-5)
// into one SRV_FRAME packet that carries only the 8x8 tiles that changed
// since the last coded picture, lossless or lossy by mode and byte budget,
// plus lossless refreshes of tiles last sent lossy; the tile stream is
// compressed with zlib at level 1.
//
// Contract: one encoder per stream thread, used by that thread only, no
// locks. encoder_new allocates every buffer at its worst-case size;
// encode_frame allocates nothing of its own. The packet returned by
// encode_frame belongs to the encoder and stays valid until the next
// encode_frame or encoder_free.
#ifndef MV_HOST_TILE_ENCODER_H
#define MV_HOST_TILE_ENCODER_H

#include <cstdint>

namespace mv {

struct TileEncoder {
    int32_t width = 0, height = 0;   // picture size
    int32_t tiles_x = 0, tiles_y = 0;
    int32_t tile_count = 0;
    int32_t mode = 1;                // lossy mode: 0 budget only, 1 repeated changes, 2 always
    int32_t budget = 0;              // tile stream bytes before changed tiles turn lossy; 0 = off
    int32_t force_full = 1;          // next call codes every tile, lossless
    uint16_t* previous = nullptr;    // W x H: the picture as last coded (exact)
    uint8_t* lossy_sent = nullptr;   // per tile: last coding was lossy
    uint8_t* age = nullptr;          // per tile: calls in a row that found it unchanged, up to 255
    uint8_t* changed_last = nullptr; // per tile: changed in the previous call
    uint8_t* raw = nullptr;          // the tile stream being built
    int32_t raw_capacity = 0;        // tile_count * 129 + 16
    uint8_t* packet = nullptr;       // the packet of the last call
    int32_t packet_capacity = 0;     // compressBound(raw_capacity) + 32
};

// A new encoder for pictures of that size (mode 1, budget 0, first call
// forced full); null when the size is not positive or memory runs out.
TileEncoder* encoder_new(int32_t width, int32_t height);
void encoder_free(TileEncoder* enc);  // null is ignored
void encoder_force_full(TileEncoder* enc);
void encoder_set_quality(TileEncoder* enc, int32_t mode, int32_t budget);

// Codes one picture (width x height pixels, rows width pixels apart). Returns
// 0 when no tile needs sending, else the packet's length n with *packet set:
// a whole SRV_FRAME message whose bytes 5 to n - 1 are the payload.
int32_t encode_frame(TileEncoder* enc, const uint16_t* picture, uint32_t frame_id,
                     const uint8_t** packet);

}  // namespace mv

#endif
