// Scheduling of sound packets onto the ring of 12 wave buffers: chunking,
// dropping when too much is queued, stopping at a busy buffer, wrapping,
// whole frames only, and a failed write that leaves its buffer usable.
#include <gtest/gtest.h>

#include <vector>

#include "client/sound_ring.h"

namespace {

// A fake device: which buffers are queued, what each write carried.
struct FakeRing {
    bool queued[SOUND_BUFFERS] = {};
    std::vector<int> fail_writes;  // buffer indexes whose next write fails
    struct Write {
        int index;
        int32_t length;
        uint8_t first;
    };
    std::vector<Write> writes;

    static int is_queued(void* ctx, int i) { return static_cast<FakeRing*>(ctx)->queued[i]; }
    static int write(void* ctx, int i, const uint8_t* chunk, int32_t length) {
        FakeRing* f = static_cast<FakeRing*>(ctx);
        for (size_t k = 0; k < f->fail_writes.size(); k++) {
            if (f->fail_writes[k] == i) {
                f->fail_writes.erase(f->fail_writes.begin() + (long)k);
                return 0;  // the buffer stays free
            }
        }
        f->queued[i] = true;
        f->writes.push_back({i, length, chunk[0]});
        return 1;
    }
    SoundRingOps ops() { return {is_queued, write, this}; }
};

std::vector<uint8_t> packet(int32_t length) {
    std::vector<uint8_t> p((size_t)length + 1);
    for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)(i / 8192 + 1);  // chunk number
    return p;
}

TEST(SoundRing, SchedulesPackets) {
    struct Case {
        const char* what;
        std::vector<int> queued;
        int next;
        int32_t length;
        int frame_bytes;
        std::vector<int32_t> chunk_lengths;  // in ring order from next
        int next_after;
    };
    const std::vector<Case> cases = {
        {"20000 bytes fill three buffers", {}, 0, 20000, 4, {8192, 8192, 3616}, 3},
        {"exactly one buffer", {}, 5, 8192, 4, {8192}, 6},
        {"a packet of length 0 queues nothing", {}, 4, 0, 4, {}, 4},
        {"10 queued: dropped whole", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 100, 4, {}, 10},
        {"11 queued: dropped whole", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, 100, 4, {}, 11},
        {"9 queued: queued", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 100, 4, {100}, 10},
        {"9 queued, second chunk meets a busy buffer",
         {11, 0, 1, 2, 3, 4, 5, 6, 7}, 9, 20000, 4, {8192, 8192}, 11},
        {"busy buffer at the start: nothing", {3}, 3, 100, 4, {}, 3},
        {"wraps from 11 to 0", {}, 11, 10000, 4, {8192, 1808}, 1},
        {"odd stereo length cut to whole frames", {}, 0, 1003, 4, {1000}, 1},
        {"odd mono length cut to whole frames", {}, 0, 1003, 2, {1002}, 1},
        {"less than one frame: nothing", {}, 2, 3, 4, {}, 2},
    };
    for (const Case& c : cases) {
        FakeRing fake;
        for (int i : c.queued) fake.queued[i] = true;
        SoundRingOps ops = fake.ops();
        int next = c.next;
        std::vector<uint8_t> data = packet(c.length);
        int written = sound_ring_play(&next, data.data(), c.length, c.frame_bytes, &ops);

        EXPECT_EQ(written, (int)c.chunk_lengths.size()) << c.what;
        EXPECT_EQ(next, c.next_after) << c.what;
        ASSERT_EQ(fake.writes.size(), c.chunk_lengths.size()) << c.what;
        for (size_t k = 0; k < fake.writes.size(); k++) {
            EXPECT_EQ(fake.writes[k].index, (c.next + (int)k) % SOUND_BUFFERS) << c.what;
            EXPECT_EQ(fake.writes[k].length, c.chunk_lengths[k]) << c.what;
            EXPECT_EQ(fake.writes[k].first, (uint8_t)(k + 1)) << c.what << ": chunk " << k;
        }
    }
}

TEST(SoundRing, FailedWriteLeavesBufferFreeForTheNextPacket) {
    FakeRing fake;
    fake.fail_writes = {2};
    SoundRingOps ops = fake.ops();
    int next = 2;
    std::vector<uint8_t> data = packet(20000);

    EXPECT_EQ(sound_ring_play(&next, data.data(), 20000, 4, &ops), 0);
    EXPECT_EQ(next, 2);
    EXPECT_FALSE(fake.queued[2]);

    // Failures never pile up into silence: every later packet is played.
    for (int round = 0; round < 30; round++) {
        for (bool& q : fake.queued) q = false;  // the device played everything
        fake.fail_writes = {next};
        EXPECT_EQ(sound_ring_play(&next, data.data(), 100, 4, &ops), 0);
        EXPECT_EQ(sound_ring_play(&next, data.data(), 100, 4, &ops), 1) << round;
    }
}

TEST(SoundRing, RingFillsUpAndRecoversAsTheDevicePlays) {
    FakeRing fake;
    SoundRingOps ops = fake.ops();
    int next = 0;
    std::vector<uint8_t> data = packet(8192);
    int accepted = 0;
    for (int i = 0; i < 12; i++) accepted += sound_ring_play(&next, data.data(), 8192, 4, &ops);
    EXPECT_EQ(accepted, 10);  // the 11th and 12th packets meet 10 queued buffers
    EXPECT_EQ(next, 10);

    fake.queued[0] = fake.queued[1] = false;  // two buffers played
    EXPECT_EQ(sound_ring_play(&next, data.data(), 8192, 4, &ops), 1);  // 8 queued
    EXPECT_EQ(sound_ring_play(&next, data.data(), 8192, 4, &ops), 1);  // 9 queued
    EXPECT_EQ(sound_ring_play(&next, data.data(), 8192, 4, &ops), 0);  // 10 queued again
    EXPECT_EQ(next, 0);
}

}  // namespace
