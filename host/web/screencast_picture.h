// The screencast's pictures: Base64 text to file bytes, file bytes (PNG or
// JPEG) to 8-bit RGBA pixels with stb_image.
#ifndef MV_HOST_WEB_SCREENCAST_PICTURE_H
#define MV_HOST_WEB_SCREENCAST_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mv {

// Largest picture side accepted; a bigger one is refused before decoding
// (a small file can announce gigabytes of pixels).
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = 64ll * 1024 * 1024;

// Decodes standard Base64 into out (emptied first); characters outside the
// alphabet ("=", line breaks, anything else) are skipped, leftover bits dropped.
void base64_decode(const std::string& text, std::vector<uint8_t>& out);

// Decodes a picture file into RGBA rows (stride w * 4), pixels resized to
// exactly w * h * 4 bytes (its storage reused). False for data that is no
// picture, a 0-sized picture, one over the limits above or wider than max_w
// or taller than max_h, and a PNG with a chunk that reaches past the file's
// end; pixels, w and h are then unchanged. Everything is checked before the
// decoder reserves memory, so a hostile file costs no more than its own size.
bool decode_picture(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels, int32_t& w, int32_t& h,
                    int32_t max_w = kMaxPictureSide, int32_t max_h = kMaxPictureSide);

}  // namespace mv

#endif
