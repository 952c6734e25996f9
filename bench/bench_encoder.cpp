// Tile encoder (tile coding and compress2) against the baseline of
// compress2 at level 1 on the same raw 15-bit picture, both timed in the
// same run on the corpus: full first frames and the changed frames after
// them, at 640x480 and 1024x768, default mode. Each benchmark reports
// pictures per second and bytes per picture of both, and the two ratios;
// a summary table follows the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "host/tile_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Result {
    std::string name;
    double time_ratio, bytes_ratio, enc_pps, base_pps, enc_bpp, base_bpp;
};
std::vector<Result> results;

// kind: "first" codes frame 0 of each sequence as the forced full frame of a
// new source; "changed" codes frames 1 to n-1 after an untimed frame 0.
void bm_encode(benchmark::State& state, std::string name, int32_t w, int32_t h, bool changed, std::string only) {
    const std::vector<std::string> filter = only.empty() ? std::vector<std::string>{} : std::vector<std::string>{only};
    const auto& seqs = bench::scaled_corpus(w, h, filter);
    if (seqs.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    mv::TileEncoder* enc = mv::encoder_new(w, h);
    const uLong raw_len = (uLong)w * h * 2;
    std::vector<uint8_t> zbuf(compressBound(raw_len));
    double enc_time = 0, base_time = 0, enc_bytes = 0, base_bytes = 0, pictures = 0;
    uint32_t id = 0;
    for (auto _ : state) {
        double iter = 0;
        for (const auto& seq : seqs) {
            mv::encoder_force_full(enc);
            const uint8_t* packet = nullptr;
            size_t first = 0;
            if (changed) {
                mv::encode_frame(enc, seq.frames[0].data(), ++id, &packet);
                first = 1;
            }
            const size_t last = changed ? seq.frames.size() : 1;
            for (size_t f = first; f < last; f++) {
                const uint16_t* pic = seq.frames[f].data();
                auto t0 = Clock::now();
                const int32_t n = mv::encode_frame(enc, pic, ++id, &packet);
                benchmark::DoNotOptimize(packet);
                iter += seconds_since(t0);
                enc_bytes += n;

                uLongf z = (uLongf)zbuf.size();
                t0 = Clock::now();
                compress2(zbuf.data(), &z, reinterpret_cast<const Bytef*>(pic), raw_len, 1);
                benchmark::DoNotOptimize(zbuf.data());
                base_time += seconds_since(t0);
                base_bytes += (double)z;
                pictures += 1;
            }
        }
        state.SetIterationTime(iter);
        enc_time += iter;
    }
    mv::encoder_free(enc);
    if (pictures == 0) return;
    Result r;
    r.name = name;
    r.enc_pps = pictures / enc_time;
    r.base_pps = pictures / base_time;
    r.enc_bpp = enc_bytes / pictures;
    r.base_bpp = base_bytes / pictures;
    r.time_ratio = enc_time / base_time;
    r.bytes_ratio = enc_bytes / base_bytes;
    state.counters["pictures/s"] = r.enc_pps;
    state.counters["base_pictures/s"] = r.base_pps;
    state.counters["bytes/picture"] = r.enc_bpp;
    state.counters["base_bytes/picture"] = r.base_bpp;
    state.counters["time_ratio"] = r.time_ratio;
    state.counters["bytes_ratio"] = r.bytes_ratio;
    // The library runs a benchmark more than once while it sizes the
    // iterations; the last run is the one it reports.
    for (Result& old : results) {
        if (old.name == r.name) {
            old = r;
            return;
        }
    }
    results.push_back(r);
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::corpus_missing()) return 1;
    benchmark::Initialize(&argc, argv);
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{640, 480}, {1024, 768}};
    std::vector<std::string> names = {""};
    for (const auto& seq : bench::corpus()) names.push_back(seq.name);
    for (auto [w, h] : sizes) {
        for (bool changed : {false, true}) {
            for (const std::string& only : names) {
                const std::string name = "encode/" + std::string(changed ? "changed" : "first") + "/" +
                                         std::to_string(w) + "x" + std::to_string(h) + "/" +
                                         (only.empty() ? "all" : only);
                benchmark::RegisterBenchmark(name.c_str(), bm_encode, name, w, h, changed, only)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!results.empty()) {
        std::printf("\nencode_frame vs compress2 level 1 of the raw picture (ratio below 1: encoder better)\n");
        std::printf("%-40s %10s %10s %12s %12s %12s %12s\n", "case", "time", "bytes", "enc pic/s", "base pic/s",
                    "enc B/pic", "base B/pic");
        for (const Result& r : results)
            std::printf("%-40s %9.3fx %9.3fx %12.1f %12.1f %12.0f %12.0f\n", r.name.c_str(), r.time_ratio,
                        r.bytes_ratio, r.enc_pps, r.base_pps, r.enc_bpp, r.base_bpp);
    }
    return 0;
}
