// The picture hand-over: what a reader gets for which sequence number, that
// stored pictures are exact and never change after publication, and several
// readers against one writer (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "host/desktop/frame_slot.h"

namespace {

using mv::CapturedFrame;
using mv::FrameSlot;

// A picture of w x h pixels whose every byte is derived from (tag, x, y, i),
// with pad bytes after each row that must not reach the stored picture.
std::vector<uint8_t> make_rows(int32_t w, int32_t h, int32_t pitch, uint8_t tag) {
    std::vector<uint8_t> rows(static_cast<size_t>(pitch) * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < w * 4; ++i) rows[static_cast<size_t>(y) * pitch + i] = static_cast<uint8_t>(tag + y * 31 + i);
    return rows;
}

bool frame_matches(const CapturedFrame& f, int32_t w, int32_t h, uint8_t tag) {
    if (f.width != w || f.height != h || f.stride != w * 4 || f.format != mv::PIXEL_BGRX) return false;
    const std::vector<uint8_t> want = make_rows(w, h, w * 4, tag);
    return f.bytes() == want;
}

TEST(FrameSlot, EmptySlotGivesNothing) {
    FrameSlot slot;
    CapturedFrame f;
    EXPECT_FALSE(slot.get_frame(f, 0));
    EXPECT_FALSE(slot.get_frame(f, 7));
    EXPECT_EQ(slot.frame_counter(), 0u);
}

struct StoreCase {
    const char* what;
    int32_t w, h, pitch;
    bool stored;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

class FrameSlotStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(FrameSlotStore, CopiesRowsWithoutPaddingOrRefuses) {
    const StoreCase& c = GetParam();
    FrameSlot slot;
    // Rows that hold the picture whatever the case claims.
    const int32_t rows_w = c.w > 0 ? c.w : 1;
    const int32_t rows_pitch = c.pitch > rows_w * 4 ? c.pitch : rows_w * 4;
    const std::vector<uint8_t> rows = make_rows(rows_w, c.h > 0 ? c.h : 1, rows_pitch, 9);
    slot.store(rows.data(), c.w, c.h, c.pitch);
    CapturedFrame f;
    EXPECT_EQ(slot.get_frame(f, 0), c.stored) << c.what;
    EXPECT_EQ(slot.frame_counter(), c.stored ? 1u : 0u) << c.what;
    if (c.stored) {
        EXPECT_EQ(f.seq, 1u);
        EXPECT_TRUE(frame_matches(f, c.w, c.h, 9)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameSlotStore,
    ::testing::Values(StoreCase{"tight rows", 5, 3, 20, true}, StoreCase{"padded rows", 5, 3, 32, true},
                      StoreCase{"one pixel", 1, 1, 4, true}, StoreCase{"zero width", 0, 3, 20, false},
                      StoreCase{"zero height", 5, 0, 20, false}, StoreCase{"negative height", 5, -2, 20, false},
                      StoreCase{"pitch shorter than a row", 5, 3, 19, false},
                      StoreCase{"negative pitch", 5, 3, -20, false}));

TEST(FrameSlot, NullRowsStoreNothing) {
    FrameSlot slot;
    slot.store(nullptr, 4, 4, 16);
    CapturedFrame f;
    EXPECT_FALSE(slot.get_frame(f, 0));
}

TEST(FrameSlot, SequenceRulesOfGetFrame) {
    FrameSlot slot;
    const std::vector<uint8_t> a = make_rows(4, 2, 16, 1);
    const std::vector<uint8_t> b = make_rows(4, 2, 16, 2);
    slot.store(a.data(), 4, 2, 16);
    CapturedFrame f;
    ASSERT_TRUE(slot.get_frame(f, 0));
    EXPECT_EQ(f.seq, 1u);
    // Same sequence: nothing, and the frame is left alone.
    f.width = 99;
    EXPECT_FALSE(slot.get_frame(f, 1));
    EXPECT_EQ(f.width, 99);
    slot.store(b.data(), 4, 2, 16);
    // Any other number gives the newest picture, an older one included.
    ASSERT_TRUE(slot.get_frame(f, 1));
    EXPECT_EQ(f.seq, 2u);
    EXPECT_TRUE(frame_matches(f, 4, 2, 2));
    EXPECT_TRUE(slot.get_frame(f, 12345));
    EXPECT_EQ(f.seq, 2u);
}

TEST(FrameSlot, HeldPictureNeverChangesWhileProducerGoesOn) {
    FrameSlot slot;
    slot.store(make_rows(8, 8, 32, 1).data(), 8, 8, 32);
    CapturedFrame held;
    ASSERT_TRUE(slot.get_frame(held, 0));
    // Enough stores to cycle every pooled buffer several times.
    for (uint8_t t = 2; t < 12; ++t) slot.store(make_rows(8, 8, 32, t).data(), 8, 8, 32);
    EXPECT_TRUE(frame_matches(held, 8, 8, 1));
    CapturedFrame now;
    ASSERT_TRUE(slot.get_frame(now, held.seq));
    EXPECT_EQ(now.seq, 11u);
    EXPECT_TRUE(frame_matches(now, 8, 8, 11));
}

TEST(FrameSlot, SizeChangeIsHandedOut) {
    FrameSlot slot;
    slot.store(make_rows(16, 4, 64, 3).data(), 16, 4, 64);
    slot.store(make_rows(3, 5, 12, 4).data(), 3, 5, 12);
    CapturedFrame f;
    ASSERT_TRUE(slot.get_frame(f, 1));
    EXPECT_TRUE(frame_matches(f, 3, 5, 4));
}

TEST(FrameSlot, ReaderMayKeepPictureAfterSlotIsGone) {
    CapturedFrame f;
    {
        FrameSlot slot;
        slot.store(make_rows(4, 4, 16, 5).data(), 4, 4, 16);
        ASSERT_TRUE(slot.get_frame(f, 0));
    }
    EXPECT_TRUE(frame_matches(f, 4, 4, 5));
}

TEST(FrameSlot, SharedPictureWinsOverFilledPixels) {
    // A stream thread's frame that a copying source filled before.
    CapturedFrame f;
    f.pixels.assign(64, 0x77);
    FrameSlot slot;
    slot.store(make_rows(4, 4, 16, 6).data(), 4, 4, 16);
    ASSERT_TRUE(slot.get_frame(f, 0));
    EXPECT_TRUE(frame_matches(f, 4, 4, 6));
    f.shared_pixels.reset();
    EXPECT_EQ(f.bytes().size(), 64u);
}

// One writer stores pictures whose every byte equals the low byte of their
// sequence number; readers check that whatever they get is whole and that
// sequence numbers never go back.
TEST(FrameSlotThreads, ReadersAgainstOneWriter) {
    constexpr int32_t W = 64, H = 48;
    constexpr uint64_t PICTURES = 400;
    FrameSlot slot;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<uint64_t> taken{0};

    auto reader = [&] {
        CapturedFrame f;
        uint64_t last = 0;
        while (!done.load()) {
            if (!slot.get_frame(f, last)) {
                std::this_thread::yield();
                continue;
            }
            if (f.seq <= last || f.width != W || f.height != H || f.bytes().size() != size_t(W) * H * 4) bad++;
            const uint8_t want = static_cast<uint8_t>(f.seq);
            for (uint8_t v : f.bytes())
                if (v != want) {
                    bad++;
                    break;
                }
            last = f.seq;
            taken++;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);

    std::vector<uint8_t> rows(static_cast<size_t>(W) * H * 4);
    for (uint64_t n = 1; n <= PICTURES; ++n) {
        std::memset(rows.data(), static_cast<uint8_t>(n), rows.size());
        slot.store(rows.data(), W, H, W * 4);
        if (n % 8 == 0) std::this_thread::yield();
    }
    // Give readers a chance at the final picture before they stop.
    for (int i = 0; i < 200 && taken.load() == 0; ++i) std::this_thread::yield();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(slot.frame_counter(), PICTURES);
    CapturedFrame last;
    ASSERT_TRUE(slot.get_frame(last, 0));
    EXPECT_EQ(last.seq, PICTURES);
}

}  // namespace
