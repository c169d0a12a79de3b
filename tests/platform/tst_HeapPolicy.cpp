// Blocks of the AI step's sizes come from the heap and go back to it, so
// that the next one is not paged in by the kernel again.

#include "platform/HeapPolicy.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>

TEST(HeapPolicy, FrameSizedBlocksStayInTheHeap)
{
    ASSERT_TRUE(HeapPolicy::installed());
    // A 1080p mask, an RGBA band, an RGBA frame, the largest the heap takes.
    for (size_t size : {size_t(2) << 20, size_t(8) << 20, size_t(1920 * 1080 * 4), size_t(31) << 20}) {
        SCOPED_TRACE(size);
        const size_t mappedBefore = mallinfo2().hblkhd;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "the block was mapped on its own";
        std::free(block);
        // Freed, it stays with the heap for the next block.
        EXPECT_GE(mallinfo2().fordblks, size);
    }
}
