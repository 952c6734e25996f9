// Feeds arbitrary tile streams into the client's decoder. The first five
// bytes choose the picture (width and height up to 1920 x 1200, a stride up
// to 15 pixels wider, and whether the rest is a zlib stream to inflate
// first, as the client does); the pixel buffer holds exactly stride x height
// pixels, so any access outside it is caught by the sanitizer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <zlib.h>

#include "client/tile_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int32_t width = 1 + (int32_t)((data[0] | (data[1] << 8)) % 1920);
    const int32_t height = 1 + (int32_t)((data[2] | ((data[3] & 0x0F) << 8)) % 1200);
    const int32_t stride = width + (data[3] >> 4);
    const bool inflate_first = (data[4] & 1) != 0;
    data += 5;
    size -= 5;

    uint16_t* pixels = static_cast<uint16_t*>(malloc((size_t)stride * (size_t)height * sizeof(uint16_t)));
    if (pixels == nullptr) return 0;
    if (inflate_first) {
        // The largest stream a picture of this size can have.
        const int32_t tiles = ((width + 7) / 8) * ((height + 7) / 8);
        uLongf len = (uLongf)tiles * 129 + 16;
        uint8_t* raw = static_cast<uint8_t*>(malloc(len));
        if (raw != nullptr && uncompress(raw, &len, data, (uLong)size) == Z_OK)
            decode_tiles(raw, (int32_t)len, pixels, width, height, stride);
        free(raw);
    } else {
        decode_tiles(data, (int32_t)size, pixels, width, height, stride);
    }
    free(pixels);
    return 0;
}
