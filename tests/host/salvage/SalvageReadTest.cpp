// The salvage loop over the plug-in's own file handle on a medium of our host with bad sectors:
// what it gives up on and what not, zeros or gaps in their place, one failed read per bad sector,
// the sentences of the failures, and stopping between reads.
#include "host/salvage/SalvageRead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entries/ISO9660FileHandle.h"
#include "host/medium/HostBlockAccess.h"
#include "host/salvage/RangeSet.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// A medium of our host whose byte i is PatternByte(i), with sectors that are marked unreadable or
// fail with a read error, and that delivers at most perRead sectors a read. Logs every read that
// reaches it.
class PatternMedium final : public HostBlockAccess {
public:
    explicit PatternMedium(uint64_t sectors) : HostBlockAccess("disc.img"), m_sectors(sectors) {
        SetTracks({{0, static_cast<int64_t>(sectors)}});
    }
    uint64_t SizeBytes() const override { return m_sectors * kSector; }

    std::set<uint64_t> unreadable;  // SectorFailure::Unreadable
    std::set<uint64_t> readErrors;  // SectorFailure::ReadError, EIO
    uint64_t perRead = UINT64_MAX;

    struct Read {
        uint64_t first;
        uint64_t count;  // asked for
        bool failed;
    };
    std::vector<Read> reads;
    size_t Failed() const {
        size_t n = 0;
        for (const Read& r : reads)
            n += r.failed ? 1 : 0;
        return n;
    }

protected:
    uint32_t ReadAdmitted(uint8_t* buffer, const Track&, uint64_t first, uint64_t count,
                          uint64_t* sectorsRead) override {
        reads.push_back({first, count, false});
        uint64_t n = std::min(count, perRead);
        for (uint64_t s = first; s < first + n; ++s) {
            const bool bad = unreadable.count(s) != 0;
            if (!bad && readErrors.count(s) == 0)
                continue;
            const SectorFailure::Kind kind =
                bad ? SectorFailure::Kind::Unreadable : SectorFailure::Kind::ReadError;
            if (s == first) {
                reads.back().failed = true;
                return Fail(kind, s, bad ? 0 : EIO);
            }
            NoteShort(kind, s, bad ? 0 : EIO);
            n = s - first;
            break;
        }
        for (uint64_t i = 0; i < n * kSector; ++i)
            buffer[i] = PatternByte(first * kSector + i);
        *sectorsRead = n;
        return 0;
    }

private:
    uint64_t m_sectors;
};

// A file entry whose handles are the plug-in's, over a run of the medium's sectors.
class FileOnMedium final : public ITarnFileSystemEntry {
public:
    FileOnMedium(ITarnBlockAccess& medium, uint64_t start, uint64_t size)
        : m_medium(medium), m_start(start), m_size(size) {}
    ITarnFileSystemEntry* Clone() override { return nullptr; }
    const wchar_t* GetName() override { return L"VTS_01_1.VOB"; }
    uint64_t GetStartSector() override { return m_start; }
    uint32_t GetExtensionCount() override { return 0; }
    ITarnFileSystemExtension* GetExtension(int32_t) override { return nullptr; }
    ITarnFileSystemExtension* FindExtension(TarnFSExtensionsType) override { return nullptr; }
    uint32_t GetFirstChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint32_t GetNextChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint32_t ReleaseChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint32_t OpenFile(ITarnFileSystemFileHandle** handle) override {
        *handle = new CISO9660FileHandle(&m_medium, m_start, static_cast<int64_t>(m_size), true);
        return kTarnFSOk;
    }
    uint64_t GetSize() override { return m_size; }
    uint32_t GetTime1(TarnFSTime*) override { return kTarnFSOk; }
    uint32_t GetTime2(TarnFSTime*) override { return kTarnFSOk; }
    uint32_t GetTime3(TarnFSTime*) override { return kTarnFSOk; }
    int32_t IsFolder() override { return 0; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    ITarnBlockAccess& m_medium;
    uint64_t m_start;
    uint64_t m_size;
};

// A handle that cannot seek to the positions named, and reads through another otherwise.
class SeekFails final : public ITarnFileSystemFileHandle {
public:
    SeekFails(ITarnFileSystemFileHandle& inner, std::set<int64_t> at)
        : m_inner(inner), m_at(std::move(at)) {}
    int64_t Read(void* buffer, int64_t count) override { return m_inner.Read(buffer, count); }
    int64_t Seek(int64_t offset, int32_t origin) override {
        return m_at.count(offset) != 0 ? offset + 1 : m_inner.Seek(offset, origin);
    }
    uint32_t GetLastError() override { return m_inner.GetLastError(); }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    ITarnFileSystemFileHandle& m_inner;
    std::set<int64_t> m_at;
};

// VTS_01_1.VOB: sectors 10 to 29 of a medium of 40.
constexpr uint64_t kStart = 10;
constexpr uint64_t kFileSectors = 20;
constexpr uint64_t kChunk = 8 * kSector;

class SalvageRead : public ::testing::Test {
protected:
    SalvageRead() : entry(medium, kStart, kFileSectors * kSector) {
        node.path = "VIDEO_TS/VTS_01_1.VOB";
        node.name = "VTS_01_1.VOB";
        node.size = kFileSectors * kSector;
        node.startSector = kStart;
        node.entry = &entry;
    }
    // The medium's bytes from a byte of the file on.
    static std::vector<uint8_t> Pattern(uint64_t from, uint64_t size) {
        std::vector<uint8_t> bytes(size);
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = PatternByte(kStart * kSector + from + i);
        return bytes;
    }
    // The file's bytes with the file's sectors given as zeros.
    std::vector<uint8_t> WithZeros(const std::set<uint64_t>& sectors) const {
        std::vector<uint8_t> bytes = Pattern(0, node.size);
        for (const uint64_t s : sectors)
            std::fill(bytes.begin() + s * kSector, bytes.begin() + (s + 1) * kSector, 0);
        return bytes;
    }

    PatternMedium medium{40};
    FileOnMedium entry;
    TreeNode node;
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Of(const RangeSet& set) {
    return Ranges(set.begin(), set.end());
}

TEST_F(SalvageRead, BadSectorsReadAsZerosAndCostOneFailedReadEach) {
    const struct {
        const char* what;
        std::set<uint64_t> bad;  // sectors of the medium
        uint64_t perRead;        // sectors the medium delivers a read at most
        Ranges lost;             // bytes of the file
        size_t areas;            // runs of bad sectors
    } cases[] = {
        {"none", {}, UINT64_MAX, {}, 0},
        {"short reads only", {}, 3, {}, 0},
        {"the first sector", {10}, UINT64_MAX, {{0, 2048}}, 1},
        {"one in the middle", {15}, UINT64_MAX, {{10240, 12288}}, 1},
        {"the last sector", {29}, UINT64_MAX, {{38912, 40960}}, 1},
        {"a run across two chunks", {16, 17, 18, 19}, UINT64_MAX, {{12288, 20480}}, 1},
        {"a run from a chunk's start", {18, 19}, UINT64_MAX, {{16384, 20480}}, 1},
        {"two areas", {11, 24, 25}, UINT64_MAX, {{2048, 4096}, {28672, 32768}}, 2},
        {"two areas with short reads", {11, 24, 25}, 3, {{2048, 4096}, {28672, 32768}}, 2},
        {"every sector",
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
         UINT64_MAX,
         {{0, 40960}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        medium.unreadable = c.bad;
        medium.perRead = c.perRead;
        medium.reads.clear();
        std::vector<uint8_t> bytes;
        RangeSet lost;
        std::set<std::string> causes;
        SalvageOptions options;
        options.unreadable = Unreadable::Zeros;
        options.lost = [&](uint64_t first, uint64_t end, const std::string& cause) {
            lost.Add(first, end);
            causes.insert(cause);
        };
        options.filled = [&](const uint8_t* data, size_t size) {
            bytes.insert(bytes.end(), data, data + size);
        };
        EXPECT_TRUE(ReadFile(medium, node, kChunk, options));

        std::set<uint64_t> zeroed;
        for (const uint64_t s : c.bad)
            zeroed.insert(s - kStart);
        EXPECT_TRUE(bytes == WithZeros(zeroed));
        EXPECT_EQ(Of(lost), c.lost);
        // Every sector given up on is one the mapfile marks, and says so.
        EXPECT_EQ(causes, c.bad.empty() ? std::set<std::string>{}
                                        : std::set<std::string>{"marked unreadable"});
        EXPECT_EQ(medium.Failed(), c.bad.size()) << "failed reads";
        // Only the read that finds an area asks for more than the one sector.
        size_t wide = 0;
        for (const PatternMedium::Read& r : medium.reads)
            wide += r.failed && r.count > 1 ? 1 : 0;
        EXPECT_LE(wide, c.areas);
    }
}

TEST_F(SalvageRead, BehindABadSectorTheReadGoesOneSectorAtATimeUntilOneSucceeds) {
    medium.unreadable = {15, 16};
    std::vector<size_t> stretches;
    SalvageOptions options;
    options.unreadable = Unreadable::Zeros;
    options.filled = [&](const uint8_t*, size_t size) { stretches.push_back(size); };
    ASSERT_TRUE(ReadFile(medium, node, kChunk, options));
    const std::vector<std::pair<uint64_t, uint64_t>> expected{
        {10, 8},  // the first chunk: sectors 10 to 14 come
        {15, 3},  // the rest of it fails at once
        {16, 1},  // then sector by sector
        {17, 1},  // which succeeds: out of the bad area
        {18, 8},  // whole chunks again
        {26, 4},
    };
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    for (const PatternMedium::Read& r : medium.reads)
        asked.emplace_back(r.first, r.count);
    EXPECT_EQ(asked, expected);
    // The caller sees each sector of the bad area as it is given up on.
    EXPECT_EQ(stretches, (std::vector<size_t>{5 * kSector, kSector, kSector, kSector, 8 * kSector,
                                              4 * kSector}));
}

TEST_F(SalvageRead, WithoutGivingUpTheFirstFailureEndsTheReadAndSaysWhy) {
    const struct {
        const char* what;
        std::set<uint64_t> unreadable, readErrors;
        uint64_t mediumSectors;
        std::string message;
        uint64_t before;  // bytes handed on before the failure
    } cases[] = {
        {"a sector marked unreadable",
         {15},
         {},
         40,
         "cannot read VIDEO_TS/VTS_01_1.VOB at sector 15: the sector is marked unreadable",
         5 * kSector},
        {"a read error",
         {},
         {12},
         40,
         "cannot read VIDEO_TS/VTS_01_1.VOB at sector 12: read error: Input/output error",
         2 * kSector},
        {"the medium ends inside the file",
         {},
         {},
         25,
         "cannot read VIDEO_TS/VTS_01_1.VOB at sector 25: the sector lies outside the image (is "
         "the image truncated?)",
         15 * kSector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PatternMedium short_(c.mediumSectors);
        short_.unreadable = c.unreadable;
        short_.readErrors = c.readErrors;
        FileOnMedium file(short_, kStart, node.size);
        node.entry = &file;
        uint64_t handed = 0;
        SalvageOptions options;
        options.filled = [&](const uint8_t*, size_t size) { handed += size; };
        try {
            ReadFile(short_, node, kChunk, options);
            ADD_FAILURE() << "no failure";
        } catch (const FileReadError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(handed, c.before);
        node.entry = &entry;
    }
}

TEST_F(SalvageRead, LeftOutBytesLeaveNoGapInTheBuffer) {
    medium.unreadable = {15, 16};
    CISO9660FileHandle handle(&medium, kStart, static_cast<int64_t>(node.size), true);
    Ranges lost;
    SalvageOptions options;
    options.unreadable = Unreadable::LeaveOut;
    options.lost = [&](uint64_t first, uint64_t end, const std::string&) {
        lost.emplace_back(first, end);
    };
    SalvageReader reader(handle, node, medium, options);
    std::vector<uint8_t> buffer(node.size, 0xEE);
    const SalvageResult got = reader.Read(0, buffer.data(), node.size);
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.consumed, node.size);
    EXPECT_EQ(got.delivered, node.size - 2 * kSector);
    std::vector<uint8_t> expected = Pattern(0, 5 * kSector);
    const std::vector<uint8_t> behind = Pattern(7 * kSector, 13 * kSector);
    expected.insert(expected.end(), behind.begin(), behind.end());
    buffer.resize(got.delivered);
    EXPECT_TRUE(buffer == expected);
    EXPECT_EQ(lost, (Ranges{{10240, 12288}, {12288, 14336}}));
}

TEST_F(SalvageRead, AFailureInsideASectorGivesUpTheRestOfItOnly) {
    // A read from the middle of the bad sector 15 (a mount's request may start anywhere).
    medium.unreadable = {15};
    CISO9660FileHandle handle(&medium, kStart, static_cast<int64_t>(node.size), true);
    Ranges lost;
    SalvageOptions options;
    options.unreadable = Unreadable::Zeros;
    options.lost = [&](uint64_t first, uint64_t end, const std::string&) {
        lost.emplace_back(first, end);
    };
    SalvageReader reader(handle, node, medium, options);
    const uint64_t from = 5 * kSector + 100;
    std::vector<uint8_t> buffer(3 * kSector, 0xEE);
    const SalvageResult got = reader.Read(from, buffer.data(), buffer.size());
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.delivered, buffer.size());
    EXPECT_EQ(lost, (Ranges{{from, 6 * kSector}}));
    std::vector<uint8_t> expected(kSector - 100, 0);
    const std::vector<uint8_t> behind = Pattern(6 * kSector, 2 * kSector + 100);
    expected.insert(expected.end(), behind.begin(), behind.end());
    EXPECT_TRUE(buffer == expected);
    // A range that ends inside a bad sector gives up on no more than the range.
    lost.clear();
    const SalvageResult part = reader.Read(5 * kSector, buffer.data(), 1000);
    EXPECT_FALSE(part.failure);
    EXPECT_EQ(part.consumed, 1000u);
    EXPECT_EQ(lost, (Ranges{{5 * kSector, 5 * kSector + 1000}}));
}

TEST_F(SalvageRead, ThePluginsOwnStatusesAndTheFilesEndAreNeverGivenUpOn) {
    SalvageOptions options;
    options.unreadable = Unreadable::Zeros;
    bool anyLost = false;
    options.lost = [&](uint64_t, uint64_t, const std::string&) { anyLost = true; };
    std::vector<uint8_t> buffer(2 * kSector);

    // A handle without a medium answers the plug-in's "no medium".
    CISO9660FileHandle noMedium(nullptr, kStart, static_cast<int64_t>(node.size), true);
    SalvageReader unmedium(noMedium, node, medium, options);
    const SalvageResult none = unmedium.Read(0, buffer.data(), buffer.size());
    ASSERT_TRUE(none.failure);
    EXPECT_EQ(unmedium.Describe(*none.failure),
              "cannot read VIDEO_TS/VTS_01_1.VOB at sector 10: no medium (status 4)");

    // The file ends a sector into a read of two: what lies behind it is not the file's.
    CISO9660FileHandle handle(&medium, kStart, static_cast<int64_t>(node.size), true);
    SalvageReader reader(handle, node, medium, options);
    const SalvageResult end = reader.Read(node.size - kSector, buffer.data(), buffer.size());
    ASSERT_TRUE(end.failure);
    EXPECT_EQ(end.failure->outcome, ReadOutcome::EndOfFile);
    EXPECT_EQ(end.failure->position, node.size);
    EXPECT_EQ(end.delivered, kSector);
    EXPECT_FALSE(anyLost);
}

TEST_F(SalvageRead, ASeekThatFailsSaysWhereTo) {
    medium.unreadable = {15};
    CISO9660FileHandle inner(&medium, kStart, static_cast<int64_t>(node.size), true);
    SalvageOptions options;
    options.unreadable = Unreadable::Zeros;
    std::vector<uint8_t> buffer(node.size);

    SeekFails atStart(inner, {4096});
    SalvageReader plain(atStart, node, medium, options);
    const SalvageResult first = plain.Read(4096, buffer.data(), kSector);
    ASSERT_TRUE(first.failure);
    EXPECT_EQ(first.consumed, 0u);
    EXPECT_EQ(plain.Describe(*first.failure),
              "cannot seek to byte 4096 of VIDEO_TS/VTS_01_1.VOB on the disc");

    // Behind the bad sector 15, the read goes on at byte 12288 of the file.
    SeekFails behind(inner, {12288});
    SalvageReader past(behind, node, medium, options);
    const SalvageResult second = past.Read(0, buffer.data(), buffer.size());
    ASSERT_TRUE(second.failure);
    EXPECT_EQ(second.consumed, 6 * kSector);
    EXPECT_EQ(past.Describe(*second.failure),
              "cannot seek past the unreadable sector of VIDEO_TS/VTS_01_1.VOB");
}

TEST_F(SalvageRead, StopIsAskedBeforeEveryReadAlsoInABadArea) {
    // Every sector bad: each read of the bad area is one sector, and stop is asked before each.
    for (uint64_t s = kStart; s < kStart + kFileSectors; ++s)
        medium.unreadable.insert(s);
    int asked = 0;
    SalvageOptions options;
    options.unreadable = Unreadable::Zeros;
    options.stop = [&] { return ++asked > 5; };
    EXPECT_FALSE(ReadFile(medium, node, kChunk, options));
    EXPECT_EQ(medium.reads.size(), 5u);

    medium.unreadable.clear();
    medium.reads.clear();
    asked = 0;
    uint64_t handed = 0;
    options.stop = [&] { return ++asked > 2; };
    options.filled = [&](const uint8_t*, size_t size) { handed += size; };
    EXPECT_FALSE(ReadFile(medium, node, kChunk, options));
    EXPECT_EQ(handed, 2 * kChunk);
}

}  // namespace
