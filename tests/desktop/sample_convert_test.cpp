// Captured packets to float samples (every width and the silent flag) and
// capture formats read from wave format records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/desktop/sample_convert.h"

namespace {

using mv::SampleFormat;

// Builds a format with the rate fixed at 48000; only channels, width and the float flag vary
// between tests.
SampleFormat fmt(int32_t channels, int32_t bits, bool is_float) {
    SampleFormat f;
    f.rate = 48000;
    f.channels = channels;
    f.bits = bits;
    f.is_float = is_float;
    return f;
}

struct IntCase {
    const char* name;
    int32_t bits;
    std::vector<uint8_t> bytes;  // one mono sample
    float expected;
};

// Integer samples are read little-endian and signed, then divided by 2^(bits-1). For example,
// 24-bit {00 00 40} is 0x400000 = 4194304, and 4194304 / 8388608 = 0.5. 32-bit {00 00 01 00} is
// 65536 / 2^31 = 1/32768.
TEST(ConvertPacket, IntegerSamplesScaleByTheirWidth) {
    const IntCase cases[] = {
        {"16 min", 16, {0x00, 0x80}, -1.0f},
        {"16 max", 16, {0xFF, 0x7F}, 32767.0f / 32768.0f},
        {"16 zero", 16, {0x00, 0x00}, 0.0f},
        {"16 minus one", 16, {0xFF, 0xFF}, -1.0f / 32768.0f},
        {"24 min", 24, {0x00, 0x00, 0x80}, -1.0f},
        {"24 max", 24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
        {"24 minus one", 24, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
        {"24 byte order", 24, {0x01, 0x00, 0x00}, 1.0f / 8388608.0f},
        {"24 half", 24, {0x00, 0x00, 0x40}, 0.5f},
        {"32 min", 32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {"32 half", 32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {"32 minus half", 32, {0x00, 0x00, 0x00, 0xC0}, -0.5f},
        {"32 byte order", 32, {0x00, 0x00, 0x01, 0x00}, 1.0f / 32768.0f},
    };
    for (const IntCase& c : cases) {
        std::vector<float> out;
        // One frame of one channel with the silent flag off.
        mv::convert_packet(fmt(1, c.bits, false), c.bytes.data(), 1, false, out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(out[0], c.expected) << c.name;
    }
}

TEST(ConvertPacket, StereoPacketKeepsInterleavedOrder) {
    // Two 24-bit stereo frames: L0 R0 L1 R1.
    const uint8_t data[] = {0, 0, 0x40, 0, 0, 0xC0, 0, 0, 0x80, 0xFF, 0xFF, 0x7F};
    std::vector<float> out;
    mv::convert_packet(fmt(2, 24, false), data, 2, false, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    EXPECT_FLOAT_EQ(out[2], -1.0f);
    EXPECT_FLOAT_EQ(out[3], 8388607.0f / 8388608.0f);
}

TEST(ConvertPacket, Float32IsCopiedBitForBit) {
    const float src[] = {0.25f, -1.5f, 3.0e-7f, -0.0f, 1.0f, -0.75f};
    uint8_t data[sizeof src];
    std::memcpy(data, src, sizeof src);
    std::vector<float> out;
    mv::convert_packet(fmt(2, 32, true), data, 3, false, out);
    ASSERT_EQ(out.size(), 6u);
    // The bytes are compared rather than the floats, so -0.0 must stay -0.0, which a float
    // comparison would not tell apart from 0.0.
    EXPECT_EQ(std::memcmp(out.data(), src, sizeof src), 0);
}

struct SilenceCase {
    const char* name;
    int32_t channels;
    int32_t bits;
    bool is_float;
    bool silent_flag;
};

// Packets that cannot be read become silence of their own length, also where
// a previous packet left other values in the scratch buffer. The data is one
// byte a sample, too short for every width here but 8 bits, so a conversion
// that read it anyway would show under AddressSanitizer.
TEST(ConvertPacket, UnreadablePacketsGiveSilenceOfTheirLength) {
    // The silent-flag rows use formats that would otherwise be readable. The other rows use widths
    // outside 16, 24 and 32 integer or 32 float.
    const SilenceCase cases[] = {
        {"silent flag 16", 2, 16, false, true},
        {"silent flag float", 2, 32, true, true},
        {"8-bit", 2, 8, false, false},
        {"20-bit", 1, 20, false, false},
        {"64-bit integer", 2, 64, false, false},
        {"zero width", 2, 0, false, false},
        {"64-bit float", 2, 64, true, false},
        {"16-bit float", 2, 16, true, false},
        {"24-bit float", 6, 24, true, false},
    };
    const uint32_t frames = 37;
    for (const SilenceCase& c : cases) {
        // The output starts with 500 values of 9.0, more than the largest packet here (37 * 6 =
        // 222), so it checks that the result is resized down and zeroed rather than padded.
        std::vector<uint8_t> data(frames * c.channels, 0x7F);
        std::vector<float> out(500, 9.0f);
        mv::convert_packet(fmt(c.channels, c.bits, c.is_float), data.data(), frames, c.silent_flag, out);
        // The length is frames times channels, for example 37 * 2 = 74.
        ASSERT_EQ(out.size(), static_cast<size_t>(frames) * c.channels) << c.name;
        for (float v : out) ASSERT_EQ(v, 0.0f) << c.name;
    }
}

TEST(ConvertPacket, ReusedScratchHoldsOnlyTheNewPacket) {
    std::vector<float> out;
    const uint8_t big[] = {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40};
    // 0x4000 as a signed 16-bit value is 16384, which is 0.5; four of them fill the output first.
    mv::convert_packet(fmt(2, 16, false), big, 2, false, out);
    ASSERT_EQ(out.size(), 4u);
    const uint8_t small[] = {0x00, 0xC0, 0x00, 0x20};
    mv::convert_packet(fmt(2, 16, false), small, 1, false, out);
    ASSERT_EQ(out.size(), 2u);
    // 0xC000 is -16384, giving -0.5, and 0x2000 is 8192, giving 0.25, with no values left over
    // from the larger packet.
    EXPECT_FLOAT_EQ(out[0], -0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    // Zero frames with null data yields an empty output.
    mv::convert_packet(fmt(2, 16, false), nullptr, 0, false, out);
    EXPECT_TRUE(out.empty());
}

// A wave format record: the 18-byte fixed part, then (for the extensible
// tag) valid bits, channel mask and a sub-format GUID.
std::vector<uint8_t> wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible_float,
                          bool extensible_part) {
    // Every field is written little-endian. The fixed part is 2+2+4+4+2+2+2 = 18 bytes, and the
    // extension size field is 22 or 0.
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(tag);
    u16(channels);
    u32(rate);
    // Bytes per second and block alignment are derived from the width in whole bytes.
    u32(rate * channels * (bits / 8));
    u16(channels * (bits / 8));
    u16(bits);
    u16(extensible_part ? 22 : 0);
    if (extensible_part) {
        u16(bits);
        // Channel mask of 3, followed by the 16-byte sub-format.
        u32(3);
        // The PCM sub-format differs from the float one in its first byte only.
        const uint8_t guid[16] = {static_cast<uint8_t>(extensible_float ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0,
                                  0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guid, guid + 16);
    }
    return b;
}

struct WaveCase {
    const char* name;
    std::vector<uint8_t> record;
    int32_t rate, channels, bits;
    bool is_float;
};

// Tag 3 means float. Tag 0xFFFE decides float from its sub-format only when the extension is
// present, and without it the record reads as not float. An unknown tag still parses. A rate of
// 0x80000000, too large for int32, comes back as 0.
TEST(SampleFormatFromWave, ReadsRateChannelsWidthAndFloat) {
    const WaveCase cases[] = {
        {"pcm 16", wave(1, 2, 44100, 16, false, false), 44100, 2, 16, false},
        {"float tag", wave(3, 2, 48000, 32, false, false), 48000, 2, 32, true},
        {"extensible float", wave(0xFFFE, 2, 48000, 32, true, true), 48000, 2, 32, true},
        {"extensible pcm 24", wave(0xFFFE, 6, 96000, 24, false, true), 96000, 6, 24, false},
        {"extensible without its part", wave(0xFFFE, 2, 48000, 32, true, false), 48000, 2, 32, false},
        {"unknown tag", wave(0x55, 1, 8000, 8, false, false), 8000, 1, 8, false},
        {"rate beyond int32", wave(1, 2, 0x80000000u, 16, false, false), 0, 2, 16, false},
    };
    for (const WaveCase& c : cases) {
        SampleFormat f;
        ASSERT_TRUE(mv::sample_format_from_wave(c.record.data(), c.record.size(), f)) << c.name;
        EXPECT_EQ(f.rate, c.rate) << c.name;
        EXPECT_EQ(f.channels, c.channels) << c.name;
        EXPECT_EQ(f.bits, c.bits) << c.name;
        EXPECT_EQ(f.is_float, c.is_float) << c.name;
    }
}

TEST(SampleFormatFromWave, ShortRecordsAreNotReadPastTheirEnd) {
    // Claims 22 extra bytes but has 12: not taken as float, nothing read beyond.
    std::vector<uint8_t> rec = wave(0xFFFE, 2, 48000, 32, true, true);
    // 30 bytes is the 18-byte fixed part plus only 12 of the 22 extension bytes it claims.
    std::vector<uint8_t> cut(rec.begin(), rec.begin() + 30);
    SampleFormat f;
    ASSERT_TRUE(mv::sample_format_from_wave(cut.data(), cut.size(), f));
    EXPECT_FALSE(f.is_float);

    // Starts from the process capture defaults, expected to be 48000 Hz, 2 channels, 16-bit
    // integer; the failed reads below must leave them unchanged.
    SampleFormat untouched = mv::process_capture_format();
    std::vector<uint8_t> fixed17(rec.begin(), rec.begin() + 17);
    // 17 bytes is shorter than the fixed part, so the read fails.
    EXPECT_FALSE(mv::sample_format_from_wave(fixed17.data(), fixed17.size(), untouched));
    // Null data fails even though the size claims 40 bytes.
    EXPECT_FALSE(mv::sample_format_from_wave(nullptr, 40, untouched));
    EXPECT_EQ(untouched.rate, 48000);
    EXPECT_EQ(untouched.channels, 2);
    EXPECT_EQ(untouched.bits, 16);
    EXPECT_FALSE(untouched.is_float);
}

}  // namespace
