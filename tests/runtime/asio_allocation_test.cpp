// asio comes first here, before any standard header, as in some of the program's own files: the
// allocation functions that asio picks then must be those of every other file, or a block that one
// file's handler allocated is freed by another's with the other function.
#include <asio/detail/config.hpp>
#include <asio/detail/memory.hpp>

#include <gtest/gtest.h>

#include <cstdint>

static_assert(ASIO_HAS_STD_ALIGNED_ALLOC == 1, "every file must make the same allocation choice");

TEST(AsioAllocation, AnAlignedBlockIsFreedByItsOwnFunction) {
  void* block = asio::aligned_new(64, 1000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  asio::aligned_delete(block);
}
