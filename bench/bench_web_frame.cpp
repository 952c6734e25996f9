// One screencast picture on its way from the browser to a client's tile
// stream: Base64 and picture decoding (PNG and JPEG, 1024x768) against the
// scaling to 640x480 and tile encoding that follow, both timed in the same
// run on the same picture. Reports pictures per second of the whole path,
// the decode's share and the ratio decode / (scale + encode).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "bench/support/corpus.h"
#include "host/scaler.h"
#include "host/source.h"
#include "host/tile_encoder.h"
#include "host/web/screencast_picture.h"

namespace {

using Clock = std::chrono::steady_clock;
// PW x PH is the picture as the browser sends it; SW x SH is the tile stream it is scaled down to.
constexpr int32_t PW = 1024, PH = 768, SW = 640, SH = 480;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A 1024x768 RGBA page: a corpus screen (a web page or book, cropped) when
// the corpus is there, else a drawn page of text lines, a header and a photo-like gradient.
std::vector<uint8_t> page_picture(std::string& origin) {
    // Starts all white and opaque, so any pixel the drawn page does not paint stays white.
    std::vector<uint8_t> rgba(static_cast<size_t>(PW) * PH * 4, 255);
    // The loop only picks the first matching sequence: it returns from inside the loop, or breaks
    // when the picture is too small. With no such sequence, control falls through to the drawn
    // page.
    for (const auto& seq : bench::corpus({"api-scroll"})) {
        const auto& pic = seq.frames.at(0);
        // The top-left 1024x768 of the source is used, so a smaller source cannot be cropped.
        if (pic.width < PW || pic.height < PH) break;
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x) {
                const uint8_t* s = pic.bgrx.data() + static_cast<size_t>(y) * pic.stride() + x * 4;
                uint8_t* d = rgba.data() + (static_cast<size_t>(y) * PW + x) * 4;
                // BGRX to RGBA: the blue and red bytes swap places and alpha is set opaque.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 255;
            }
        origin = "corpus api-scroll";
        return rgba;
    }
    origin = "drawn page";
    // A fixed seed draws the same page on every run, so results stay comparable.
    uint32_t seed = 12345;
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) {
            uint8_t* d = rgba.data() + (static_cast<size_t>(y) * PW + x) * 4;
            // Rows 0 to 59 form the header; the gradient fills x 641 to 1023 and y 101 to 459.
            if (y < 60) {
                d[0] = 30, d[1] = 60, d[2] = 140;
            } else if (x > 640 && y > 100 && y < 460) {
                d[0] = static_cast<uint8_t>(x / 4), d[1] = static_cast<uint8_t>(y / 2), d[2] = static_cast<uint8_t>((x + y) / 8);
            } else if (x > 40 && x < 600 && (y - 80) % 22 < 14) {
                seed = seed * 1103515245 + 12345;
                // About one pixel in four is dark (value 20), which gives the lines a speckled
                // look like text.
                const uint8_t v = ((seed >> 16) & 3) == 0 ? 20 : 255;
                d[0] = d[1] = d[2] = v;
            }
        }
    return rgba;
}

// Output callback for stb_image_write: ctx is the std::string that collects the encoded file.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::string*>(ctx);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Standard Base64, four characters for each three bytes. Example: the one byte 0x4D gives v =
// 0x4D0000, indices 19 and 16, so the result is "TQ==".
std::string base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Only full three-byte groups are handled here. One leftover byte then yields two characters
    // and "==", and two leftover bytes yield three characters and "=".
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Totals over one run, in seconds, with the file size, kept under the benchmark's name for the
// closing table.
struct Result {
    std::string name;
    double decode_s = 0, scale_encode_s = 0, pictures = 0;
    size_t file_bytes = 0;
};
std::vector<Result> results;

void bm_web_frame(benchmark::State& state, std::string format) {
    // origin is declared before rgba, so it already exists when page_picture writes into it during
    // rgba's one-time initialisation. That page is then shared by both formats and by every rerun.
    static std::string origin;
    static const std::vector<uint8_t> rgba = page_picture(origin);
    std::string file;
    // The file is encoded once, outside the timed loop (JPEG at quality 85); only decoding its
    // Base64 text is timed.
    if (format == "png")
        stbi_write_png_to_func(append, &file, PW, PH, 4, rgba.data(), PW * 4);
    else
        stbi_write_jpg_to_func(append, &file, PW, PH, 4, rgba.data(), 85);
    const std::string text = base64(file);

    mv::Scaler* scaler = mv::scaler_new();
    mv::TileEncoder* enc = mv::encoder_new(SW, SH);
    std::vector<uint16_t> stream(static_cast<size_t>(SW) * SH);
    std::vector<uint8_t> bytes, pixels;
    Result r;
    r.name = "web_frame/" + format + " (" + origin + ")";
    r.file_bytes = file.size();
    uint32_t id = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        mv::base64_decode(text, bytes);
        int32_t w = 0, h = 0;
        // A picture that fails to decode stops the run; r.pictures then stays 0 and no counters
        // are set.
        if (!mv::decode_picture(bytes, pixels, w, h)) {
            state.SkipWithError("picture did not decode");
            break;
        }
        const double dec = seconds_since(t0);
        t0 = Clock::now();
        mv::scale_to_rgb555(scaler, pixels.data(), w, h, w * 4, mv::PIXEL_RGBX, stream.data(), SW, SH);
        // Every tile counts: a page that scrolls or loads changes nearly all.
        mv::encoder_force_full(enc);
        const uint8_t* packet = nullptr;
        benchmark::DoNotOptimize(mv::encode_frame(enc, stream.data(), ++id, &packet));
        const double se = seconds_since(t0);
        // The manual time is the whole path: decode plus scale and encode.
        state.SetIterationTime(dec + se);
        r.decode_s += dec;
        r.scale_encode_s += se;
        r.pictures += 1;
    }
    mv::encoder_free(enc);
    mv::scaler_free(scaler);
    // This guard keeps the divisions below from dividing by zero.
    if (r.pictures == 0) return;
    state.counters["pictures/s"] = r.pictures / (r.decode_s + r.scale_encode_s);
    state.counters["decode_pictures/s"] = r.pictures / r.decode_s;
    state.counters["scale_encode_pictures/s"] = r.pictures / r.scale_encode_s;
    state.counters["decode/scale_encode"] = r.decode_s / r.scale_encode_s;
    // As in the other benchmarks, a rerun under the same name replaces its earlier result.
    for (Result& old : results)
        if (old.name == r.name) {
            old = r;
            return;
        }
    results.push_back(r);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const char* format : {"png", "jpeg"})
        benchmark::RegisterBenchmark((std::string("web_frame/") + format).c_str(), bm_web_frame, std::string(format))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!results.empty()) {
        std::printf("\n1024x768 screencast picture to a 640x480 tile stream, one core\n");
        std::printf("%-36s %9s %10s %10s %10s %8s %10s\n", "case", "file KB", "path pic/s", "decode ms",
                    "scale+enc", "decode%", "dec/s+e");
        for (const Result& r : results) {
            // Per-picture milliseconds. Example: d = 6 and se = 4 give 100 path pictures/s, a
            // decode share of 60% and a ratio of 1.50x, which meets the target printed below.
            const double d = r.decode_s / r.pictures * 1000, se = r.scale_encode_s / r.pictures * 1000;
            std::printf("%-36s %9.1f %10.1f %10.2f %10.2f %7.1f%% %9.2fx\n", r.name.c_str(), r.file_bytes / 1024.0,
                        1000.0 / (d + se), d, se, 100.0 * d / (d + se), d / se);
        }
        std::printf("target: decode no slower than 2x scale+encode (dec/s+e <= 2)\n");
    }
    return 0;
}
