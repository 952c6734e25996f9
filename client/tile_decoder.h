// MORVALIX's reader of the tile stream: draws the coded 8x8 tiles of one
// inflated SRV_FRAME straight into the 16-bit RGB 5-5-5 frame bitmap.
//
// Contract: the caller owns the stream and the pixels (the client holds its
// frame lock around the call). The stream is checked against its length
// before every payload is read, so no input makes the decoder read or write
// outside the two buffers, as long as the pixel buffer really holds
// stride x height pixels with stride >= width. Plain C-style code: the
// Windows 95 client links it, and the host's tests use it to check frames.
#ifndef MV_CLIENT_TILE_DECODER_H
#define MV_CLIENT_TILE_DECODER_H

#include <stdint.h>

// Decodes `length` bytes of tile stream into `pixels` (pixel (x, y) at
// y * stride + x). Returns 0 when every tile was decoded, -1 at the first
// fault (stream shorter than its kind bytes, unknown kind, payload past the
// end, or a size that no frame can have); tiles before a fault stay drawn.
int32_t decode_tiles(const uint8_t* stream, int32_t length, uint16_t* pixels,
                     int32_t width, int32_t height, int32_t stride);

// Per 5-bit channel (w0 * c0 + w1 * c1 + 1) / 3, packed again with bit 15
// clear. The lossy tile kind's palette uses the weights (2, 1) and (1, 2).
uint16_t blend_rgb555(uint16_t c0, uint16_t c1, int32_t w0, int32_t w1);

#endif
