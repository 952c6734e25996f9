// Sound capture's sample rules, kept apart from the Windows glue so they are
// tested natively: reading a capture format from the bytes of a wave format
// record (plain or extensible), and turning one captured packet into the
// float samples that audio_push takes. Pure functions; no locks, no threads.
#ifndef MV_HOST_DESKTOP_SAMPLE_CONVERT_H
#define MV_HOST_DESKTOP_SAMPLE_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv {

// Layout of a capture stream, fixed before its loop starts.
struct SampleFormat {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;       // bits per sample as stored (the container width)
    bool is_float = false;  // IEEE float samples rather than signed integers
};

// What a process-tree capture asks Windows for: 48000 Hz stereo 16-bit PCM.
SampleFormat process_capture_format();

// Reads a wave format record as it lies in memory (little-endian: tag,
// channels, rate, average bytes, block align, bits, extra size, then for the
// extensible tag valid bits, channel mask and the sub-format GUID). Float is
// tag 3, or the extensible tag with the IEEE float sub-format. Returns false
// and leaves out alone when the record is shorter than its fixed part.
bool sample_format_from_wave(const uint8_t* bytes, size_t size, SampleFormat& out);

// Fills out with frames x channels float samples, nominally -1.0 to 1.0, from
// one packet. A silent packet, a float width other than 32 bits, an integer
// width other than 16, 24 or 32 bits, or no data give zeros of the same
// length; data is not read then. Otherwise data holds frames x channels
// samples of bits / 8 bytes each. out keeps its capacity between packets.
void convert_packet(const SampleFormat& fmt, const uint8_t* data, uint32_t frames, bool silent,
                    std::vector<float>& out);

}  // namespace mv

#endif
