// Base64 and picture decoding for the screencast. stb_image is compiled here,
// static, so no other copy in the same program can clash with it; this file
// alone sees v2.30 (host/web/CMakeLists.txt says why).
#include "host/web/screencast_picture.h"

#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// The screencast sends PNG or JPEG; the decoder's other formats would only
// widen what a hostile browser can reach (its 16-bit PNM path reads past
// its buffer).
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace mv {

namespace {

struct Base64Table {
    uint8_t value[256];
    Base64Table() {
        std::memset(value, 0xFF, sizeof value);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }
};

const Base64Table& base64_table() {
    static const Base64Table table;  // thread-safe one-time initialisation
    return table;
}

// Whether every chunk of a PNG lies inside the file. The decoder grows its
// buffer to a chunk's announced length before it reads the chunk, so a file
// of a few hundred bytes announcing a 1 GB chunk would cost a gigabyte (and
// seconds under a sanitizer) before failing. Files of other kinds pass.
bool png_chunks_inside(const std::vector<uint8_t>& file) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return true;
    size_t at = 8;
    // A chunk's length and type are enough for the decoder to act on it,
    // even where its data and check sum are missing.
    while (file.size() - at >= 8) {
        const uint8_t* c = file.data() + at;
        const uint64_t length = (uint64_t(c[0]) << 24) | (uint64_t(c[1]) << 16) | (uint64_t(c[2]) << 8) | c[3];
        const size_t left = file.size() - at;
        if (left < 12 || length > left - 12) return false;
        if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
        at += 12 + static_cast<size_t>(length);
    }
    // Ends without IEND and without a chunk header cut short: the decoder
    // refuses what it misses, and nothing it was told of lies past the end.
    return true;
}

}  // namespace

void base64_decode(const std::string& text, std::vector<uint8_t>& out) {
    const Base64Table& table = base64_table();
    out.clear();
    out.reserve(3 * text.size() / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const uint8_t v = table.value[c];
        if (v == 0xFF) continue;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
}

bool decode_picture(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels, int32_t& w, int32_t& h,
                    int32_t max_w, int32_t max_h) {
    if (file.empty() || file.size() > 0x7FFFFFFF) return false;
    const int len = static_cast<int>(file.size());
    int iw = 0, ih = 0, comp = 0;
    if (!stbi_info_from_memory(file.data(), len, &iw, &ih, &comp)) return false;
    if (iw <= 0 || ih <= 0 || iw > kMaxPictureSide || ih > kMaxPictureSide || iw > max_w || ih > max_h ||
        static_cast<int64_t>(iw) * ih > kMaxPicturePixels)
        return false;
    if (!png_chunks_inside(file)) return false;
    stbi_uc* data = stbi_load_from_memory(file.data(), len, &iw, &ih, &comp, 4);
    if (!data) return false;
    const size_t bytes = static_cast<size_t>(iw) * static_cast<size_t>(ih) * 4;
    pixels.resize(bytes);  // keeps its capacity when shrinking
    std::memcpy(pixels.data(), data, bytes);
    stbi_image_free(data);
    w = iw;
    h = ih;
    return true;
}

}  // namespace mv
