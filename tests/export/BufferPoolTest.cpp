// The buffers the export's units are cut into: taken empty with room enough, and given back to
// serve later units of about their size.
#include "export/BufferPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using programstream::BufferPool;

TEST(BufferPool, TakesAnEmptyBufferWithRoomForWhatIsAsked) {
    BufferPool pool;
    for (const size_t capacity : {0, 1, 100, 4096, 5000, 3 << 20}) {
        const std::vector<uint8_t> buffer = pool.Take(capacity);
        EXPECT_TRUE(buffer.empty()) << capacity;
        EXPECT_GE(buffer.capacity(), capacity) << capacity;
    }
}

// A buffer is kept by the power of two its room reaches, and serves a take of that size or of
// up to two powers less; a smaller take would hold memory that units of the buffer's own size
// then allocate afresh.
TEST(BufferPool, GivesABufferBackToTakesOfAboutItsSize) {
    struct Case {
        const char* name;
        size_t given;  // the room of the buffer given back
        size_t taken;  // the size asked for then
        bool reused;
    };
    const Case cases[] = {
        {"the same size", 1024, 1024, true},
        {"a little less", 1024, 1000, true},
        {"a power of two less", 1024, 300, true},
        {"two powers less", 1024, 200, true},
        {"three powers less", 1024, 100, false},
        {"more than it holds", 1024, 1025, false},
        // 600 bytes are kept with the buffers of 512 or more: not for a take of 520.
        {"less than it holds, but more than its power of two", 600, 520, false},
    };
    for (const Case& c : cases) {
        BufferPool pool;
        std::vector<uint8_t> given;
        given.reserve(c.given);
        given.assign(7, 0xAA);
        const uint8_t* bytes = given.data();
        pool.Give(std::move(given));
        const std::vector<uint8_t> taken = pool.Take(c.taken);
        EXPECT_TRUE(taken.empty()) << c.name;
        EXPECT_GE(taken.capacity(), c.taken) << c.name;
        EXPECT_EQ(taken.data() == bytes, c.reused) << c.name;
    }
}

// A take reserves the whole of its power of two, so that its buffer given back serves the next
// take of the same size; one buffer goes to one take.
TEST(BufferPool, ABufferTakenAndGivenBackServesTheNextTakeOfItsSize) {
    BufferPool pool;
    std::vector<uint8_t> first = pool.Take(1000);
    first.assign(1000, 1);
    const uint8_t* bytes = first.data();
    pool.Give(std::move(first));
    const std::vector<uint8_t> second = pool.Take(1000);
    EXPECT_EQ(second.data(), bytes);
    EXPECT_TRUE(second.empty());
    const std::vector<uint8_t> third = pool.Take(1000);
    EXPECT_NE(third.data(), bytes);
}

}  // namespace
