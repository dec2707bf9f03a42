/*
 * Checks that file entries backed by memory and by disc sectors answer the common entry interface
 * alike, whichever place their bytes come from. A shared helper asserts name, size, times and the
 * refusals a file gives to folder calls. The tests then open handles and compare what is read with
 * what was stored. Clones and handles are used after their entry is destroyed, so neither may lean
 * on its lifetime.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "entries/VMGIMemoryFileEntry.h"
#include "entries/VMGIPhysicalFileEntry.h"
#include "tests/support/FakeMedium.h"

namespace {

// The two records differ in every field but the first, so a getter that answers with the wrong one
// fails the comparison.
const TarnFSTime kChanged{0, 1, 2, 3, 4, 5, 2006, 1, 0};
const TarnFSTime kCreated{0, 6, 7, 8, 9, 10, 2007, -5, 1};

bool SameTime(const TarnFSTime& a, const TarnFSTime& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TarnPtr<ITarnFileSystemFileHandle> Open(ITarnFileSystemEntry& entry) {
    ITarnFileSystemFileHandle* handle = nullptr;
    EXPECT_EQ(entry.OpenFile(&handle), kTarnFSOk);
    return TarnPtr<ITarnFileSystemFileHandle>(handle);
}

// Makes a single Read. A result of 0 or -1 both come back as an empty vector, so a test that must
// tell them apart calls Read itself.
std::vector<uint8_t> ReadAll(ITarnFileSystemFileHandle& handle, size_t room) {
    std::vector<uint8_t> bytes(room);
    const int64_t n = handle.Read(bytes.data(), static_cast<int64_t>(room));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// What both kinds of file answer alike; the entry is checked and its clone too.
void ExpectFileAnswers(ITarnFileSystemEntry& file, const wchar_t* name, uint64_t size) {
    EXPECT_STREQ(file.GetName(), name);
    EXPECT_EQ(file.GetSize(), size);
    EXPECT_EQ(file.IsFolder(), 0);
    EXPECT_EQ(file.GetExtensionCount(), 0u);
    TarnFSTime t{};
    EXPECT_EQ(file.GetTime1(&t), kTarnFSOk);
    EXPECT_TRUE(SameTime(t, kChanged));
    // The first two getters both answer with the changed record; the created one comes only from
    // the third.
    EXPECT_EQ(file.GetTime2(&t), kTarnFSOk);
    EXPECT_TRUE(SameTime(t, kChanged));
    EXPECT_EQ(file.GetTime3(&t), kTarnFSOk);
    EXPECT_TRUE(SameTime(t, kCreated));

    // This address is never dereferenced. It is a recognisable non-null value, so a refused call
    // that cleared or replaced the pointer would show.
    auto* const marker = reinterpret_cast<ITarnFileSystemEntry*>(0x1234);
    ITarnFileSystemEntry* child = marker;
    EXPECT_EQ(file.GetFirstChild(&child), kTarnFSNotAFolder);
    EXPECT_EQ(file.GetNextChild(&child), kTarnFSNotAFolder);
    EXPECT_EQ(file.ReleaseChild(&child), kTarnFSNotAFolder);
    EXPECT_EQ(child, marker);
    // A null out-pointer is refused instead of written through.
    EXPECT_EQ(file.OpenFile(nullptr), kTarnFSInvalidArgument);
    EXPECT_EQ(file.GetTime1(nullptr), kTarnFSInvalidArgument);
}

TEST(VMGIMemoryFileEntry, AnswersAsAFileAndKeepsItsOwnBytes) {
    std::vector<uint8_t> source = {'I', 'F', 'O', 1, 2, 3};
    CVMGIMemoryFileEntry file(L"VIDEO_TS.IFO", source.data(), 6, &kChanged, &kCreated);
    // The source is wiped and then freed, so an entry that had kept only the pointer could not
    // deliver the six bytes below.
    std::fill(source.begin(), source.end(), 0);
    source.clear();
    source.shrink_to_fit();

    ExpectFileAnswers(file, L"VIDEO_TS.IFO", 6);
    EXPECT_EQ(file.GetStartSector(), kTarnNoSector);
    auto handle = Open(file);
    EXPECT_EQ(ReadAll(*handle, 100), (std::vector<uint8_t>{'I', 'F', 'O', 1, 2, 3}));
}

TEST(VMGIMemoryFileEntry, EmptyFileReportsEndOfFileAtOnce) {
    CVMGIMemoryFileEntry file(L"EMPTY", nullptr, 0, &kChanged, &kCreated);
    auto handle = Open(file);
    uint8_t byte;
    // Being at the end is a failure here, -1 rather than 0, and an empty file is there from the
    // start.
    EXPECT_EQ(handle->Read(&byte, 1), -1);
    EXPECT_EQ(handle->GetLastError(), kTarnFSEndOfFile);
}

TEST(VMGIMemoryFileEntry, CloneAndHandlesOutliveTheEntry) {
    auto* file = new CVMGIMemoryFileEntry(L"VIDEO_TS.BUP", "0123456789", 10, &kChanged, &kCreated);
    TarnPtr<ITarnFileSystemEntry> clone(file->Clone());
    auto first = Open(*file);
    auto second = Open(*file);
    TarnDestroy(file);

    ExpectFileAnswers(*clone, L"VIDEO_TS.BUP", 10);
    EXPECT_EQ(ReadAll(*Open(*clone), 10),
              (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    // Two handles of one entry read and seek independently.
    EXPECT_EQ(first->Seek(7, kTarnFSSeekSet), 7);
    // Moving the first handle to 7 must not move the second, which still starts at 0 below.
    EXPECT_EQ(ReadAll(*first, 2), (std::vector<uint8_t>{'7', '8'}));
    EXPECT_EQ(ReadAll(*second, 2), (std::vector<uint8_t>{'0', '1'}));
}

class VMGIPhysicalFileEntryTest : public ::testing::Test {
protected:
    static constexpr uint64_t kStart = 20;

    void SetUp() override {
        std::vector<uint8_t> bytes(3 * 2048);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 3 + 1);
        medium.Write(kStart, bytes);
        // Tests cut the bytes they await from this copy: offset 0 is the start of sector kStart,
        // offset 2048 that of kStart + 1.
        expected = bytes;
    }

    FakeMedium medium{100};
    std::vector<uint8_t> expected;
};

TEST_F(VMGIPhysicalFileEntryTest, ReadsItsSectorsThroughTheHost) {
    CVMGIPhysicalFileEntry file(L"VTS_01_1.VOB", &medium, kStart, 5000, &kChanged, &kCreated);
    ExpectFileAnswers(file, L"VTS_01_1.VOB", 5000);
    EXPECT_EQ(file.GetStartSector(), kStart);
    EXPECT_TRUE(medium.Log().empty());  // nothing is asked before a handle exists

    auto handle = Open(file);
    // 5000 bytes take two whole sectors and 904 bytes of a third. The request for 8192 is cut to
    // the file's size and reaches the host as one read from kStart.
    EXPECT_EQ(ReadAll(*handle, 8192),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 5000));
    EXPECT_EQ(medium.ReadSectorsStarts(), std::vector<uint64_t>{kStart});
}

TEST_F(VMGIPhysicalFileEntryTest, CloneAndHandleOutliveTheEntry) {
    auto* file = new CVMGIPhysicalFileEntry(L"VTS_01_0.IFO", &medium, kStart + 1, 2048, &kChanged,
                                            &kCreated);
    TarnPtr<ITarnFileSystemEntry> clone(file->Clone());
    auto handle = Open(*file);
    TarnDestroy(file);

    ExpectFileAnswers(*clone, L"VTS_01_0.IFO", 2048);
    EXPECT_EQ(clone->GetStartSector(), kStart + 1);
    const std::vector<uint8_t> sector(expected.begin() + 2048, expected.begin() + 4096);
    EXPECT_EQ(ReadAll(*handle, 4096), sector);
    EXPECT_EQ(ReadAll(*Open(*clone), 4096), sector);
}

TEST_F(VMGIPhysicalFileEntryTest, SectorsOffTheMediumFailWhenRead) {
    CVMGIPhysicalFileEntry file(L"VTS_09_1.VOB", &medium, 5000, 4096, &kChanged, &kCreated);
    // Creating the entry and opening it succeed even with a start sector off the medium; only the
    // read reports it, with no bytes and the host's status.
    auto handle = Open(file);
    uint8_t buffer[16];
    EXPECT_EQ(handle->Read(buffer, 16), 0);
    EXPECT_EQ(handle->GetLastError(), FakeMedium::kOutOfMediumStatus);
}

}  // namespace
