/*
 * Tests SampleRing's write and read rules and LevelMeter's sums. A write is all or nothing: it
 * fails whole when the block doesn't fit or the ring's mutex is held, and it can take every nth
 * sample of interleaved data. Reads return samples in write order across the wrap and remove them
 * from the ring.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <vector>

#include "curves/analyser/level_meter.h"
#include "curves/feed/sample_ring.h"

namespace vorlane {
namespace {

// Consecutive values from `start`, so each sample shows its own position.
std::vector<float> ramp(size_t n, float start = 0) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(SampleRingTest, BlockThatDoesNotFitIsDroppedWhole) {
  SampleRing ring;
  ASSERT_EQ(ring.capacity(), 192000u);
  // Leaves 400 of 192000 places free, less than the 512-sample block.
  const auto fill = ramp(191600);
  ASSERT_TRUE(ring.write(fill.data(), 1, fill.size()));
  const auto block = ramp(512, 1e6f);
  EXPECT_FALSE(ring.write(block.data(), 1, block.size()));
  EXPECT_EQ(ring.count(), 191600u);
  std::vector<float> out(192000);
  ASSERT_EQ(ring.read(out.data(), out.size()), 191600u);
  EXPECT_EQ(out[191599], 191599.0f) << "nothing of the dropped block went in";
  // 400 samples fill the ring exactly to its capacity.
  EXPECT_TRUE(ring.write(block.data(), 1, 400)) << "exactly the free room fits";
}

TEST(SampleRingTest, ReadsInWriteOrderAcrossTheWrap) {
  // Capacity 10: after 7 are written and 5 read, 2 remain, and 8 more fill the ring to 10 across
  // the end of its storage.
  SampleRing ring(10);
  std::vector<float> out(10);
  const auto first = ramp(7);
  ASSERT_TRUE(ring.write(first.data(), 1, 7));
  ASSERT_EQ(ring.read(out.data(), 5), 5u);
  const auto second = ramp(8, 100);  // wraps past the end of the storage
  ASSERT_TRUE(ring.write(second.data(), 1, 8));
  ASSERT_EQ(ring.read(out.data(), 10), 10u);
  EXPECT_EQ(out, (std::vector<float>{5, 6, 100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_EQ(ring.read(out.data(), 10), 0u);
}

TEST(SampleRingTest, StrideTakesEveryNthSample) {
  SampleRing ring(16);
  const auto interleaved = ramp(12);  // 4 frames of 3 channels
  // Starting at index 1 with stride 3 takes the second channel of each frame.
  ASSERT_TRUE(ring.write(interleaved.data() + 1, 3, 4));
  std::vector<float> out(4);
  ASSERT_EQ(ring.read(out.data(), 4), 4u);
  EXPECT_EQ(out, (std::vector<float>{1, 4, 7, 10}));
}

TEST(SampleRingTest, WriteWhileTheLockIsHeldReturnsAtOnce) {
  SampleRing ring(16);
  const auto block = ramp(4);
  {
    // This thread holds the lock, so a write that waited for it would never return; it has to fail
    // at once.
    std::lock_guard held(ring.mutex());
    EXPECT_FALSE(ring.write(block.data(), 1, 4));
  }
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_TRUE(ring.write(block.data(), 1, 4));
}

TEST(LevelMeterTest, SumsSquaresInSinglePrecision) {
  LevelMeter meter;
  const std::vector<float> samples{0.5f, -0.5f, 0.1f};
  meter.add(samples.data(), 3);
  EXPECT_EQ(meter.n, 3);
  // 0.1f squared in float differs from 0.01 in double, so the expected sum shows each square is
  // taken in single precision.
  EXPECT_DOUBLE_EQ(meter.sum, 0.25 + 0.25 + double(0.1f * 0.1f));
  meter.reset();
  EXPECT_EQ(meter.n, 0);
  EXPECT_EQ(meter.sum, 0);
}

}  // namespace
}  // namespace vorlane
