// The per-client sound queue: linear resampling of float frames into the
// client's rate and channel count as int16, a 250 ms cap, and taking whole
// frames out in the wire layout of SRV_AUDIO.
#include "host/audio_buffer.h"

#include <algorithm>

namespace mv {

namespace {

// Clamps to the int16 range and truncates toward zero. NaN (a broken
// producer) becomes silence instead of an undefined conversion.
int16_t to_sample(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    if (v != v) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

}  // namespace

void audio_configure(AudioBuffer& buf, int32_t rate, int32_t channels) {
    std::lock_guard<std::mutex> lock(buf.lock);
    buf.rate = rate;
    buf.channels = channels;
    buf.samples.clear();
    buf.phase = 0.0;
}

void audio_push(AudioBuffer& buf, const float* frames, uint64_t frame_count, int32_t src_rate, int32_t src_channels) {
    std::lock_guard<std::mutex> lock(buf.lock);
    // A negative output rate would make the step negative and the loop endless.
    if (buf.rate <= 0 || buf.channels <= 0 || src_rate <= 0 || src_channels <= 0) return;

    const double step = static_cast<double>(src_rate) / static_cast<double>(buf.rate);
    if (src_rate != buf.last_src_rate) {
        buf.phase = 0.0;
        buf.last_src_rate = src_rate;
    }

    const uint64_t ch = static_cast<uint64_t>(src_channels);
    const uint64_t right_off = src_channels >= 2 ? 1 : 0;
    const double count = static_cast<double>(frame_count);
    while (buf.phase < count) {
        const double p = buf.phase;
        const uint64_t i = static_cast<uint64_t>(p);
        const double frac = p - static_cast<double>(i);
        float al, ar;
        if (i == 0) {
            al = buf.last_left;
            ar = buf.last_right;
        } else {
            al = frames[(i - 1) * ch];
            ar = frames[(i - 1) * ch + right_off];
        }
        const float bl = frames[i * ch];
        const float br = frames[i * ch + right_off];
        // Difference in single precision, product and sum in double, result in single.
        const float left = static_cast<float>(static_cast<double>(al) + static_cast<double>(bl - al) * frac);
        const float right = static_cast<float>(static_cast<double>(ar) + static_cast<double>(br - ar) * frac);
        if (buf.channels == 1) {
            const float v = (left + right) * 0.5f * 32767.0f;
            buf.samples.push_back(to_sample(v));
        } else {
            buf.samples.push_back(to_sample(static_cast<double>(left) * 32767.0));
            buf.samples.push_back(to_sample(static_cast<double>(right) * 32767.0));
        }
        buf.phase += step;
    }
    buf.phase -= count;
    if (frame_count > 0) {
        buf.last_left = frames[(frame_count - 1) * ch];
        buf.last_right = frames[(frame_count - 1) * ch + right_off];
    }

    // Keep latency bounded: past 250 ms drop the oldest whole frames down to 125 ms.
    const uint64_t m = buf.samples.size();
    const uint64_t per_second = static_cast<uint64_t>(buf.rate) * static_cast<uint64_t>(buf.channels);
    if (m > per_second / 4) {
        uint64_t d = m - per_second / 8;
        d -= d % static_cast<uint64_t>(buf.channels);
        buf.samples.erase(buf.samples.begin(), buf.samples.begin() + static_cast<std::ptrdiff_t>(d));
    }
}

uint64_t audio_take(AudioBuffer& buf, std::vector<uint8_t>& out, uint64_t max_frames) {
    std::lock_guard<std::mutex> lock(buf.lock);
    if (buf.channels <= 0) return 0;
    const uint64_t ch = static_cast<uint64_t>(buf.channels);
    const uint64_t frames = std::min<uint64_t>(buf.samples.size() / ch, max_frames);
    const uint64_t n = frames * ch;
    out.resize(n * 2);
    for (uint64_t k = 0; k < n; k++) {
        const uint16_t v = static_cast<uint16_t>(buf.samples[k]);
        out[2 * k] = static_cast<uint8_t>(v);
        out[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
    buf.samples.erase(buf.samples.begin(), buf.samples.begin() + static_cast<std::ptrdiff_t>(n));
    return frames;
}

void audio_clear(AudioBuffer& buf) {
    std::lock_guard<std::mutex> lock(buf.lock);
    buf.samples.clear();
    buf.phase = 0.0;
}

}  // namespace mv
