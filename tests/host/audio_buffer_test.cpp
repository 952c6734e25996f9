// The per-client sound queue: resampling arithmetic and its carry across
// pushes, conversion to int16, the 250 ms cap, taking frames in the wire
// layout, and pushes that must change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "host/audio_buffer.h"

namespace {

using mv::AudioBuffer;

std::vector<int16_t> all_samples(AudioBuffer& b) {
    std::lock_guard<std::mutex> lock(b.lock);
    return b.samples;
}

// The expected int16 of an interleaved output value in a stereo buffer.
int16_t stereo_value(float v) {
    const double d = static_cast<double>(v) * 32767.0;
    if (d > 32767.0) return 32767;
    if (d < -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(d));
}

TEST(AudioBuffer, StepTwoTakesEveryOtherFrameOneFrameLate) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 2);
    // Distinct values per frame: left k/2000, right -k/2000.
    std::vector<float> src(960 * 2);
    for (int k = 0; k < 960; k++) {
        src[2 * k] = static_cast<float>(k) / 2000.0f;
        src[2 * k + 1] = -static_cast<float>(k) / 2000.0f;
    }
    mv::audio_push(b, src.data(), 960, 44100, 2);
    std::vector<int16_t> out = all_samples(b);
    ASSERT_EQ(out.size(), 480u * 2);
    EXPECT_EQ(out[0], 0);  // the initial last frame
    EXPECT_EQ(out[1], 0);
    for (int j = 1; j < 480; j++) {
        const int k = 2 * j - 1;
        ASSERT_EQ(out[2 * j], stereo_value(src[2 * k])) << "frame " << j;
        ASSERT_EQ(out[2 * j + 1], stereo_value(src[2 * k + 1])) << "frame " << j;
    }
    EXPECT_EQ(b.phase, 0.0);

    mv::audio_push(b, src.data(), 960, 44100, 2);
    out = all_samples(b);
    ASSERT_EQ(out.size(), 960u * 2);
    EXPECT_EQ(out[960], stereo_value(src[2 * 959]));  // the previous push's last frame
    EXPECT_EQ(out[961], stereo_value(src[2 * 959 + 1]));
}

TEST(AudioBuffer, FractionalStepResamplesPushesAsOneStream) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 1);
    const double step = 48000.0 / 22050.0;
    const float slope = 1e-4f;
    size_t total = 0;
    std::vector<float> src(960);
    for (int push = 0; push < 10; push++) {
        for (int k = 0; k < 960; k++) src[k] = static_cast<float>(push * 960 + k) * slope;
        mv::audio_push(b, src.data(), 960, 48000, 1);
        const size_t now = all_samples(b).size();
        EXPECT_TRUE(now - total == 441 || now - total == 442) << "push " << push << " gave " << now - total;
        total = now;
    }
    EXPECT_GE(total, 4410u);
    EXPECT_LE(total, 4411u);
    // A ramp in gives a ramp out, one source frame late, with no gap or repeat at the seams.
    const std::vector<int16_t> out = all_samples(b);
    for (size_t k = 1; k < out.size(); k++) {
        const double expect = (static_cast<double>(k) * step - 1.0) * slope * 32767.0;
        ASSERT_NEAR(out[k], expect, 2.0) << "output frame " << k;
    }
}

TEST(AudioBuffer, VeryFirstFrameStartsFromSilence) {
    AudioBuffer b;
    mv::audio_configure(b, 8000, 1);
    std::vector<float> ones(10, 1.0f);
    mv::audio_push(b, ones.data(), 10, 8000, 1);
    const std::vector<int16_t> out = all_samples(b);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 0);
    for (size_t k = 1; k < out.size(); k++) EXPECT_EQ(out[k], 32767);
}

TEST(AudioBuffer, ConvertsValuesForBothChannelCounts) {
    struct Case {
        float value;
        int16_t expect;
    };
    const Case cases[] = {
        {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.99999f, 32766},
        {0.0f, 0},     {-0.5f, -16383}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (int channels : {1, 2}) {
        for (const Case& c : cases) {
            AudioBuffer b;
            mv::audio_configure(b, 100, channels);
            const float frames[4] = {c.value, c.value, c.value, c.value};
            mv::audio_push(b, frames, 2, 100, 2);
            const std::vector<int16_t> out = all_samples(b);
            ASSERT_EQ(out.size(), static_cast<size_t>(2 * channels));
            for (int ch = 0; ch < channels; ch++)
                EXPECT_EQ(out[channels + ch], c.expect) << "value " << c.value << ", " << channels << " channel(s)";
        }
    }
}

TEST(AudioBuffer, MixesAndSpreadsChannels) {
    // Stereo into mono: (left + right) / 2, in single precision, truncated.
    AudioBuffer mono;
    mv::audio_configure(mono, 100, 1);
    const float stereo[4] = {0.5f, 0.25f, 0.5f, 0.25f};
    mv::audio_push(mono, stereo, 2, 100, 2);
    EXPECT_EQ(all_samples(mono)[1], static_cast<int16_t>((0.5f + 0.25f) * 0.5f * 32767.0f));
    EXPECT_EQ(all_samples(mono)[1], 12287);

    // Mono into stereo: the same value on both channels.
    AudioBuffer st;
    mv::audio_configure(st, 100, 2);
    const float m[2] = {0.3f, 0.3f};
    mv::audio_push(st, m, 2, 100, 1);
    const std::vector<int16_t> out = all_samples(st);
    EXPECT_EQ(out[2], stereo_value(0.3f));
    EXPECT_EQ(out[3], stereo_value(0.3f));

    // Channels beyond the second are ignored.
    AudioBuffer four;
    mv::audio_configure(four, 100, 2);
    const float quad[8] = {0.1f, 0.2f, 0.9f, 0.9f, 0.1f, 0.2f, 0.9f, 0.9f};
    mv::audio_push(four, quad, 2, 100, 4);
    const std::vector<int16_t> q = all_samples(four);
    EXPECT_EQ(q[2], stereo_value(0.1f));
    EXPECT_EQ(q[3], stereo_value(0.2f));
}

TEST(AudioBuffer, CapDropsOldestWholeFramesDownTo125Ms) {
    struct Case {
        int rate, channels;
        size_t first_frames, second_frames;  // pushed at the buffer's own rate
        size_t kept_samples;
    };
    const Case cases[] = {
        {22050, 2, 5512, 1, 5512},  // 11026 samples > 11025: keep 5512
        {22050, 1, 5512, 1, 2756},  // 5513 > 5512: keep 2756
        {22052, 2, 5513, 1, 5514},  // d = 5515 lowered to whole frames: keep 5514
        {22050, 2, 5512, 0, 11024}, // at the cap nothing is dropped
    };
    for (const Case& c : cases) {
        AudioBuffer b;
        mv::audio_configure(b, c.rate, c.channels);
        std::vector<float> src((c.first_frames + c.second_frames) * c.channels);
        for (size_t k = 0; k < src.size(); k++) src[k] = static_cast<float>(k % 1000) / 1000.0f;
        mv::audio_push(b, src.data(), c.first_frames, c.rate, c.channels);
        mv::audio_push(b, src.data() + c.first_frames * c.channels, c.second_frames, c.rate, c.channels);
        const std::vector<int16_t> out = all_samples(b);
        ASSERT_EQ(out.size(), c.kept_samples) << c.rate << " Hz, " << c.channels << " ch";
        // The newest sound stays: the last stored frame is the second push's
        // frame before its last (output runs one frame late).
        if (c.second_frames == 1) {
            const float newest = src[(c.first_frames - 1) * c.channels];
            const int16_t expect = c.channels == 1 ? static_cast<int16_t>((newest + newest) * 0.5f * 32767.0f)
                                                   : stereo_value(newest);
            EXPECT_EQ(out[out.size() - c.channels], expect);
        }
    }
}

TEST(AudioBuffer, TakeGivesWholeFramesLittleEndian) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 2);
    {
        std::lock_guard<std::mutex> lock(b.lock);
        b.samples.assign(3000, 0);
        b.samples[0] = -2;       // FE FF
        b.samples[1] = 0x1234;   // 34 12
    }
    std::vector<uint8_t> out(7, 0xAA);
    EXPECT_EQ(mv::audio_take(b, out, 4410), 1500u);
    ASSERT_EQ(out.size(), 6000u);
    EXPECT_EQ(out[0], 0xFE);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x34);
    EXPECT_EQ(out[3], 0x12);
    EXPECT_TRUE(all_samples(b).empty());

    // Fewer frames than queued: the front goes, the rest stays in order.
    {
        std::lock_guard<std::mutex> lock(b.lock);
        b.samples = {1, 2, 3, 4, 5};  // two whole frames and half a frame
    }
    EXPECT_EQ(mv::audio_take(b, out, 1), 1u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 2, 0}));
    EXPECT_EQ(mv::audio_take(b, out, 10), 1u);
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 0, 4, 0}));
    EXPECT_EQ(all_samples(b), (std::vector<int16_t>{5}));

    // An unconfigured buffer takes nothing and leaves the out bytes alone.
    AudioBuffer none;
    out = {9, 9};
    EXPECT_EQ(mv::audio_take(none, out, 100), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 9}));
}

TEST(AudioBuffer, UnusablePushesChangeNothingNotEvenTheCap) {
    struct Case {
        int buf_rate, src_rate, src_channels;
    };
    const Case cases[] = {{22050, 0, 2}, {22050, -1, 2}, {22050, 48000, 0}, {22050, 48000, -2}, {0, 48000, 2}};
    const float frames[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (const Case& c : cases) {
        AudioBuffer b;
        mv::audio_configure(b, c.buf_rate, 2);
        {
            std::lock_guard<std::mutex> lock(b.lock);
            b.samples.assign(50000, 7);  // far above any cap
            b.phase = 0.25;
        }
        mv::audio_push(b, frames, 2, c.src_rate, c.src_channels);
        EXPECT_EQ(all_samples(b).size(), 50000u) << c.buf_rate << " " << c.src_rate << " " << c.src_channels;
        EXPECT_EQ(b.phase, 0.25);
        EXPECT_EQ(b.last_left, 0.0f);
    }

    // A push of no frames stores nothing but still trims.
    AudioBuffer b;
    mv::audio_configure(b, 22050, 2);
    {
        std::lock_guard<std::mutex> lock(b.lock);
        b.samples.assign(20000, 7);
    }
    mv::audio_push(b, nullptr, 0, 22050, 2);
    EXPECT_EQ(all_samples(b).size(), 5512u);
}

TEST(AudioBuffer, NewSourceRateRestartsPhaseButKeepsLastFrame) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 1);
    const float a[3] = {0.1f, 0.2f, 0.3f};
    mv::audio_push(b, a, 3, 44100, 1);  // positions 0 and 2, phase left at 1
    EXPECT_EQ(b.phase, 1.0);
    const float c[2] = {0.9f, 0.9f};
    mv::audio_push(b, c, 2, 22050, 1);  // phase restarts at 0: first output is A = 0.3
    const std::vector<int16_t> out = all_samples(b);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2], static_cast<int16_t>((0.3f + 0.3f) * 0.5f * 32767.0f));
    EXPECT_EQ(out[3], static_cast<int16_t>((0.9f + 0.9f) * 0.5f * 32767.0f));
}

TEST(AudioBuffer, ConfigureAndClearEmptyButKeepTheirOwnFields) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 2);
    const float f[4] = {0.5f, 0.25f, 0.5f, 0.25f};
    mv::audio_push(b, f, 2, 48000, 2);
    ASSERT_FALSE(all_samples(b).empty());
    ASSERT_NE(b.phase, 0.0);

    mv::audio_clear(b);
    EXPECT_TRUE(all_samples(b).empty());
    EXPECT_EQ(b.phase, 0.0);
    EXPECT_EQ(b.rate, 22050);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.last_src_rate, 48000);
    EXPECT_EQ(b.last_left, 0.5f);
    EXPECT_EQ(b.last_right, 0.25f);

    mv::audio_push(b, f, 2, 48000, 2);
    mv::audio_configure(b, 11025, 1);
    EXPECT_TRUE(all_samples(b).empty());
    EXPECT_EQ(b.phase, 0.0);
    EXPECT_EQ(b.rate, 11025);
    EXPECT_EQ(b.channels, 1);
    EXPECT_EQ(b.last_src_rate, 48000);
    EXPECT_EQ(b.last_right, 0.25f);
}

TEST(AudioBuffer, ProducerAndTakerRunTogether) {
    AudioBuffer b;
    mv::audio_configure(b, 22050, 2);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> block(960 * 2, 0.25f);
        for (int i = 0; i < 300; i++) mv::audio_push(b, block.data(), 960, 48000, 2);
        done = true;
    });
    std::vector<uint8_t> out;
    uint64_t taken = 0;
    while (!done) taken += mv::audio_take(b, out, 4410);
    producer.join();
    taken += mv::audio_take(b, out, 1u << 30);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(out.size() % 4, 0u);
    EXPECT_TRUE(all_samples(b).empty());
}

}  // namespace
