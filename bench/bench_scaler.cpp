// The scaler from 1920x1080 against a plain memcpy of the same source picture
// (memory bandwidth), both timed in the same run; and the whole picture
// pipeline of the stream thread (scale from 1920x1080, encode, compress) at
// 1024x768 and 640x480 in pictures per second on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "host/scaler.h"
#include "host/source.h"
#include "host/tile_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time since t0 in seconds, read from the steady clock, so a change of the system
// clock during a run cannot make a measured span negative.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One line per benchmark name, filled by note during the run and printed after it.
std::vector<std::string> summary;

// Formats the three numbers with fmt and stores the result as "name: line". An entry with the same
// name is replaced rather than added, since the library may run one benchmark several times while
// it sizes the iterations and only the last run should be printed. Text beyond 255 characters is
// cut off by snprintf.
void note(const std::string& name, const char* fmt, double a, double b, double c) {
    char line[256];
    std::snprintf(line, sizeof line, fmt, a, b, c);
    for (std::string& s : summary) {
        // Matches the name followed by its colon, so that a name which is only the start of
        // another name does not take over that other entry.
        if (s.compare(0, name.size() + 1, name + ":") == 0) {
            s = name + ": " + line;
            return;
        }
    }
    summary.push_back(name + ": " + line);
}

// Every source picture of the corpus in order, as the stream thread would get them.
std::vector<const bench::SourcePicture*> all_pictures() {
    std::vector<const bench::SourcePicture*> out;
    for (const auto& seq : bench::corpus())
        for (const auto& pic : seq.frames) out.push_back(&pic);
    return out;
}

void bm_scale(benchmark::State& state, std::string name, int32_t w, int32_t h) {
    const auto pics = all_pictures();
    if (pics.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    mv::Scaler* scaler = mv::scaler_new();
    std::vector<uint16_t> dst((size_t)w * h);
    // Sized from the first picture alone, while the memcpy below copies each picture's own byte
    // count: every corpus picture must be no larger than the first.
    std::vector<uint8_t> copy(pics[0]->bgrx.size());
    double scale_time = 0, copy_time = 0, n = 0;
    size_t k = 0;
    // Each iteration takes the next picture, cycling with k modulo the count. Only the scale time
    // goes to SetIterationTime, so the reported time is the scaler's; the memcpy is timed beside
    // it for the ratio.
    for (auto _ : state) {
        const bench::SourcePicture& pic = *pics[k++ % pics.size()];
        auto t0 = Clock::now();
        mv::scale_to_rgb555(scaler, pic.bgrx.data(), pic.width, pic.height, pic.stride(), mv::PIXEL_BGRX, dst.data(),
                            w, h);
        benchmark::DoNotOptimize(dst.data());
        const double t = seconds_since(t0);
        state.SetIterationTime(t);
        scale_time += t;

        // A copy of the same source bytes gives a bound set by memory bandwidth for reading one
        // picture.
        t0 = Clock::now();
        std::memcpy(copy.data(), pic.bgrx.data(), pic.bgrx.size());
        benchmark::DoNotOptimize(copy.data());
        copy_time += seconds_since(t0);
        n += 1;
    }
    mv::scaler_free(scaler);
    // Example: 100 pictures scaled in 0.5 s in all give 200 pictures/s; with 0.05 s of memcpy,
    // time_vs_memcpy is 10.
    state.counters["pictures/s"] = n / scale_time;
    state.counters["memcpy_pictures/s"] = n / copy_time;
    state.counters["time_vs_memcpy"] = scale_time / copy_time;
    note(name, "scale %.1f pictures/s, memcpy %.1f pictures/s, time %.2fx memcpy", n / scale_time, n / copy_time,
         scale_time / copy_time);
}

// Scale, encode and compress every corpus picture in turn with one scaler
// and one encoder, as one stream thread does for a source in default mode.
void bm_pipeline(benchmark::State& state, std::string name, int32_t w, int32_t h) {
    const auto pics = all_pictures();
    if (pics.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    mv::Scaler* scaler = mv::scaler_new();
    // One encoder for every picture and no forced full frame: each encode is coded against the
    // picture before it, and the first picture of each sequence is coded against the last picture
    // of the previous sequence.
    mv::TileEncoder* enc = mv::encoder_new(w, h);
    std::vector<uint16_t> picture((size_t)w * h);
    double scale_time = 0, encode_time = 0, bytes = 0, n = 0;
    size_t k = 0;
    uint32_t id = 0;
    for (auto _ : state) {
        const bench::SourcePicture& pic = *pics[k++ % pics.size()];
        auto t0 = Clock::now();
        mv::scale_to_rgb555(scaler, pic.bgrx.data(), pic.width, pic.height, pic.stride(), mv::PIXEL_BGRX,
                            picture.data(), w, h);
        const double ts = seconds_since(t0);
        t0 = Clock::now();
        const uint8_t* packet = nullptr;
        const int32_t size = mv::encode_frame(enc, picture.data(), ++id, &packet);
        benchmark::DoNotOptimize(packet);
        const double te = seconds_since(t0);
        // The manual time is scale plus encode, so the reported time covers the whole path of one
        // picture.
        state.SetIterationTime(ts + te);
        scale_time += ts;
        encode_time += te;
        bytes += size;
        n += 1;
    }
    mv::encoder_free(enc);
    mv::scaler_free(scaler);
    // Example: 4 ms of scaling and 6 ms of encoding per picture give 100 pictures/s.
    const double pps = n / (scale_time + encode_time);
    state.counters["pictures/s"] = pps;
    state.counters["scale_ms"] = 1000 * scale_time / n;
    state.counters["encode_ms"] = 1000 * encode_time / n;
    state.counters["bytes/picture"] = bytes / n;
    note(name, "%.1f pictures/s (scale %.2f ms, encode and compress %.2f ms per picture)", pps,
         1000 * scale_time / n, 1000 * encode_time / n);
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::corpus_missing()) return 1;
    benchmark::Initialize(&argc, argv);
    // For each size, one scale and one pipeline benchmark; the benchmark name is also the key
    // under which note files its summary line.
    for (auto [w, h] : std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {1024, 768}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string scale = "scale/1920x1080-to-" + size;
        benchmark::RegisterBenchmark(scale.c_str(), bm_scale, scale, w, h)->UseManualTime()->Unit(benchmark::kMillisecond);
        const std::string pipe = "pipeline/" + size;
        benchmark::RegisterBenchmark(pipe.c_str(), bm_pipeline, pipe, w, h)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!summary.empty()) {
        std::printf("\n");
        for (const std::string& s : summary) std::printf("%s\n", s.c_str());
    }
    return 0;
}
