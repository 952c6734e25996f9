// The scheduling of sound packets onto the client's ring of wave buffers:
// which buffer takes which chunk, when a packet is dropped, and how the ring
// index advances. The buffers themselves (the device, their done flags, the
// copy and the write) stay behind two callbacks, so the rules are tested
// without a sound device.
#ifndef MV_CLIENT_SOUND_RING_H
#define MV_CLIENT_SOUND_RING_H

#include <stdint.h>

#define SOUND_BUFFERS 12
#define SOUND_BUFFER_BYTES 8192
// A packet is dropped whole when this many buffers are still queued.
#define SOUND_MAX_QUEUED 10

struct SoundRingOps {
    // 1 while buffer i is queued on the device (its done flag is clear).
    int (*queued)(void* ctx, int i);
    // Copies the chunk into buffer i and writes it to the device; returns 1
    // on success. On failure the buffer must be left free again.
    int (*write)(void* ctx, int i, const uint8_t* chunk, int32_t length);
    void* ctx;
};

// Queues one packet of interleaved 16-bit samples of frame_bytes bytes per
// frame (channels x 2), starting at buffer *next, in ring order. The length
// is cut to whole frames first. Chunks go into consecutive free buffers; the
// packet is dropped whole when SOUND_MAX_QUEUED or more buffers are queued,
// and its rest is dropped at the first buffer that is still queued or whose
// write fails. Returns the number of buffers written.
int sound_ring_play(int* next, const uint8_t* data, int32_t length, int frame_bytes,
                    const SoundRingOps* ops);

#endif
