// The client's work per frame: inflate the tile stream with uncompress and
// draw it with decode_tiles, in nanoseconds per picture pixel, on corpus
// frames encoded at 640x480 in default mode: the full first frames and the
// changed frames after them.
//
// With "--count first|changed [sequence]" it instead prepares the frames
// and runs the decode once through mv_counted_decode, for
// tools/callgrind_decode.sh to count instructions per pixel with
// valgrind --tool=callgrind --toggle-collect=mv_counted_decode.
// With "--dump first|changed FILE [sequence]" it writes those frames to FILE
// (per frame: compressed length and raw length as 32-bit little-endian
// numbers, then the compressed bytes) for tools/count_decode_i586.sh.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "client/tile_decoder.h"
#include "host/tile_encoder.h"
#include "proto/protocol.h"

namespace {

constexpr int32_t W = 640, H = 480;

// One SRV_FRAME as the client receives it.
struct Packet {
    std::vector<uint8_t> zlib;  // the compressed tile stream
    uint32_t raw_len = 0;
};

struct Packets {
    std::vector<Packet> first, changed;
};

Packet to_packet(const uint8_t* p, int32_t n) {
    Packet k;
    k.raw_len = proto::get_u32(p + 14);
    k.zlib.assign(p + 22, p + n);
    return k;
}

// Encodes every sequence as a stream thread would: frame 0 forced full, then
// the changed frames, default mode.
Packets prepare(const std::vector<std::string>& only) {
    Packets out;
    mv::TileEncoder* enc = mv::encoder_new(W, H);
    uint32_t id = 0;
    for (const auto& seq : bench::scaled_corpus(W, H, only)) {
        mv::encoder_force_full(enc);
        for (size_t f = 0; f < seq.frames.size(); f++) {
            const uint8_t* p = nullptr;
            const int32_t n = mv::encode_frame(enc, seq.frames[f].data(), ++id, &p);
            if (n == 0) continue;
            (f == 0 ? out.first : out.changed).push_back(to_packet(p, n));
        }
    }
    mv::encoder_free(enc);
    return out;
}

}  // namespace

// What the client does with one frame; kept out of line and unmangled so
// that callgrind can count exactly this.
extern "C" __attribute__((noinline)) int mv_counted_decode(const uint8_t* zdata, uint32_t zlen, uint8_t* inflated,
                                                           uint32_t raw_len, uint16_t* pixels) {
    uLongf len = raw_len;
    if (uncompress(inflated, &len, zdata, zlen) != Z_OK) return -1;
    return decode_tiles(inflated, (int32_t)len, pixels, W, H, W);
}

namespace {

void bm_decode(benchmark::State& state, bool changed) {
    static const Packets packets = prepare({});
    const std::vector<Packet>& list = changed ? packets.changed : packets.first;
    if (list.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    uint32_t most = 0;
    for (const Packet& k : list) most = k.raw_len > most ? k.raw_len : most;
    std::vector<uint8_t> inflated(most);
    std::vector<uint16_t> pixels((size_t)W * H);
    double frames = 0;
    for (auto _ : state) {
        for (const Packet& k : list) {
            mv_counted_decode(k.zlib.data(), (uint32_t)k.zlib.size(), inflated.data(), k.raw_len, pixels.data());
            benchmark::DoNotOptimize(pixels.data());
        }
        frames += (double)list.size();
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["ns/pixel"] =
        benchmark::Counter(frames * W * H, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    double zbytes = 0;
    for (const Packet& k : list) zbytes += (double)k.zlib.size();
    state.counters["bytes/frame"] = zbytes / (double)list.size();
}

// The callgrind mode: decodes the chosen frames once and prints the pixels.
int count_mode(const std::string& which, const std::vector<std::string>& only) {
    const Packets packets = prepare(only);
    const std::vector<Packet>& list = which == "changed" ? packets.changed : packets.first;
    if (list.empty()) {
        std::fprintf(stderr, "no frames (corpus at %s)\n", bench::corpus_dir().c_str());
        return 1;
    }
    uint32_t most = 0;
    for (const Packet& k : list) most = k.raw_len > most ? k.raw_len : most;
    std::vector<uint8_t> inflated(most);
    std::vector<uint16_t> pixels((size_t)W * H);
    for (const Packet& k : list) {
        if (mv_counted_decode(k.zlib.data(), (uint32_t)k.zlib.size(), inflated.data(), k.raw_len, pixels.data()) != 0) {
            std::fprintf(stderr, "a frame did not decode\n");
            return 1;
        }
    }
    std::printf("frames: %zu\npixels: %llu\n", list.size(), (unsigned long long)list.size() * W * H);
    return 0;
}

// The dump mode: the chosen frames as count_decode_i586 reads them.
int dump_mode(const std::string& which, const char* path, const std::vector<std::string>& only) {
    const Packets packets = prepare(only);
    const std::vector<Packet>& list = which == "changed" ? packets.changed : packets.first;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (const Packet& k : list) {
        uint8_t head[8];
        proto::put_u32(head, (uint32_t)k.zlib.size());
        proto::put_u32(head + 4, k.raw_len);
        std::fwrite(head, 1, sizeof head, f);
        std::fwrite(k.zlib.data(), 1, k.zlib.size(), f);
    }
    const bool ok = std::fclose(f) == 0 && !list.empty();
    std::printf("frames: %zu\n", list.size());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::corpus_missing()) return 1;
    if (argc >= 3 && std::strcmp(argv[1], "--count") == 0) {
        std::vector<std::string> only;
        for (int i = 3; i < argc; i++) only.push_back(argv[i]);
        return count_mode(argv[2], only);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--dump") == 0) {
        std::vector<std::string> only;
        for (int i = 4; i < argc; i++) only.push_back(argv[i]);
        return dump_mode(argv[2], argv[3], only);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("decode/first/640x480", bm_decode, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("decode/changed/640x480", bm_decode, true)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
