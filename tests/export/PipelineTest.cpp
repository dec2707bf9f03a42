// Work handed from a thread of its own to the caller: every item in order, a failure after the
// items put before it, and a caller that leaves early without waiting for the producer's end.
#include "export/Pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

TEST(Pipeline, GivesEveryItemInOrderWhateverTheDepth) {
    for (const size_t depth : {1, 3, 64}) {
        Pipeline<std::vector<int>> pipeline(
            [](const Pipeline<std::vector<int>>::Put& put) {
                for (int i = 0; i < 1000; ++i)
                    if (!put(std::vector<int>(static_cast<size_t>(i % 7), i)))
                        return;
            },
            depth);
        int next = 0;
        while (std::optional<std::vector<int>> item = pipeline.Take()) {
            ASSERT_EQ(item->size(), static_cast<size_t>(next % 7)) << "depth " << depth;
            for (const int value : *item)
                ASSERT_EQ(value, next);
            ++next;
        }
        EXPECT_EQ(next, 1000) << "depth " << depth;
        EXPECT_FALSE(pipeline.Take()) << "the end stays the end";
    }
}

TEST(Pipeline, AFailureComesAfterTheItemsBeforeIt) {
    Pipeline<int> pipeline(
        [](const Pipeline<int>::Put& put) {
            for (int i = 0; i < 5; ++i)
                put(int{i});
            throw std::runtime_error("sector 1249 unreadable");
        },
        2);
    for (int i = 0; i < 5; ++i) {
        const std::optional<int> item = pipeline.Take();
        ASSERT_TRUE(item);
        EXPECT_EQ(*item, i);
    }
    try {
        pipeline.Take();
        FAIL() << "the producer's failure was not thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sector 1249 unreadable");
    }
}

// The muxer failed: the pipeline goes out of scope while its producer waits to put more.
TEST(Pipeline, ACallerThatLeavesStopsTheProducer) {
    std::atomic<int> put{0};
    std::atomic<bool> refused{false};
    {
        Pipeline<int> pipeline(
            [&](const Pipeline<int>::Put& give) {
                for (int i = 0;; ++i) {
                    if (!give(int{i})) {
                        refused = true;
                        return;
                    }
                    ++put;
                }
            },
            2);
        ASSERT_TRUE(pipeline.Take());
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(put.load(), 3);  // the one taken, and never more than the depth ahead
}

}  // namespace
