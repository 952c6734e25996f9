// The hand-over of a shared monitor's 1920x1080 picture to 1, 4 and 16
// readers at 30 pictures per second: the shared, reference-counted slot
// against the baseline of copying the whole picture out under the producer's
// lock, both measured in the same run, beside the encode of one 640x480
// frame (the work a reader's stream thread does with each picture anyway).
// 45 pictures (1.5 s) per case: the pace is the point, not the count.
// Reported per reader and picture (median); the summary gives the ratio of the
// shared hand-over to the encode, which must stay below 0.1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/corpus.h"
#include "host/desktop/frame_slot.h"
#include "host/tile_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t W = 1920, H = 1080;
constexpr auto PERIOD = std::chrono::microseconds(33333);  // 30 pictures/s

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The baseline: newest picture copied in under the lock, copied out under it.
class CopySlot {
public:
    void store(const uint8_t* rows, int32_t w, int32_t h) {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_.pixels.assign(rows, rows + static_cast<size_t>(w) * h * 4);
        latest_.width = w;
        latest_.height = h;
        latest_.stride = w * 4;
        latest_.seq = ++counter_;
    }
    bool get_frame(mv::CapturedFrame& f, uint64_t last) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (latest_.width == 0 || latest_.seq == last) return false;
        f.pixels = latest_.pixels;
        f.width = latest_.width;
        f.height = latest_.height;
        f.stride = latest_.stride;
        f.seq = latest_.seq;
        return true;
    }

private:
    std::mutex mutex_;
    mv::CapturedFrame latest_;
    uint64_t counter_ = 0;
};

std::map<std::string, double> per_reader_us;  // "shared/4" -> microseconds
double encode_us = 0;

template <class Slot>
void bm_handover(benchmark::State& state, const std::string& mode) {
    const int readers = static_cast<int>(state.range(0));
    std::vector<uint8_t> rows(static_cast<size_t>(W) * H * 4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
    Slot slot;
    std::atomic<uint64_t> generation{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::vector<double> spent(readers, 0.0);  // each reader's time in this picture

    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            mv::CapturedFrame frame;  // a stream thread's own record
            uint64_t seen = 0, last_seq = 0;
            while (!stop.load()) {
                const uint64_t g = generation.load();
                if (g == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = g;
                const auto t0 = Clock::now();
                frame.shared_pixels.reset();  // what the stream thread does each tick
                if (slot.get_frame(frame, last_seq)) last_seq = frame.seq;
                benchmark::DoNotOptimize(frame.bytes().data());
                spent[r] = seconds_since(t0);
                finished.fetch_add(1);
            }
        });

    std::vector<double> samples;  // every reader's every take
    size_t picture = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        finished.store(0);
        slot.store(rows.data(), W, H, W * 4);
        rows[(picture++ * 4099 + 13) % rows.size()] ^= 1;  // each picture a little different
        generation.fetch_add(1);
        while (finished.load() < readers) std::this_thread::yield();
        double sum = 0;
        for (double s : spent) sum += s;
        state.SetIterationTime(sum / readers);
        samples.insert(samples.end(), spent.begin(), spent.end());
        std::this_thread::sleep_until(start + PERIOD);
    }
    stop = true;
    for (auto& t : threads) t.join();
    // The median: a machine shared with other work preempts a reader now and
    // then, and one such take would swamp a mean of a few microseconds.
    double us = 0;
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        us = samples[samples.size() / 2] * 1e6;
    }
    state.counters["us/reader/picture"] = us;
    per_reader_us[mode + "/" + std::to_string(readers)] = us;
}

// FrameSlot::store takes a pitch; the baseline ignores it.
struct SharedSlot : mv::FrameSlot {
    void store(const uint8_t* rows, int32_t w, int32_t h, int32_t pitch) { mv::FrameSlot::store(rows, w, h, pitch); }
};
struct BaselineSlot : CopySlot {
    void store(const uint8_t* rows, int32_t w, int32_t h, int32_t) { CopySlot::store(rows, w, h); }
};

// The encode of one 640x480 frame: the corpus's changed frames, or a moving
// synthetic picture when the corpus is not there.
void bm_encode_640(benchmark::State& state) {
    const int32_t w = 640, h = 480;
    std::vector<std::vector<uint16_t>> frames;
    for (const auto& seq : bench::scaled_corpus(w, h))
        for (const auto& f : seq.frames) frames.push_back(f);
    if (frames.empty()) {
        for (int n = 0; n < 30; ++n) {
            std::vector<uint16_t> f(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) f[y * w + x] = static_cast<uint16_t>(((x + n * 8) ^ y) & 0x7FFF);
            frames.push_back(std::move(f));
        }
    }
    mv::TileEncoder* enc = mv::encoder_new(w, h);
    const uint8_t* packet = nullptr;
    uint32_t id = 0;
    size_t i = 0;
    double total = 0, count = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        mv::encode_frame(enc, frames[i].data(), ++id, &packet);
        benchmark::DoNotOptimize(packet);
        const double s = seconds_since(t0);
        state.SetIterationTime(s);
        total += s;
        count += 1;
        i = (i + 1) % frames.size();
    }
    mv::encoder_free(enc);
    encode_us = count > 0 ? total / count * 1e6 : 0;
    state.counters["us/frame"] = encode_us;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("encode/640x480", bm_encode_640)->UseManualTime()->Unit(benchmark::kMicrosecond);
    for (int readers : {1, 4, 16}) {
        benchmark::RegisterBenchmark("handover/shared/1920x1080", bm_handover<SharedSlot>, std::string("shared"))
            ->Arg(readers)->Iterations(45)->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("handover/copy/1920x1080", bm_handover<BaselineSlot>, std::string("copy"))
            ->Arg(readers)->Iterations(45)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nhand-over of a 1920x1080 picture at 30 pictures/s, per reader and picture (median)\n");
    std::printf("encode of one 640x480 frame: %.1f us\n", encode_us);
    std::printf("%-8s %14s %14s %10s %16s\n", "readers", "shared us", "copy us", "copy/shared", "shared/encode");
    for (int readers : {1, 4, 16}) {
        const std::string k = std::to_string(readers);
        if (!per_reader_us.count("shared/" + k) || !per_reader_us.count("copy/" + k)) continue;
        const double s = per_reader_us["shared/" + k], c = per_reader_us["copy/" + k];
        std::printf("%-8d %14.2f %14.2f %9.0fx %15.4f%s\n", readers, s, c, s > 0 ? c / s : 0,
                    encode_us > 0 ? s / encode_us : 0,
                    encode_us > 0 && s / encode_us < 0.1 ? "  (below 0.1)" : "  (NOT below 0.1)");
    }
    return 0;
}
