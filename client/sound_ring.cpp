// Scheduling of sound packets onto the ring of wave buffers (see sound_ring.h).
#include "client/sound_ring.h"

int sound_ring_play(int* next, const uint8_t* data, int32_t length, int frame_bytes,
                    const SoundRingOps* ops) {
    if (frame_bytes > 1) length -= length % frame_bytes;
    if (length <= 0) return 0;

    int queued = 0;
    for (int i = 0; i < SOUND_BUFFERS; i++) queued += ops->queued(ops->ctx, i) ? 1 : 0;
    if (queued >= SOUND_MAX_QUEUED) return 0;

    int written = 0;
    int32_t offset = 0;
    while (offset < length) {
        int i = *next;
        int32_t chunk = length - offset;
        if (chunk > SOUND_BUFFER_BYTES) chunk = SOUND_BUFFER_BYTES;
        if (ops->queued(ops->ctx, i)) break;
        // A failed write leaves the buffer free and the ring where it was,
        // so the next packet tries the same buffer again.
        if (!ops->write(ops->ctx, i, data + offset, chunk)) break;
        *next = (i + 1) % SOUND_BUFFERS;
        offset += chunk;
        written++;
    }
    return written;
}
