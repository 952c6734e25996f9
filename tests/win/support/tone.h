// Sound helpers of the Windows tests: a tone played through the default
// render endpoint (WASAPI, shared mode, on a thread of its own) and a check
// that recorded int16 samples carry a tone of a given frequency. Header only,
// so every test under tests/win can include it without a library of its own.
#ifndef MV_TESTS_WIN_SUPPORT_TONE_H
#define MV_TESTS_WIN_SUPPORT_TONE_H

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/desktop/sample_convert.h"

namespace mvtest {

// Plays a sine of `hz` at amplitude `level` (0..1) on every channel of the
// default output until stop() or destruction. started() tells whether the
// output could be opened at all (no sound server: no endpoint).
class TonePlayer {
public:
    TonePlayer(double hz, double level) : hz_(hz), level_(level) {
        thread_ = std::thread([this] { run(); });
        while (state_.load() == 0) Sleep(5);
    }
    ~TonePlayer() { stop(); }
    bool started() const { return state_.load() == 1; }
    void stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IMMDeviceEnumerator* en = nullptr;
        IMMDevice* dev = nullptr;
        IAudioClient* client = nullptr;
        IAudioRenderClient* render = nullptr;
        WAVEFORMATEX* mix = nullptr;
        mv::SampleFormat fmt;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(&en));
        if (SUCCEEDED(hr)) hr = en->GetDefaultAudioEndpoint(eRender, eConsole, &dev);
        if (SUCCEEDED(hr)) hr = dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
        if (SUCCEEDED(hr)) hr = client->GetMixFormat(&mix);
        if (SUCCEEDED(hr)) {
            mv::sample_format_from_wave(reinterpret_cast<const uint8_t*>(mix), sizeof(WAVEFORMATEX) + mix->cbSize, fmt);
            const bool playable = (fmt.is_float && fmt.bits == 32) || (!fmt.is_float && fmt.bits == 16);
            if (!playable) hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, mix, nullptr);
        if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
        UINT32 size = 0;
        if (SUCCEEDED(hr)) hr = client->GetBufferSize(&size);
        if (SUCCEEDED(hr)) fill(render, client, size, fmt);  // prime before starting
        if (SUCCEEDED(hr)) hr = client->Start();
        state_.store(SUCCEEDED(hr) ? 1 : -1);
        while (SUCCEEDED(hr) && running_.load()) {
            Sleep(10);
            fill(render, client, size, fmt);
        }
        if (client && SUCCEEDED(hr)) client->Stop();
        if (render) render->Release();
        if (client) client->Release();
        if (mix) CoTaskMemFree(mix);
        if (dev) dev->Release();
        if (en) en->Release();
        CoUninitialize();
    }

    void fill(IAudioRenderClient* render, IAudioClient* client, UINT32 size, const mv::SampleFormat& fmt) {
        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding)) || padding >= size) return;
        const UINT32 frames = size - padding;
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(frames, &data))) return;
        const double step = 2.0 * 3.14159265358979323846 * hz_ / fmt.rate;
        for (UINT32 i = 0; i < frames; i++) {
            const double v = level_ * std::sin(step * static_cast<double>(position_++));
            for (int c = 0; c < fmt.channels; c++) {
                if (fmt.is_float) {
                    const float f = static_cast<float>(v);
                    std::memcpy(data + (static_cast<size_t>(i) * fmt.channels + c) * 4, &f, 4);
                } else {
                    const int16_t s = static_cast<int16_t>(v * 32767.0);
                    std::memcpy(data + (static_cast<size_t>(i) * fmt.channels + c) * 2, &s, 2);
                }
            }
        }
        render->ReleaseBuffer(frames, 0);
    }

    double hz_;
    double level_;
    uint64_t position_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> state_{0};  // 0 opening, 1 playing, -1 no output
    std::thread thread_;
};

// Share of a block's energy that lies at `hz` (Goertzel): about 1.0 for a
// pure tone of whole periods, near 0 for other tones and noise.
inline double tone_share(const std::vector<double>& x, double hz, int rate) {
    const size_t n = x.size();
    double energy = 0.0;
    for (double v : x) energy += v * v;
    if (n == 0 || energy <= 0.0) return 0.0;
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * power / (static_cast<double>(n) * energy);
}

// Counts the 100 ms blocks of the first channel of interleaved int16 sound
// that are loud (RMS above `min_rms` of full scale) and almost all `hz`.
inline int tone_blocks(const std::vector<int16_t>& samples, int channels, int rate, double hz, double min_rms) {
    const size_t block = static_cast<size_t>(rate / 10);
    const size_t frames = channels > 0 ? samples.size() / channels : 0;
    int good = 0;
    for (size_t start = 0; block > 0 && start + block <= frames; start += block) {
        std::vector<double> x(block);
        double energy = 0.0;
        for (size_t i = 0; i < block; i++) {
            x[i] = samples[(start + i) * channels] / 32768.0;
            energy += x[i] * x[i];
        }
        if (std::sqrt(energy / block) >= min_rms && tone_share(x, hz, rate) > 0.8) good++;
    }
    return good;
}

}  // namespace mvtest

#endif
