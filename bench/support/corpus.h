// Screen pictures for the benchmarks: the PNG sequences of bench/corpus/
// (folder MV_CORPUS_DIR, one folder per sequence, frames 000.png, 001.png ...)
// loaded as BGRX pictures and scaled with the host's scaler to stream sizes.
#ifndef MV_BENCH_CORPUS_H
#define MV_BENCH_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One captured picture: width x height pixels of 4 bytes (blue, green, red, 0).
struct SourcePicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgrx;
    int32_t stride() const { return width * 4; }
};

struct Sequence {
    std::string name;                     // folder name, e.g. "book-scroll"
    std::vector<SourcePicture> frames;    // in file order; frame 0 is the full picture
};

// A sequence at a stream size, in RGB 5-5-5 as the stream thread has it.
struct ScaledSequence {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint16_t>> frames;
};

// The corpus folder as built in, or the environment's MV_CORPUS when set.
std::string corpus_dir();

// Every sequence of the corpus (sorted by name), loaded once and kept; only
// the named sequences when `only` is not empty. Empty when the folder is
// missing; a picture that cannot be read ends its sequence with a message.
const std::vector<Sequence>& corpus(const std::vector<std::string>& only = {});

// True, after one message on stderr naming the folder, when the corpus has
// no picture: a benchmark without its pictures must fail, not skip.
bool corpus_missing();

// The sequences scaled to width x height (cached per size).
const std::vector<ScaledSequence>& scaled_corpus(int32_t width, int32_t height,
                                                 const std::vector<std::string>& only = {});

}  // namespace bench

#endif
