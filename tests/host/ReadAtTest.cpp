// The host's read loop over a handle that answers as scripted: requests filled from short reads,
// the end and the failures told apart, and broken handles caught.
#include "host/tree/ReadAt.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One answer of Read: the count it returns (clipped to what was asked when kAll) and the status
// GetLastError gives after it.
struct Answer {
    // May be negative or larger than the request, to play a handle that breaks its contract.
    int64_t count;
    uint32_t status = kTarnFSOk;
};
// A marker for "as much as was asked", replaced by the request's size in Read.
constexpr int64_t kAll = INT64_MAX;

// Byte i of the file is i % 251, so the buffer shows which positions were read.
class ScriptedHandle final : public ITarnFileSystemFileHandle {
public:
    explicit ScriptedHandle(std::vector<Answer> answers) : m_answers(std::move(answers)) {}

    // Each call uses up one answer. When the script has run out, the handle reports the end of the
    // file, so a loop that reads too often ends instead of running on.
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        if (m_next >= m_answers.size()) {
            m_status = kTarnFSEndOfFile;
            return -1;
        }
        const Answer a = m_answers[m_next++];
        m_status = a.status;
        const int64_t n = a.count == kAll ? count : a.count;
        // Writes no more than was asked even when the answer claims more, so the case that returns
        // 201 for a request of 200 does not overrun the buffer.
        for (int64_t i = 0; i < n && i < count; ++i)
            static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>((m_position + i) % 251);
        if (n > 0)
            m_position += n;
        return n;
    }
    // Records the offset of each call, and moves only for a seek from the start.
    int64_t Seek(int64_t offset, int32_t origin) override {
        seeks.push_back(offset);
        if (origin == kTarnFSSeekSet)
            m_position = offset;
        // A lost seek reports a position one byte past the real one, which the caller can notice
        // only by comparing the result with what it asked for.
        return lostSeek ? m_position + 1 : m_position;
    }
    uint32_t GetLastError() override { return m_status; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

    int reads = 0;
    std::vector<int64_t> seeks;
    bool lostSeek = false;

private:
    std::vector<Answer> m_answers;
    size_t m_next = 0;
    int64_t m_position = 0;
    uint32_t m_status = kTarnFSOk;
};

TEST(ReadAt, AnswersOfTheHandle) {
    // The pieces 100, 1 and 199 add up to 300 and complete the request. A count of -1 is the end
    // or a failure depending on the status, while anything lower is a bad count whatever the
    // status says. After 100 bytes only 200 are still wanted, so an answer of 201 is a bad count
    // too, and the 100 before it still stand.
    const struct {
        const char* what;
        std::vector<Answer> answers;
        uint64_t size;  // asked for, at byte 1000
        ReadOutcome outcome;
        uint64_t bytes;
        uint32_t status;
    } cases[] = {
        {"whole at once", {{kAll}}, 300, ReadOutcome::Complete, 300, kTarnFSOk},
        {"in short pieces", {{100}, {1}, {199}}, 300, ReadOutcome::Complete, 300, kTarnFSOk},
        {"a read of nothing is the end", {{120}, {0}}, 300, ReadOutcome::EndOfFile, 120, kTarnFSOk},
        {"the end-of-file status is the end",
         {{50}, {-1, kTarnFSEndOfFile}},
         300,
         ReadOutcome::EndOfFile,
         50,
         kTarnFSEndOfFile},
        {"a failure keeps its status and what came before",
         {{2048}, {-1, 0x1002}},
         4096,
         ReadOutcome::Failed,
         2048,
         0x1002},
        {"more than asked", {{100}, {201}}, 300, ReadOutcome::BadCount, 100, kTarnFSOk},
        {"a count below -1",
         {{-7, kTarnFSInvalidArgument}},
         300,
         ReadOutcome::BadCount,
         0,
         kTarnFSInvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHandle handle(c.answers);
        std::vector<uint8_t> buffer(c.size, 0xEE);
        const ReadResult r = ReadAt(handle, 1000, buffer.data(), c.size);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.status, c.status);
        // One seek for the whole request: after a short read the loop goes on from where the
        // handle stands.
        EXPECT_EQ(handle.seeks, std::vector<int64_t>{1000});
        // Only the bytes reported as read are checked. The first must be 1000 % 251 = 247.
        for (uint64_t i = 0; i < r.bytes; ++i)
            ASSERT_EQ(buffer[i], (1000 + i) % 251) << "byte " << i;
    }
}

TEST(ReadAt, NothingIsReadWhereTheHandleCannotSeek) {
    ScriptedHandle lost(std::vector<Answer>{{kAll}});
    lost.lostSeek = true;
    std::vector<uint8_t> buffer(10);
    // Asked for 5, the handle answers 6, so no read may follow.
    EXPECT_EQ(ReadAt(lost, 5, buffer.data(), 10).outcome, ReadOutcome::SeekFailed);
    EXPECT_EQ(lost.reads, 0);

    ScriptedHandle far(std::vector<Answer>{{kAll}});
    // 2^63 is one more than int64_t can hold, so it has to be refused before Seek is called.
    EXPECT_EQ(ReadAt(far, uint64_t{1} << 63, buffer.data(), 10).outcome, ReadOutcome::SeekFailed);
    EXPECT_TRUE(far.seeks.empty()) << "a position beyond int64_t reached the handle";
}

// A null buffer is allowed when the size is 0, and the result is Complete, not the end of the
// file.
TEST(ReadAt, AskingForNothingReadsNothing) {
    ScriptedHandle handle(std::vector<Answer>{{kAll}});
    const ReadResult r = ReadAt(handle, 0, nullptr, 0);
    EXPECT_EQ(r.outcome, ReadOutcome::Complete);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(handle.reads, 0);
}

}  // namespace
