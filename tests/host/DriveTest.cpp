// The drive access against a drive that answers byte for byte as MMC drives do: the discs
// recorders leave open, the replies' layouts, sense data, and reads that fail part way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/drive/Drive.h"
#include "host/drive/Mmc.h"
#include "tests/support/FakeDrive.h"

namespace {

using Track = FakeDrive::Track;

DriveOptions Options(FakeDrive& drive) {
    DriveOptions options;
    options.clockMilliseconds = [&drive] { return drive.Clock(); };
    options.sleepMilliseconds = [](unsigned) {};
    return options;
}

// --- Replies and sense data -----------------------------------------------------------------

TEST(Mmc, SenseInBothFormats) {
    const uint8_t fixed[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05};
    const uint8_t descriptor[8] = {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0};
    const uint8_t unknown[18] = {0x7F};
    auto a = mmc::DecodeSense(fixed, sizeof fixed);
    ASSERT_TRUE(a);
    EXPECT_EQ(mmc::DescribeSense(*a), "03/11/05 (unrecovered read error)");
    EXPECT_EQ(mmc::Classify(*a), mmc::SenseClass::MediumError);
    auto b = mmc::DecodeSense(descriptor, sizeof descriptor);
    ASSERT_TRUE(b);
    EXPECT_EQ(mmc::Classify(*b), mmc::SenseClass::Retry);
    EXPECT_FALSE(mmc::DecodeSense(unknown, sizeof unknown));
    EXPECT_FALSE(mmc::DecodeSense(fixed, 13));  // cut before the ASCQ
}

TEST(Mmc, SenseClasses) {
    struct Case {
        mmc::Sense sense;
        mmc::SenseClass expected;
    } cases[] = {
        {{0x02, 0x04, 0x01}, mmc::SenseClass::Retry},
        {{0x02, 0x3A, 0x02}, mmc::SenseClass::NoMedium},
        {{0x02, 0x04, 0x00}, mmc::SenseClass::NotReady},
        {{0x03, 0x02, 0x00}, mmc::SenseClass::MediumError},
        {{0x05, 0x21, 0x00}, mmc::SenseClass::OutOfRange},
        {{0x05, 0x20, 0x00}, mmc::SenseClass::InvalidCommand},
        {{0x05, 0x24, 0x00}, mmc::SenseClass::InvalidCommand},
        {{0x05, 0x30, 0x00}, mmc::SenseClass::Other},
        {{0x06, 0x29, 0x00}, mmc::SenseClass::Retry},
        {{0x04, 0x44, 0x00}, mmc::SenseClass::HardwareError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mmc::Classify(c.sense), c.expected) << mmc::DescribeSense(c.sense);
}

// The track information block as a drive sends it, with its own data length.
std::vector<uint8_t> TrackBlock(uint16_t dataLength, uint8_t flags6, uint8_t flags7, uint32_t start,
                                uint32_t size, uint32_t lastRecorded) {
    std::vector<uint8_t> b(48, 0);
    b[0] = static_cast<uint8_t>(dataLength >> 8);
    b[1] = static_cast<uint8_t>(dataLength);
    b[2] = 2;
    b[3] = 1;
    b[6] = flags6;
    b[7] = flags7;
    auto put = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(8, start);
    put(12, start + 100);
    put(16, 7);
    put(24, size);
    put(28, lastRecorded);
    return b;
}

TEST(Mmc, TrackInformationHonoursTheDrivesDataLength) {
    // The last recorded address is valid by its bit, but a drive that sends 28 bytes has not
    // sent it.
    const auto full = TrackBlock(46, 0x00, 0x03, 1000, 5000, 3999);
    const auto cut = TrackBlock(26, 0x00, 0x03, 1000, 5000, 3999);
    auto a = mmc::ParseTrackInformation(full.data(), full.size());
    auto b = mmc::ParseTrackInformation(cut.data(), cut.size());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->lastRecorded, 3999u);
    EXPECT_EQ(a->nextWritable, 1100u);
    EXPECT_EQ(b->lastRecorded, std::nullopt);
    EXPECT_EQ(b->nextWritable, 1100u);
    EXPECT_EQ(b->freeBlocks, 7u);
    EXPECT_FALSE(mmc::ParseTrackInformation(full.data(), 27));
}

TEST(Mmc, RecordedExtentOfEachKindOfTrack) {
    struct Case {
        const char* name;
        mmc::TrackInformation track;
        std::optional<mmc::Extent> expected;
    };
    auto track = [](uint32_t start, uint32_t size, uint32_t free, std::optional<uint32_t> nwa,
                    std::optional<uint32_t> lra, bool blank) {
        mmc::TrackInformation t;
        t.start = start;
        t.size = size;
        t.freeBlocks = free;
        t.nextWritable = nwa;
        t.lastRecorded = lra;
        t.blank = blank;
        return t;
    };
    const Case cases[] = {
        {"complete", track(0, 5000, 0, {}, 4999, false), mmc::Extent{0, 5000}},
        {"complete, no LRA", track(16, 5000, 0, {}, {}, false), mmc::Extent{16, 5000}},
        {"blank", track(0, 5000, 5000, 0, {}, true), std::nullopt},
        {"invisible up to its LRA", track(2000, 900000, 880000, 22000, 21999, false),
         mmc::Extent{2000, 20000}},
        {"incomplete without LRA", track(2000, 900000, 880000, 22000, {}, false),
         mmc::Extent{2000, 20000}},
        {"open, nothing written", track(2000, 900000, 900000, 2000, {}, false), std::nullopt},
        {"LRA before the start", track(2000, 900, 0, 2000, 1999, false), std::nullopt},
        {"LRA past the size is cut to it", track(2000, 900, 0, 2900, 5000, false),
         mmc::Extent{2000, 900}},
    };
    for (const Case& c : cases) {
        const auto got = mmc::RecordedExtent(c.track);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->first, c.expected->first) << c.name;
            EXPECT_EQ(got->count, c.expected->count) << c.name;
        }
    }
}

TEST(Mmc, TableOfContentsEndsEachTrackAtTheNext) {
    const uint8_t toc[] = {0, 26,   1,    2,                     //
                           0, 0x14, 1,    0, 0, 0, 0,    0,      // track 1 at 0
                           0, 0x10, 2,    0, 0, 0, 0x10, 0,      // audio track 2 at 4096
                           0, 0x14, 0xAA, 0, 0, 0, 0x20, 0x00};  // lead-out at 8192
    const auto tracks = mmc::ParseToc(toc, sizeof toc);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].end, 4096u);
    EXPECT_TRUE(tracks[0].data);
    EXPECT_EQ(tracks[1].start, 4096u);
    EXPECT_EQ(tracks[1].end, 8192u);
    EXPECT_FALSE(tracks[1].data);
    EXPECT_TRUE(mmc::ParseToc(toc, sizeof toc - 8).empty());  // no lead-out
}

// --- The discs recorders leave ----------------------------------------------------------------

struct DiscCase {
    const char* name;
    uint16_t profile;
    uint8_t discStatus;
    std::vector<Track> tracks;
    uint32_t capacityLastLba;
    bool refusesTrackInformation;
    std::vector<mmc::Extent> expected;
    const char* source;
};

std::vector<DiscCase> DiscCases() {
    std::vector<DiscCase> cases;
    // An open DVD+R: track 1 reserved and unwritten, track 2 invisible up to its LRA; READ
    // CAPACITY says 0.
    {
        Track reserved{0, 2000, 2000, 0, {}, true, true};
        Track invisible{2000, 2293504, 2260000, 35504, 35503};
        cases.push_back({"open DVD+R",
                         mmc::kProfileDvdPlusR,
                         1,
                         {reserved, invisible},
                         0,
                         false,
                         {{2000, 33504}},
                         "track information"});
    }
    // An unfinalised DVD-R: one incomplete session of 26 tracks, the last one open without a
    // valid LRA.
    {
        DiscCase c{"DVD-R, 26 tracks", mmc::kProfileDvdRSequential, 1, {}, 0, false, {}, ""};
        uint32_t at = 0;
        for (int i = 0; i < 25; ++i) {
            c.tracks.push_back({at, 1000 + static_cast<uint32_t>(i), 0, {}, {}});
            c.expected.push_back({at, 1000 + static_cast<uint32_t>(i)});
            at += 1000 + static_cast<uint32_t>(i) + 16;
        }
        c.tracks.push_back({at, 100000, 60000, at + 40000, {}});
        c.expected.push_back({at, 40000});
        c.source = "track information";
        cases.push_back(c);
    }
    cases.push_back({"DVD-RAM",
                     mmc::kProfileDvdRam,
                     3,
                     {{0, 2295104, 0, {}, {}}},
                     2295103,
                     false,
                     {{0, 2295104}},
                     "track information"});
    // A drive that refuses READ TRACK INFORMATION: the table of contents.
    cases.push_back({"finalised, no track information",
                     mmc::kProfileDvdRom,
                     2,
                     {{0, 5000, 0, {}, {}}},
                     4999,
                     true,
                     {{0, 5000}},
                     "table of contents"});
    return cases;
}

TEST(Drive, LayoutOfTheDiscsRecordersLeave) {
    for (const DiscCase& c : DiscCases()) {
        FakeDrive fake;
        fake.profile = c.profile;
        fake.discStatus = c.discStatus;
        fake.tracks = c.tracks;
        fake.capacityLastLba = c.capacityLastLba;
        fake.refusesTrackInformation = c.refusesTrackInformation;
        Drive drive(fake, Options(fake));
        const DriveLayout layout = drive.ReadLayout();
        EXPECT_EQ(layout.inquiry.deviceType, mmc::kDeviceTypeOptical) << c.name;
        EXPECT_EQ(layout.inquiry.product, "DVD RECORDER") << c.name;
        EXPECT_EQ(layout.profile, c.profile) << c.name;
        ASSERT_TRUE(layout.disc) << c.name;
        EXPECT_EQ(static_cast<int>(layout.disc->status), c.discStatus) << c.name;
        EXPECT_EQ(layout.source, c.source) << c.name;
        ASSERT_EQ(layout.recorded.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(layout.recorded[i].first, c.expected[i].first) << c.name << " " << i;
            EXPECT_EQ(layout.recorded[i].count, c.expected[i].count) << c.name << " " << i;
        }
        // Nothing but reading commands went to the drive.
        for (const FakeDrive::Command& command : fake.Log()) {
            const uint8_t op = command.opcode;
            EXPECT_TRUE(op == mmc::kOpInquiry || op == mmc::kOpTestUnitReady ||
                        op == mmc::kOpGetConfiguration || op == mmc::kOpReadDiscInformation ||
                        op == mmc::kOpReadTrackInformation || op == mmc::kOpReadCapacity ||
                        op == mmc::kOpReadToc)
                << c.name << ": opcode " << int{op};
        }
    }
}

TEST(Drive, NoDiscAndADriveThatNeverBecomesReadyAreClearErrors) {
    FakeDrive empty;
    empty.noMedium = true;
    Drive a(empty, Options(empty));
    try {
        a.ReadLayout();
        FAIL() << "no disc, and yet a layout";
    } catch (const DriveError& e) {
        EXPECT_STREQ(e.what(), "no disc in the drive, or its tray is open");
    }

    FakeDrive slow;
    slow.becomingReady = 1000;
    slow.tracks = {{0, 100}};
    Drive b(slow, Options(slow));
    EXPECT_THROW(b.ReadLayout(), DriveError);
    // Bounded: the drive was asked a limited number of times.
    EXPECT_LE(slow.Log().size(), 30u);
}

TEST(Drive, UnitAttentionAndBecomingReadyAreWaitedFor) {
    FakeDrive fake;
    fake.tracks = {{0, 1000}};
    fake.lastReadableSector = 999;
    fake.unitAttentions = 1;
    fake.becomingReady = 3;
    Drive drive(fake, Options(fake));
    const DriveLayout layout = drive.ReadLayout();
    ASSERT_EQ(layout.recorded.size(), 1u);

    fake.unitAttentions = 1;  // a disc change between two reads
    std::vector<uint8_t> buffer(4 * 2048);
    const auto result = drive.Read(100, 4, buffer.data());
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::None);
    EXPECT_EQ(result.sectorsRead, 4u);
    EXPECT_EQ(std::memcmp(buffer.data() + 2048, fake.SectorBytes(101).data(), 2048), 0);
}

// --- Reads ------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::set<uint32_t> mediumErrors;
    std::map<uint32_t, int> flaky;
    std::optional<uint32_t> shortTransferAt;
    uint32_t first, count;
    Drive::ReadResult::Failure failure;
    uint32_t sectorsRead;
    size_t mostReads;  // commands it may take
};

TEST(Drive, AFailedReadIsNarrowedDownToItsFirstBadSector) {
    const ReadCase cases[] = {
        {"clean", {}, {}, {}, 1000, 96, Drive::ReadResult::Failure::None, 96, 3},
        // One bad sector in the second 32-sector request: that request, its 16-sector blocks
        // up to the bad one's, then single sectors of that block with their retries.
        {"one bad sector",
         {1037},
         {},
         {},
         1000,
         96,
         Drive::ReadResult::Failure::Unreadable,
         37,
         2 + 1 + 5 + 3},
        {"bad first sector",
         {1000},
         {},
         {},
         1000,
         8,
         Drive::ReadResult::Failure::Unreadable,
         0,
         1 + 1 + 3},
        // Fails twice, then reads: the retries get it, and the read goes on.
        {"a sector that reads on the third try",
         {},
         {{1005, 2}},
         {},
         1000,
         32,
         Drive::ReadResult::Failure::None,
         32,
         1 + 1 + 5 + 3 + 1 + 1},
        // A short transfer (status good, fewer bytes) is narrowed like a failure; the sector
        // itself reads when asked alone.
        {"short transfer", {}, {}, 1010, 1000, 32, Drive::ReadResult::Failure::None, 32, 5},
        // Past the end of what was recorded: 05/21/00 from there on, not retried.
        {"past the recorded area",
         {},
         {},
         {},
         1990,
         32,
         Drive::ReadResult::Failure::Unreadable,
         10,
         1 + 1 + 1 + 1},
    };
    for (const ReadCase& c : cases) {
        FakeDrive fake;
        fake.tracks = {{0, 2000}};
        fake.lastReadableSector = 1999;
        fake.maxTransferBytes = 32 * 2048;
        fake.mediumErrors = c.mediumErrors;
        fake.flakySectors = c.flaky;
        fake.shortTransferAt = c.shortTransferAt;
        Drive drive(fake, Options(fake));
        std::vector<uint8_t> buffer(size_t{c.count} * 2048, 0xEE);
        const auto result = drive.Read(c.first, c.count, buffer.data());
        EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.detail;
        EXPECT_EQ(result.sectorsRead, c.sectorsRead) << c.name;
        if (c.failure != Drive::ReadResult::Failure::None) {
            EXPECT_EQ(result.failedSector, c.first + c.sectorsRead) << c.name;
        }
        for (uint32_t i = 0; i < result.sectorsRead; ++i)
            ASSERT_EQ(std::memcmp(buffer.data() + size_t{i} * 2048,
                                  fake.SectorBytes(c.first + i).data(), 2048),
                      0)
                << c.name << ": sector " << c.first + i;
        EXPECT_LE(fake.CountReads(), c.mostReads) << c.name;
        // No request larger than the drive takes.
        for (const FakeDrive::Command& command : fake.Log())
            EXPECT_LE(command.blocks, 32u) << c.name;
    }
}

TEST(Drive, AMediumErrorNamesTheCommandAndTheSense) {
    FakeDrive fake;
    fake.tracks = {{0, 100}};
    fake.lastReadableSector = 99;
    fake.mediumErrors = {50};
    Drive drive(fake, Options(fake));
    std::vector<uint8_t> buffer(1 * 2048);
    const auto result = drive.Read(50, 1, buffer.data());
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::Unreadable);
    EXPECT_EQ(result.detail, "READ of sector 50: sense 03/11/00 (unrecovered read error)");
}

TEST(Drive, ADyingDriveIsGivenUpOnAfterTheTimeLimit) {
    FakeDrive fake;
    fake.tracks = {{0, 100000}};
    fake.lastReadableSector = 99999;
    fake.millisecondsPerCommand = 20000;  // every command takes 20 s
    for (uint32_t s = 5000; s < 5100; ++s)
        fake.mediumErrors.insert(s);
    DriveOptions options = Options(fake);
    options.readTimeLimitMilliseconds = 60000;
    Drive drive(fake, options);
    std::vector<uint8_t> buffer(100 * 2048);
    const auto result = drive.Read(5000, 100, buffer.data());
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::Error);
    EXPECT_EQ(result.sectorsRead, 0u);
    EXPECT_NE(result.detail.find("longer than 60 s"), std::string::npos) << result.detail;
    EXPECT_LE(fake.Log().size(), 4u);
}

}  // namespace
