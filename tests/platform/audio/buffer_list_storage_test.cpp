/*
 * BufferListStorage owns the sample memory behind a list of float buffers, each buffer given its
 * channel count and a frame capacity. setFrames and reset set each byteSize as frames × channels ×
 * 4 bytes, never beyond capacity. reset also points each buffer back at its own memory, and a move
 * keeps the list valid.
 */
#include "platform/audio/buffer_list_storage.h"

#include <gtest/gtest.h>

namespace vorlane::platform::audio {
namespace {

TEST(BufferListStorageTest, SetFramesSizesEachBufferByItsChannelsWithinCapacity) {
  // Per-buffer channel counts {1, 8} with a capacity of 256 frames. 100 frames gives 400 and 3200
  // bytes, and 1000 frames is held to 256, giving 1024 and 8192.
  BufferListStorage storage(std::vector<uint32_t>{1, 8}, 256);
  storage.setFrames(100);
  EXPECT_EQ(storage.list()[0].byteSize, 100u * 4);
  EXPECT_EQ(storage.list()[1].byteSize, 100u * 8 * 4);
  storage.setFrames(1000);
  EXPECT_EQ(storage.list()[0].byteSize, 256u * 4) << "never beyond what was allocated";
  EXPECT_EQ(storage.list()[1].byteSize, 256u * 8 * 4);
}

TEST(BufferListStorageTest, ResetPointsEveryBufferBackAtItsStorage) {
  BufferListStorage storage(2, 1, 16);
  void* own = storage.list()[1].data;
  float elsewhere[4] = {};
  // A caller may repoint a buffer and change its size; reset must undo both.
  storage.list()[1] = AudioBuffer{1, 0, elsewhere};
  storage.list()[0].data = nullptr;
  storage.reset(8);
  EXPECT_EQ(storage.list()[1].data, own);
  EXPECT_NE(storage.list()[0].data, nullptr);
  EXPECT_EQ(storage.list()[0].byteSize, 8u * 4);
  EXPECT_EQ(storage.list()[1].byteSize, 8u * 4);
}

TEST(BufferListStorageTest, MovedStorageKeepsItsListValid) {
  BufferListStorage first(2, 1, 16);
  first.list()[1].samples()[3] = 0.5f;
  // After the move, the list's pointers must still reach the memory that moved now owns.
  BufferListStorage moved = std::move(first);
  ASSERT_EQ(moved.list().size(), 2u);
  EXPECT_EQ(moved.list()[1].samples()[3], 0.5f);
  moved.zero();
  EXPECT_EQ(moved.list()[1].samples()[3], 0.0f);
}

}  // namespace
}  // namespace vorlane::platform::audio
