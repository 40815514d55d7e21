#include "platform/audio/buffer_list_storage.h"

#include <gtest/gtest.h>

namespace vorlane::platform::audio {
namespace {

TEST(BufferListStorageTest, SetFramesSizesEachBufferByItsChannelsWithinCapacity) {
  BufferListStorage storage(std::vector<uint32_t>{1, 8}, 256);
  storage.setFrames(100);
  EXPECT_EQ(storage.list()[0].byteSize, 100u * 4);
  EXPECT_EQ(storage.list()[1].byteSize, 100u * 8 * 4);
  storage.setFrames(1000);
  EXPECT_EQ(storage.list()[0].byteSize, 256u * 4) << "never beyond what was allocated";
  EXPECT_EQ(storage.list()[1].byteSize, 256u * 8 * 4);
}

TEST(BufferListStorageTest, MovedStorageKeepsItsListValid) {
  BufferListStorage first(2, 1, 16);
  first.list()[1].samples()[3] = 0.5f;
  BufferListStorage moved = std::move(first);
  ASSERT_EQ(moved.list().size(), 2u);
  EXPECT_EQ(moved.list()[1].samples()[3], 0.5f);
  moved.zero();
  EXPECT_EQ(moved.list()[1].samples()[3], 0.0f);
}

}  // namespace
}  // namespace vorlane::platform::audio
