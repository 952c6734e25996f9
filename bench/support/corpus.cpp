// Loading and scaling of the benchmark corpus (see corpus.h).
#include "bench/support/corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <utility>

#include "host/scaler.h"
#include "host/source.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace bench {

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_dir(const std::string& path, bool dirs) {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        const bool dir = is_dir(path + "/" + name);
        if (dir == dirs) out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool load_png(const std::string& path, SourcePicture& pic) {
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (rgb == nullptr) {
        std::fprintf(stderr, "corpus: cannot read %s: %s\n", path.c_str(), stbi_failure_reason());
        return false;
    }
    pic.width = w;
    pic.height = h;
    pic.bgrx.resize((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        pic.bgrx[i * 4 + 0] = rgb[i * 3 + 2];
        pic.bgrx[i * 4 + 1] = rgb[i * 3 + 1];
        pic.bgrx[i * 4 + 2] = rgb[i * 3 + 0];
        pic.bgrx[i * 4 + 3] = 0;
    }
    stbi_image_free(rgb);
    return true;
}

std::string key_of(const std::vector<std::string>& only) {
    std::string k;
    for (const auto& s : only) k += s + "/";
    return k;
}

}  // namespace

std::string corpus_dir() {
    const char* env = std::getenv("MV_CORPUS");
    if (env != nullptr && *env != 0) return env;
    return MV_CORPUS_DIR;
}

const std::vector<Sequence>& corpus(const std::vector<std::string>& only) {
    static std::map<std::string, std::vector<Sequence>> cache;
    const std::string key = key_of(only);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::vector<Sequence> all;
    const std::string dir = corpus_dir();
    for (const std::string& name : list_dir(dir, true)) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        Sequence seq;
        seq.name = name;
        for (const std::string& file : list_dir(dir + "/" + name, false)) {
            if (file.size() < 4 || file.substr(file.size() - 4) != ".png") continue;
            SourcePicture pic;
            if (!load_png(dir + "/" + name + "/" + file, pic)) break;
            seq.frames.push_back(std::move(pic));
        }
        if (!seq.frames.empty()) all.push_back(std::move(seq));
    }
    return cache.emplace(key, std::move(all)).first->second;
}

bool corpus_missing() {
    const std::string dir = corpus_dir();
    for (const std::string& name : list_dir(dir, true)) {
        for (const std::string& file : list_dir(dir + "/" + name, false)) {
            if (file.size() >= 4 && file.substr(file.size() - 4) == ".png") return false;
        }
    }
    std::fprintf(stderr, "corpus not found: no PNG sequences in %s (set MV_CORPUS to the folder)\n",
                 corpus_dir().c_str());
    return true;
}

const std::vector<ScaledSequence>& scaled_corpus(int32_t width, int32_t height,
                                                 const std::vector<std::string>& only) {
    static std::map<std::string, std::vector<ScaledSequence>> cache;
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + ":" + key_of(only);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::vector<ScaledSequence> out;
    mv::Scaler* scaler = mv::scaler_new();
    for (const Sequence& seq : corpus(only)) {
        ScaledSequence s;
        s.name = seq.name;
        s.width = width;
        s.height = height;
        for (const SourcePicture& pic : seq.frames) {
            std::vector<uint16_t> dst((size_t)width * height);
            mv::scale_to_rgb555(scaler, pic.bgrx.data(), pic.width, pic.height, pic.stride(), mv::PIXEL_BGRX,
                                dst.data(), width, height);
            s.frames.push_back(std::move(dst));
        }
        out.push_back(std::move(s));
    }
    mv::scaler_free(scaler);
    return cache.emplace(key, std::move(out)).first->second;
}

}  // namespace bench
