// The client's inflate and tile decode as the Pentium build compiles them,
// in a small Linux program (-m32 -march=i586, zlib from the same source as
// MORVALIX.EXE), for tools/count_decode_i586.sh to count its instructions.
// Reads the frames that "bench_decoder --dump" wrote and decodes each once;
// with --read-only it reads them and decodes nothing (the baseline that the
// script subtracts).
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/tile_decoder.h"
#include "proto/protocol.h"

namespace {

const int32_t W = 640, H = 480;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FRAMES [--read-only]\n", argv[0]);
        return 2;
    }
    const bool decode = !(argc >= 3 && strcmp(argv[2], "--read-only") == 0);
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    static uint16_t pixels[W * H];
    unsigned frames = 0;
    uint8_t head[8];
    while (fread(head, 1, sizeof head, f) == sizeof head) {
        const uint32_t zlen = proto::get_u32(head), raw_len = proto::get_u32(head + 4);
        uint8_t* z = (uint8_t*)malloc(zlen);
        uint8_t* raw = (uint8_t*)malloc(raw_len);
        if (z == NULL || raw == NULL || fread(z, 1, zlen, f) != zlen) {
            fprintf(stderr, "a frame is cut short\n");
            return 1;
        }
        if (decode) {
            uLongf len = raw_len;
            if (uncompress(raw, &len, z, zlen) != Z_OK || decode_tiles(raw, (int32_t)len, pixels, W, H, W) != 0) {
                fprintf(stderr, "frame %u did not decode\n", frames);
                return 1;
            }
        }
        free(z);
        free(raw);
        frames++;
    }
    fclose(f);
    printf("frames: %u\npixels: %llu\n", frames, (unsigned long long)frames * W * H);
    return 0;
}
