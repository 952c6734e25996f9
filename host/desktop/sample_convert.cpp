// Captured sound packets to float samples, and capture formats from wave
// format records. Integer samples are scaled by one power of two each, so the
// most negative value gives exactly -1.0.
#include "host/desktop/sample_convert.h"

#include <algorithm>
#include <cstring>

namespace mv {

namespace {

constexpr uint16_t TAG_FLOAT = 3;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr size_t WAVE_FIXED_SIZE = 18;       // up to and including the extra size
constexpr size_t EXTENSIBLE_SIZE = 40;       // fixed part plus 22 extra bytes
constexpr size_t SUBFORMAT_OFFSET = 24;
// The IEEE float sub-format GUID 00000003-0000-0010-8000-00AA00389B71 as
// stored: the first three fields little-endian, the last eight bytes as is.
constexpr uint8_t SUBTYPE_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

SampleFormat process_capture_format() {
    SampleFormat f;
    f.rate = 48000;
    f.channels = 2;
    f.bits = 16;
    f.is_float = false;
    return f;
}

bool sample_format_from_wave(const uint8_t* bytes, size_t size, SampleFormat& out) {
    if (bytes == nullptr || size < WAVE_FIXED_SIZE) return false;
    const uint16_t tag = read_u16(bytes);
    SampleFormat f;
    f.channels = read_u16(bytes + 2);
    // Rates beyond the int32 range are nonsense; 0 makes audio_push ignore them.
    const uint32_t rate = read_u32(bytes + 4);
    f.rate = rate > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(rate);
    f.bits = read_u16(bytes + 14);
    const uint16_t extra = read_u16(bytes + 16);
    if (tag == TAG_FLOAT) {
        f.is_float = true;
    } else if (tag == TAG_EXTENSIBLE && extra >= EXTENSIBLE_SIZE - WAVE_FIXED_SIZE && size >= EXTENSIBLE_SIZE) {
        f.is_float = std::memcmp(bytes + SUBFORMAT_OFFSET, SUBTYPE_FLOAT, sizeof SUBTYPE_FLOAT) == 0;
    }
    out = f;
    return true;
}

void convert_packet(const SampleFormat& fmt, const uint8_t* data, uint32_t frames, bool silent,
                    std::vector<float>& out) {
    const size_t channels = fmt.channels > 0 ? static_cast<size_t>(fmt.channels) : 0;
    const size_t n = static_cast<size_t>(frames) * channels;
    out.resize(n);
    const bool known_int = !fmt.is_float && (fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32);
    const bool known_float = fmt.is_float && fmt.bits == 32;
    if (silent || data == nullptr || n == 0 || !(known_int || known_float)) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    float* dst = out.data();
    if (known_float) {
        std::memcpy(dst, data, n * sizeof(float));
        return;
    }
    switch (fmt.bits) {
    case 16: {
        const float scale = 1.0f / 32768.0f;
        for (size_t i = 0; i < n; i++) {
            const uint8_t* p = data + 2 * i;
            dst[i] = static_cast<float>(static_cast<int16_t>(read_u16(p))) * scale;
        }
        break;
    }
    case 24: {
        // The three bytes go to the top of an unsigned word, which is then
        // read as signed: no shift ever overflows a signed value.
        const float scale = 1.0f / 2147483648.0f;
        for (size_t i = 0; i < n; i++) {
            const uint8_t* p = data + 3 * i;
            const uint32_t word = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 24);
            dst[i] = static_cast<float>(static_cast<int32_t>(word)) * scale;
        }
        break;
    }
    default: {  // 32
        const float scale = 1.0f / 2147483648.0f;
        for (size_t i = 0; i < n; i++) {
            dst[i] = static_cast<float>(static_cast<int32_t>(read_u32(data + 4 * i))) * scale;
        }
        break;
    }
    }
}

}  // namespace mv
