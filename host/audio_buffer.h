// Per-client sound queue: float frames of any rate and channel count come in,
// are resampled linearly to the client's format and stored as int16; at most
// 250 ms are kept (trimmed to 125 ms on overflow). Every operation takes the
// buffer's own lock, a leaf lock.
#ifndef MV_HOST_AUDIO_BUFFER_H
#define MV_HOST_AUDIO_BUFFER_H

#include <cstdint>
#include <mutex>
#include <vector>

namespace mv {

struct AudioBuffer {
    std::mutex lock;
    std::vector<int16_t> samples;  // interleaved, oldest first
    int32_t rate = 0;              // 0: the client takes no sound
    int32_t channels = 0;
    double phase = 0.0;
    int32_t last_src_rate = 0;
    float last_left = 0.0f;
    float last_right = 0.0f;
};

void audio_configure(AudioBuffer& buf, int32_t rate, int32_t channels);
void audio_push(AudioBuffer& buf, const float* frames, uint64_t frame_count, int32_t src_rate, int32_t src_channels);
// Replaces out with up to max_frames whole frames as int16 little-endian bytes.
uint64_t audio_take(AudioBuffer& buf, std::vector<uint8_t>& out, uint64_t max_frames);
void audio_clear(AudioBuffer& buf);

}  // namespace mv

#endif
