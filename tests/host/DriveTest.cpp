// The drive access against a drive that answers byte for byte as MMC drives do: the discs
// recorders leave open, the replies' layouts, sense data, and reads that fail part way.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/drive/Drive.h"
#include "host/drive/DriveBlockAccess.h"
#include "host/drive/Mmc.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeDrive.h"

namespace {

using Track = FakeDrive::Track;

// The clock is the fake's own, captured by reference, so the fake must outlive every Drive built
// from these options; the tests declare it first for that reason. The sleep returns at once, so a
// test that waits for a drive takes no real time.
DriveOptions Options(FakeDrive& drive) {
    DriveOptions options;
    options.clockMilliseconds = [&drive] { return drive.Clock(); };
    options.sleepMilliseconds = [](unsigned) {};
    return options;
}

// --- Replies and sense data -----------------------------------------------------------------

TEST(Mmc, SenseInBothFormats) {
    // Fixed format: the response code 0x70 comes first, the key is in the low bits of byte 2, and
    // the ASC and ASCQ are at bytes 12 and 13. That gives 03/11/05 below.
    const uint8_t fixed[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05};
    // Descriptor format packs the same three values right behind its response code 0x72: key 06,
    // ASC 28, ASCQ 00 in bytes 1 to 3. A decoder that used the fixed offsets here would read past
    // these 8 bytes.
    const uint8_t descriptor[8] = {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0};
    // A response code of neither format must give no sense at all, rather than a key read from an
    // offset that means nothing here.
    const uint8_t unknown[18] = {0x7F};
    auto a = mmc::DecodeSense(fixed, sizeof fixed);
    ASSERT_TRUE(a);
    EXPECT_EQ(mmc::DescribeSense(*a), "03/11/05 (unrecovered read error)");
    EXPECT_EQ(mmc::Classify(*a), mmc::SenseClass::MediumError);
    auto b = mmc::DecodeSense(descriptor, sizeof descriptor);
    ASSERT_TRUE(b);
    EXPECT_EQ(mmc::Classify(*b), mmc::SenseClass::MediumChanged);
    EXPECT_FALSE(mmc::DecodeSense(unknown, sizeof unknown));
    EXPECT_FALSE(mmc::DecodeSense(fixed, 13));  // cut before the ASCQ
}

// Checks three views of one sense together: its class, what a read does about it, and its words.
// Class and handling are not the same split: a hardware error and an aborted command have classes
// of their own, yet are handled per sector like a medium error.
TEST(Mmc, SenseClasses) {
    using H = mmc::ReadHandling;
    // Each sense is written as key, ASC, ASCQ. The neighbours in the table matter: 02/04/01 is
    // sent again as becoming ready while 02/04/00 and 02/04/07 are waited out, and 05/30/00 gets
    // only the words of its key. 07/27/00 has no words, so its numbers stand alone.
    struct Case {
        mmc::Sense sense;
        mmc::SenseClass expected;
        mmc::ReadHandling handling;
        const char* words;
    } cases[] = {
        {{0x01, 0x17, 0x01},
         mmc::SenseClass::Recovered,
         H::Delivered,
         "01/17/01 (recovered error)"},
        {{0x02, 0x04, 0x01}, mmc::SenseClass::Retry, H::Retry, "02/04/01 (becoming ready)"},
        {{0x02, 0x3A, 0x02},
         mmc::SenseClass::NoMedium,
         H::NoMedium,
         "02/3A/02 (no disc in the drive)"},
        {{0x02, 0x04, 0x00}, mmc::SenseClass::NotReady, H::Wait, "02/04/00 (not ready)"},
        {{0x02, 0x04, 0x07}, mmc::SenseClass::NotReady, H::Wait, "02/04/07 (not ready)"},
        {{0x03, 0x02, 0x00}, mmc::SenseClass::MediumError, H::Sector, "03/02/00 (medium error)"},
        {{0x03, 0x11, 0x00},
         mmc::SenseClass::MediumError,
         H::Sector,
         "03/11/00 (unrecovered read error)"},
        {{0x05, 0x21, 0x00},
         mmc::SenseClass::OutOfRange,
         H::OutOfRange,
         "05/21/00 (logical block address out of range)"},
        {{0x05, 0x20, 0x00},
         mmc::SenseClass::InvalidCommand,
         H::Error,
         "05/20/00 (invalid command)"},
        {{0x05, 0x24, 0x00},
         mmc::SenseClass::InvalidCommand,
         H::Error,
         "05/24/00 (invalid field in the command)"},
        {{0x05, 0x30, 0x00}, mmc::SenseClass::Other, H::Error, "05/30/00 (illegal request)"},
        {{0x06, 0x28, 0x00},
         mmc::SenseClass::MediumChanged,
         H::MediumChanged,
         "06/28/00 (medium may have changed)"},
        {{0x06, 0x29, 0x00}, mmc::SenseClass::Retry, H::Retry, "06/29/00 (reset)"},
        {{0x06, 0x29, 0x03}, mmc::SenseClass::Retry, H::Retry, "06/29/03 (reset)"},
        {{0x06, 0x2A, 0x01}, mmc::SenseClass::Retry, H::Retry, "06/2A/01 (unit attention)"},
        {{0x04, 0x44, 0x00},
         mmc::SenseClass::HardwareError,
         H::Sector,
         "04/44/00 (hardware error)"},
        {{0x0B, 0x00, 0x06}, mmc::SenseClass::Aborted, H::Sector, "0B/00/06 (aborted command)"},
        {{0x07, 0x27, 0x00}, mmc::SenseClass::Other, H::Error, "07/27/00"},
    };
    // The class and handling checks print the decoded sense, because the rows have no name to tell
    // them apart in a failure.
    for (const Case& c : cases) {
        EXPECT_EQ(mmc::Classify(c.sense), c.expected) << mmc::DescribeSense(c.sense);
        EXPECT_EQ(mmc::HandlingOf(c.sense), c.handling) << mmc::DescribeSense(c.sense);
        EXPECT_EQ(mmc::DescribeSense(c.sense), c.words);
    }
}

// The track information block as a drive sends it, with its own data length.
std::vector<uint8_t> TrackBlock(uint16_t dataLength, uint8_t flags6, uint8_t flags7, uint32_t start,
                                uint32_t size, uint32_t lastRecorded) {
    // The block is 48 bytes whatever length it claims, so the tests can vary the claimed length
    // and the real size of the buffer independently.
    std::vector<uint8_t> b(48, 0);
    // The length is big-endian and does not count its own two bytes: 46 announces a block of 48
    // bytes, 26 one of 28.
    b[0] = static_cast<uint8_t>(dataLength >> 8);
    b[1] = static_cast<uint8_t>(dataLength);
    b[2] = 2;
    b[3] = 1;
    b[6] = flags6;
    // Holds the validity bits: with 0x03 both the next writable address at offset 12 and the last
    // recorded address at offset 28 are declared valid.
    b[7] = flags7;
    // Writes a 32-bit value with its highest byte first, by shifts of 24, 16, 8 and 0, so the
    // block is the same on a host of either byte order.
    auto put = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(8, start);
    // The next writable address is derived from the start, so a start of 1000 must come back as
    // 1100. The fixed 7 free blocks are likewise a value that no neighbouring field holds, which
    // shows up a field read from the wrong offset.
    put(12, start + 100);
    put(16, 7);
    put(24, size);
    put(28, lastRecorded);
    return b;
}

// Two limits apply to a field: the length the drive announces and the bytes really in the buffer.
// Both blocks here are 48 bytes long, so the missing last recorded address in the second can come
// only from its announced length.
TEST(Mmc, TrackInformationHonoursTheDrivesDataLength) {
    // The last recorded address is valid by its bit, but a drive that sends 28 bytes has not
    // sent it.
    const auto full = TrackBlock(46, 0x00, 0x03, 1000, 5000, 3999);
    // 26 plus the two length bytes makes 28, so the block ends just before offset 28, where the
    // last recorded address would start. The 3999 is in the buffer all the same and must be
    // ignored.
    const auto cut = TrackBlock(26, 0x00, 0x03, 1000, 5000, 3999);
    auto a = mmc::ParseTrackInformation(full.data(), full.size());
    auto b = mmc::ParseTrackInformation(cut.data(), cut.size());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->lastRecorded, 3999u);
    EXPECT_EQ(a->nextWritable, 1100u);
    EXPECT_EQ(b->lastRecorded, std::nullopt);
    EXPECT_EQ(b->nextWritable, 1100u);
    EXPECT_EQ(b->freeBlocks, 7u);
    // With 27 bytes the size field at offsets 24 to 27 lacks its last byte. A track without its
    // size is no use, so the whole block is refused instead of being returned in part.
    EXPECT_FALSE(mmc::ParseTrackInformation(full.data(), 27));
}

// An extent is a first sector and a count, and no extent means that nothing was recorded. The last
// recorded address (LRA) is inclusive, so a count from it needs one added: 21999 - 2000 + 1 =
// 20000.
TEST(Mmc, RecordedExtentOfEachKindOfTrack) {
    struct Case {
        const char* name;
        mmc::TrackInformation track;
        std::optional<mmc::Extent> expected;
    };
    // Takes the fields in the order of the table's rows: start, size, free blocks, next writable
    // address, last recorded address, blank. An empty optional stands for an address the drive did
    // not declare valid.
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
    // Without an LRA the written part follows from the others: 900000 - 880000 = 20000 sectors,
    // which agrees with the next writable 22000 less the start 2000. An LRA of 1999 before a start
    // of 2000 gives a count of 0, hence no extent, and one of 5000 would give 3001 sectors, cut to
    // the size of 900.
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
        // Has to be an ASSERT: the block below dereferences the expected extent whenever one was
        // returned, which is valid only if both are present.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->first, c.expected->first) << c.name;
            EXPECT_EQ(got->count, c.expected->count) << c.name;
        }
    }
}

// The table holds only start addresses, so the end of a track is the start of the next entry, and
// the lead-out (track number AA) ends the last one. Ends are therefore exclusive: track 1 covers
// sectors 0 to 4095.
TEST(Mmc, TableOfContentsEndsEachTrackAtTheNext) {
    // The length 26 leaves out its own two bytes: 2 for the first and last track numbers plus
    // three entries of 8. In each entry the control bits tell data (0x14) from audio (0x10), and
    // the last four bytes are the big-endian address, 0x1000 being 4096.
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
    // The header still announces 26 bytes while 20 are given. Track 2 then has no end, and the
    // result is no tracks at all rather than a list with a made-up end.
    EXPECT_TRUE(mmc::ParseToc(toc, sizeof toc - 8).empty());  // no lead-out
}

// --- The discs recorders leave ----------------------------------------------------------------

struct DiscCase {
    // Goes into each failure message, since all discs run through one test.
    const char* name;
    uint16_t profile;
    // The raw status as the fake reports it, compared with the number behind the parsed status: 1
    // for the discs still open, 2 for the finalised one, 3 for the DVD-RAM.
    uint8_t discStatus;
    std::vector<Track> tracks;
    // The address of the last sector, not a count: a disc of 5000 sectors has 4999. For the open
    // discs it is 0, so a layout taken from the capacity would miss nearly all of the recording.
    uint32_t capacityLastLba;
    // Makes the fake refuse the track command, which forces the layout onto the table of contents.
    bool refusesTrackInformation;
    // The extents in disc order, one per track that has something recorded; the test compares them
    // by position.
    std::vector<mmc::Extent> expected;
    // Which reply the layout must say it was taken from. It shows that a right result did not come
    // by the wrong route.
    const char* source;
};

std::vector<DiscCase> DiscCases() {
    std::vector<DiscCase> cases;
    // An open DVD+R: track 1 reserved and unwritten, track 2 invisible up to its LRA; READ
    // CAPACITY says 0.
    {
        // All 2000 of its sectors are free, so this track must add no extent. The one expected
        // extent is the second track's: 35503 - 2000 + 1 = 33504 sectors from 2000.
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
        // Starts out empty and is filled by the loop, which builds each track and its expected
        // extent side by side from the same running address.
        DiscCase c{"DVD-R, 26 tracks", mmc::kProfileDvdRSequential, 1, {}, 0, false, {}, ""};
        // The start of the next track. Each one begins 16 sectors after the end of the one before,
        // so track 1 is at 0, track 2 at 1016 and track 3 at 2033. The gaps keep neighbouring
        // extents from being joined into one.
        uint32_t at = 0;
        for (int i = 0; i < 25; ++i) {
            // Each track is one sector longer than the one before, so an extent paired with the
            // wrong track shows up in its count as well as in its start.
            c.tracks.push_back({at, 1000 + static_cast<uint32_t>(i), 0, {}, {}});
            c.expected.push_back({at, 1000 + static_cast<uint32_t>(i)});
            at += 1000 + static_cast<uint32_t>(i) + 16;
        }
        // The open track: 100000 sectors with 60000 free leaves 40000 written, the same count its
        // next writable address gives. It has no LRA, so the extent must be worked out from these.
        c.tracks.push_back({at, 100000, 60000, at + 40000, {}});
        c.expected.push_back({at, 40000});
        c.source = "track information";
        cases.push_back(c);
    }
    // A single track with nothing free, whose capacity agrees with it: the last sector 2295103 is
    // the size less one.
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

// Sets up one fake per disc and takes a layout from it. The checks go from the identity of the
// drive to the disc's status, the source and then the extents, so the first message to appear
// points at the reply that was misread.
TEST(Drive, LayoutOfTheDiscsRecordersLeave) {
    for (const DiscCase& c : DiscCases()) {
        FakeDrive fake;
        fake.profile = c.profile;
        fake.discStatus = c.discStatus;
        fake.tracks = c.tracks;
        fake.capacityLastLba = c.capacityLastLba;
        fake.refusesTrackInformation = c.refusesTrackInformation;
        // The options refer to the fake's clock, so the Drive is declared after the fake and
        // destroyed before it.
        Drive drive(fake, Options(fake));
        const DriveLayout layout = drive.ReadLayout();
        EXPECT_EQ(layout.inquiry.deviceType, mmc::kDeviceTypeOptical) << c.name;
        EXPECT_EQ(layout.inquiry.product, "DVD RECORDER") << c.name;
        EXPECT_EQ(layout.profile, c.profile) << c.name;
        // Stops the test here if there is no disc information, because the next check dereferences
        // it.
        ASSERT_TRUE(layout.disc) << c.name;
        EXPECT_EQ(static_cast<int>(layout.disc->status), c.discStatus) << c.name;
        EXPECT_EQ(layout.source, c.source) << c.name;
        // Must stop on a difference in number: the loop below indexes the recorded extents by the
        // expected count and would run past a shorter list.
        ASSERT_EQ(layout.recorded.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(layout.recorded[i].first, c.expected[i].first) << c.name << " " << i;
            EXPECT_EQ(layout.recorded[i].count, c.expected[i].count) << c.name << " " << i;
        }
        // Nothing but reading commands went to the drive.
        for (const FakeDrive::Command& command : fake.Log()) {
            const uint8_t op = command.opcode;
            // Sector reads are not in this list either, so the layout has to come from the drive's
            // replies about the disc, without trying out sectors.
            EXPECT_TRUE(op == mmc::kOpInquiry || op == mmc::kOpTestUnitReady ||
                        op == mmc::kOpGetConfiguration || op == mmc::kOpReadDiscInformation ||
                        op == mmc::kOpReadTrackInformation || op == mmc::kOpReadCapacity ||
                        op == mmc::kOpReadToc)
                << c.name << ": opcode " << int{op};
        }
    }
}

// Opening must end in a DriveError both when the drive says there is no disc and when it keeps
// asking for more time. The first needs exact words that tell the user what to do; the second must
// not go on for ever.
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
    // Far more answers than the drive is asked for, so the attempts run out before the fake turns
    // ready.
    slow.becomingReady = 1000;
    slow.tracks = {{0, 100}};
    Drive b(slow, Options(slow));
    EXPECT_THROW(b.ReadLayout(), DriveError);
    // Bounded: the drive was asked a limited number of times.
    EXPECT_LE(slow.Log().size(), 30u);
}

// The same unit attention is treated in two ways, depending on when it comes. Before the layout is
// known it is waited out; once the layout has been read, the sectors asked for belong to that
// disc, so a changed disc ends the read.
TEST(Drive, UnitAttentionAndBecomingReadyAreWaitedFor) {
    FakeDrive fake;
    fake.tracks = {{0, 1000}};
    fake.lastReadableSector = 999;
    fake.unitAttentions = 1;
    fake.becomingReady = 3;
    Drive drive(fake, Options(fake));
    const DriveLayout layout = drive.ReadLayout();
    ASSERT_EQ(layout.recorded.size(), 1u);

    // A reset says nothing about the disc, so the read must send its command again and deliver all
    // four sectors.
    fake.pendingSense = {{0x06, 0x29, 0x00}};  // a reset between two reads
    std::vector<uint8_t> buffer(4 * 2048);
    const auto result = drive.Read(100, 4, buffer.data());
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::None);
    EXPECT_EQ(result.sectorsRead, 4u);
    // Compares the second sector of the buffer, at offset 2048, with sector 101, so a buffer
    // shifted by the repeated command would be noticed.
    EXPECT_EQ(std::memcmp(buffer.data() + 2048, fake.SectorBytes(101).data(), 2048), 0);

    // A disc change between two reads is no longer waited for: what comes now may be another
    // disc's.
    fake.unitAttentions = 1;
    // Empties the log so that the count below covers this read alone: exactly one READ, hence no
    // retry after the change.
    fake.ClearLog();
    const auto changed = drive.Read(100, 4, buffer.data());
    EXPECT_EQ(changed.failure, Drive::ReadResult::Failure::MediumChanged);
    EXPECT_EQ(changed.sectorsRead, 0u);
    EXPECT_EQ(changed.failedSector, 100u);
    EXPECT_EQ(fake.CountReads(), 1u);
}

// --- Reads ------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    // Sectors that fail each time they are read.
    std::set<uint32_t> mediumErrors;
    // Maps a sector to the number of times it fails before it reads.
    std::map<uint32_t, int> flaky;
    std::optional<uint32_t> shortTransferAt;
    uint32_t first, count;
    Drive::ReadResult::Failure failure;
    // Counts the good sectors from the first one on, so the failed sector is always the first plus
    // this number. Their bytes must be in the buffer even when the read as a whole fails.
    uint32_t sectorsRead;
    size_t mostReads;  // commands it may take
};

// For the bad sector 1037 the first request, 1000 to 1031, succeeds and the second, from 1032,
// fails. Its block 1032 to 1047 fails too, then 1032 to 1036 read singly and 1037 is tried three
// times: 2 + 1 + 5 + 3 = 11 commands and 37 good sectors. For the read past the recorded area, a
// limit of 4 leaves no room for reading its 10 good sectors one by one.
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
        // 32 sectors per command, which is what splits the 96-sector reads into three requests and
        // sets the command counts in the table.
        fake.maxTransferBytes = 32 * 2048;
        fake.mediumErrors = c.mediumErrors;
        fake.flakySectors = c.flaky;
        fake.shortTransferAt = c.shortTransferAt;
        Drive drive(fake, Options(fake));
        // The fill makes a sector that was reported as read but never stored differ from the
        // expected bytes, where a zeroed buffer might hide it.
        std::vector<uint8_t> buffer(size_t{c.count} * 2048, 0xEE);
        const auto result = drive.Read(c.first, c.count, buffer.data());
        EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.detail;
        EXPECT_EQ(result.sectorsRead, c.sectorsRead) << c.name;
        if (c.failure != Drive::ReadResult::Failure::None) {
            // Checked only on failure, since a complete read has no failed sector. For the bad
            // sector in the second request it is 1000 + 37 = 1037.
            EXPECT_EQ(result.failedSector, c.first + c.sectorsRead) << c.name;
        }
        for (uint32_t i = 0; i < result.sectorsRead; ++i)
            ASSERT_EQ(std::memcmp(buffer.data() + size_t{i} * 2048,
                                  fake.SectorBytes(c.first + i).data(), 2048),
                      0)
                << c.name << ": sector " << c.first + i;
        // An upper limit, not an exact count: a way of narrowing that needs fewer commands passes,
        // one that falls back to reading everything singly does not.
        EXPECT_LE(fake.CountReads(), c.mostReads) << c.name;
        // No request larger than the drive takes.
        for (const FakeDrive::Command& command : fake.Log())
            EXPECT_LE(command.blocks, 32u) << c.name;
    }
}

// The message gives the command with its sector, then the sense as key/ASC/ASCQ in hexadecimal and
// its words. Other tests here compare against the same text, so a change of wording has to be made
// in all of them.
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

// A line is told for each retry and one more when a sector is given up on. With 2 retries a bad
// sector gives three lines for three reads; a sector that reads on its last retry gives the two
// retry lines and no closing one.
TEST(Drive, EveryRetryAndEverySectorGivenUpOnIsTold) {
    const std::string medium = "READ of sector 50: sense 03/11/00 (unrecovered read error); ";
    const struct {
        const char* name;
        std::set<uint32_t> bad;
        std::map<uint32_t, int> flaky;
        // Retries come on top of the first read of the sector alone, so 0 still means one read,
        // followed at once by the line that gives up.
        unsigned retries;
        uint32_t first, count;
        // The expected lines in order; an empty list means that nothing may be told.
        std::vector<std::string> told;
    } cases[] = {
        {"clean", {}, {}, 2, 40, 20, {}},
        {"a bad sector alone",
         {50},
         {},
         2,
         50,
         1,
         {medium + "retry 1 of 2", medium + "retry 2 of 2",
          medium + "given up on after 2 retries"}},
        // Narrowed down to it first: its first read alone is no retry.
        {"a bad sector within a read",
         {50},
         {},
         1,
         40,
         20,
         {medium + "retry 1 of 1", medium + "given up on after 1 retry"}},
        {"no retries", {50}, {}, 0, 50, 1, {medium + "given up on after 0 retries"}},
        {"read on the last retry",
         {},
         {{50, 2}},
         2,
         50,
         1,
         {medium + "retry 1 of 2", medium + "retry 2 of 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrive fake;
        fake.tracks = {{0, 100}};
        fake.lastReadableSector = 99;
        fake.mediumErrors = c.bad;
        fake.flakySectors = c.flaky;
        DriveOptions options = Options(fake);
        options.retries = c.retries;
        // Declared before the Drive, whose callback holds a reference to it and adds a line on
        // each call.
        std::vector<std::string> told;
        options.retried = [&told](const std::string& line) { told.push_back(line); };
        Drive drive(fake, options);
        std::vector<uint8_t> buffer(size_t{c.count} * 2048);
        // The result is left aside: this test is about the lines told, and other tests cover what
        // a read returns.
        drive.Read(c.first, c.count, buffer.data());
        // Compares the whole list, so a line too many, a missing one or a changed order each fail.
        EXPECT_EQ(told, c.told);
    }
}

// With every sector bad, narrowing down to the first one and retrying it could take five commands:
// the request, a block and three single reads, 100 s at 20 s each. The limit of 60 s has to cut
// that short.
TEST(Drive, ADyingDriveIsGivenUpOnAfterTheTimeLimit) {
    FakeDrive fake;
    fake.tracks = {{0, 100000}};
    fake.lastReadableSector = 99999;
    fake.millisecondsPerCommand = 20000;  // every command takes 20 s
    for (uint32_t s = 5000; s < 5100; ++s)
        fake.mediumErrors.insert(s);
    DriveOptions options = Options(fake);
    // Measured on the fake's clock, so no real minute passes.
    options.readTimeLimitMilliseconds = 60000;
    Drive drive(fake, options);
    std::vector<uint8_t> buffer(100 * 2048);
    const auto result = drive.Read(5000, 100, buffer.data());
    // An error and not an unreadable sector: running out of time says nothing about whether the
    // sector can be read.
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::Error);
    EXPECT_EQ(result.sectorsRead, 0u);
    EXPECT_NE(result.detail.find("longer than 60 s"), std::string::npos) << result.detail;
    // Four commands already make 80 s, so the limit has to be checked between the commands of one
    // read and not just once it has ended.
    EXPECT_LE(fake.Log().size(), 4u);
}

// --- How large a request may be ------------------------------------------------------------

TEST(ScsiTransport, TheLargestTransferIsTheSmallestOfTheDevicesLimits) {
    // Each limit is optional, and one that is not known must not lower the result. The smallest
    // known limit wins, and the outcome is then kept between one sector and 1 MiB and in whole
    // sectors.
    struct Case {
        const char* name;
        TransferLimits limits;
        size_t expected;
    };
    // Takes the limits in the order of the rows: bytes, segments, bytes per segment, reserved
    // bytes. An empty one is a limit the device did not tell.
    auto limits = [](std::optional<uint64_t> bytes, std::optional<uint64_t> segments,
                     std::optional<uint64_t> segmentBytes, std::optional<uint64_t> reserved) {
        TransferLimits l;
        l.maxBytes = bytes;
        l.maxSegments = segments;
        l.maxSegmentBytes = segmentBytes;
        l.reservedBytes = reserved;
        return l;
    };
    // A segment counts for a page of 4096 bytes at most, even where 65536 are allowed: (254 - 1) *
    // 4096 = 1036288 bytes, which is 506 sectors. Segments of 2048 count as they are, 127 * 2048.
    // A limit of 5000 is rounded down to 4096, and one of 1000 is raised to a single sector of
    // 2048.
    const Case cases[] = {
        {"nothing known", limits({}, {}, {}, {}), 64 * 1024},
        {"the queue's largest transfer", limits(512 * 1024, {}, {}, {}), 512 * 1024},
        // virtio-scsi: 1 MiB by its sectors, but 254 scatter-gather entries of a page each, one
        // of them lost to a buffer that does not start on a page: 253 pages, 506 sectors.
        {"scatter-gather entries", limits(1024 * 1024, 254, 65536, {}), 506 * 2048},
        {"entries smaller than a page", limits({}, 128, 2048, {}), 127 * 2048},
        {"the sg reserved size", limits(1024 * 1024, {}, {}, 32768), 32768},
        {"never above 1 MiB", limits(8 * 1024 * 1024, {}, {}, {}), 1024 * 1024},
        {"never below a sector", limits(1000, {}, {}, {}), 2048},
        {"whole sectors", limits(5000, {}, {}, {}), 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaxTransferFor(c.limits), c.expected) << c.name;
}

// Follows the limits from the files to the final size. A value already known stays if it is
// smaller than the one in the file, or if there is no file.
TEST(ScsiTransport, QueueLimitsAreReadFromSysfs) {
    TempFolder folder;
    // The stream is a temporary, so the file is written and closed at the end of the statement,
    // before the limits are read from it.
    std::ofstream(folder.File("max_sectors_kb")) << "120\n";
    std::ofstream(folder.File("max_segments")) << "254\n";
    std::ofstream(folder.File("max_segment_size")) << "65536\n";
    TransferLimits limits;
    limits.maxBytes = 256 * 1024;  // BLKSECTGET's, larger
    ReadQueueLimits(folder.Path(), limits);
    // The file counts in KiB, so 120 becomes 122880 bytes, which replaces the larger 256 KiB set
    // above.
    EXPECT_EQ(limits.maxBytes, 120u * 1024);
    EXPECT_EQ(limits.maxSegments, 254u);
    EXPECT_EQ(limits.maxSegmentBytes, 65536u);
    // 253 pages would allow 1036288 bytes, so the byte limit is the one that decides here.
    EXPECT_EQ(MaxTransferFor(limits), 120u * 1024);

    // A folder without them (no such device, an older kernel) leaves what is known.
    TransferLimits unknown;
    unknown.maxBytes = 64 * 1024;
    ReadQueueLimits(folder.File("missing"), unknown);
    EXPECT_EQ(unknown.maxBytes, 64u * 1024);
    EXPECT_FALSE(unknown.maxSegments);
}

// --- What each kind of sense and transport failure gets, at the command level -----------------

struct HandlingCase {
    // One row describes a fault and what a read of 32 sectors from 1000 makes of it. Two tests
    // share the rows: one narrows and retries, the other makes a single attempt, so a new row has
    // to hold for both.
    const char* name;
    std::map<uint32_t, mmc::Sense> senseAt;  // READs that include the sector fail with it
    std::deque<mmc::Sense> pending;          // the next commands fail with these
    // READs beyond this sector fail as out of range. At 1999 the read never gets there; at 1019 it
    // ends within the request.
    uint32_t lastReadable;
    // Used by the attempt test to work out which of its smaller READs fails. 1032 is one past the
    // last sector asked for, so no READ reaches it.
    uint32_t faultAt;  // the first sector whose READ fails (1032: none)
    Drive::ReadResult::Failure failure;
    uint32_t sectorsRead;  // of 32 from 1000
    // 3 for a sector that was retried, the first read and two retries; 1 where a retry is
    // pointless; 0 where the read stopped before narrowing.
    size_t failedSingles;  // failed READs of the sector where the read stopped, alone
    size_t sleeps;         // pauses while the drive was not ready
    // Searched for within the detail, and an empty text is found in any string, so rows that
    // succeed pass this check whatever the detail says.
    const char* detail;    // part of the result's detail; "" for none
};

// The faults fall into three groups: those the read gets over by itself, those that belong to a
// sector and leave the ones before it delivered, and those that end the read with nothing, because
// the command, the drive or the disc is at fault.
std::vector<HandlingCase> HandlingCases() {
    using F = Drive::ReadResult::Failure;
    // Key, ASC and ASCQ of each sense the rows use, named once so that the table reads by meaning.
    const mmc::Sense medium{0x03, 0x11, 0x00}, hardware{0x04, 0x44, 0x00},
        aborted{0x0B, 0x00, 0x06}, invalidField{0x05, 0x24, 0x00}, illegal{0x05, 0x30, 0x00},
        recovered{0x01, 0x17, 0x01}, becoming{0x02, 0x04, 0x01}, busy{0x02, 0x04, 0x07},
        reset{0x06, 0x29, 0x00}, parameters{0x06, 0x2A, 0x01}, changed{0x06, 0x28, 0x00},
        gone{0x02, 0x3A, 0x00};
    // In the row that is not ready for good, the 40 pending answers outlast the attempts: 19
    // pauses lie between 20 sends, and the last one brings the error.
    return {
        {"recovered error: the data came",
         {{1010, recovered}},
         {},
         1999,
         1032,
         F::None,
         32,
         0,
         0,
         ""},
        {"becoming ready: waited for",
         {},
         {becoming, becoming, becoming},
         1999,
         1032,
         F::None,
         32,
         0,
         3,
         ""},
        {"not ready otherwise: waited for", {}, {busy, busy}, 1999, 1032, F::None, 32, 0, 2, ""},
        {"not ready for good: an error, after a bounded wait",
         {},
         std::deque<mmc::Sense>(40, busy),
         1999,
         1000,
         F::Error,
         0,
         0,
         19,
         "02/04/07 (not ready)"},
        {"a reset: sent again", {}, {reset}, 1999, 1032, F::None, 32, 0, 0, ""},
        {"another unit attention: sent again", {}, {parameters}, 1999, 1032, F::None, 32, 0, 0, ""},
        // A medium error and what behaves like one: narrowed down to the sector, retried, and
        // every sector before it delivered.
        {"medium error",
         {{1010, medium}},
         {},
         1999,
         1010,
         F::Unreadable,
         10,
         3,
         0,
         "READ of sector 1010: sense 03/11/00 (unrecovered read error)"},
        {"hardware error",
         {{1010, hardware}},
         {},
         1999,
         1010,
         F::Unreadable,
         10,
         3,
         0,
         "READ of sector 1010: sense 04/44/00 (hardware error)"},
        {"aborted command",
         {{1010, aborted}},
         {},
         1999,
         1010,
         F::Unreadable,
         10,
         3,
         0,
         "READ of sector 1010: sense 0B/00/06 (aborted command)"},
        {"past the recorded area: never retried",
         {},
         {},
         1019,
         1020,
         F::Unreadable,
         20,
         1,
         0,
         "05/21/00"},
        // The drive refuses the command: not a sector's fault, nothing narrowed.
        {"invalid field",
         {{1010, invalidField}},
         {},
         1999,
         1010,
         F::Error,
         0,
         0,
         0,
         "READ of 32 sectors at 1000: sense 05/24/00 (invalid field in the command)"},
        {"illegal request",
         {{1010, illegal}},
         {},
         1999,
         1010,
         F::Error,
         0,
         0,
         0,
         "05/30/00 (illegal request)"},
        // The disc is another now, or gone: the read ends at once.
        {"medium changed",
         {},
         {changed},
         1999,
         1000,
         F::MediumChanged,
         0,
         0,
         0,
         "READ of 32 sectors at 1000: sense 06/28/00 (medium may have changed)"},
        {"no medium",
         {},
         {gone},
         1999,
         1000,
         F::NoMedium,
         0,
         0,
         0,
         "02/3A/00 (no disc in the drive)"},
    };
}

// Runs each row with the full read. As one command takes all 32 sectors, a fault inside them first
// fails the whole request, and the single reads counted at the end show whether it was narrowed
// down.
TEST(Drive, EachSenseGetsItsHandling) {
    for (const HandlingCase& c : HandlingCases()) {
        SCOPED_TRACE(c.name);
        FakeDrive fake;
        fake.tracks = {{0, 2000}};
        fake.lastReadableSector = c.lastReadable;
        fake.maxTransferBytes = 32 * 2048;
        // The two ways to fail differ: this one is tied to a sector and fails again on each READ
        // that includes it, while the pending ones are used up by the next commands, whatever they
        // read.
        fake.senseAt = c.senseAt;
        fake.pendingSense = c.pending;
        size_t sleeps = 0;
        DriveOptions options = Options(fake);
        // Counts the pauses instead of sleeping. A reset is sent again without one, so the count
        // tells waiting from plain repeating.
        options.sleepMilliseconds = [&sleeps](unsigned) { ++sleeps; };
        Drive drive(fake, options);
        std::vector<uint8_t> buffer(32 * 2048, 0xEE);
        const auto result = drive.Read(1000, 32, buffer.data());
        EXPECT_EQ(result.failure, c.failure) << result.detail;
        EXPECT_EQ(result.sectorsRead, c.sectorsRead);
        if (c.failure != Drive::ReadResult::Failure::None) {
            EXPECT_EQ(result.failedSector, 1000 + c.sectorsRead);
        }
        EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
        EXPECT_EQ(sleeps, c.sleeps);
        for (uint32_t i = 0; i < result.sectorsRead; ++i)
            ASSERT_EQ(std::memcmp(buffer.data() + size_t{i} * 2048,
                                  fake.SectorBytes(1000 + i).data(), 2048),
                      0)
                << "sector " << 1000 + i;
        // Looks for failed READs of exactly one sector at the place where the read stopped. A
        // failed larger request that begins there is not counted.
        size_t singles = 0;
        for (const FakeDrive::Command& command : fake.Log())
            if (command.IsRead() && command.blocks == 1 && command.lba == result.failedSector &&
                command.status != ScsiReply::Status::Good)
                ++singles;
        EXPECT_EQ(singles, c.failedSingles);
    }
}

// Runs the same rows through Attempt, which must report the same kind of failure but stop at the
// READ that failed. The detail is not compared, since these commands cover 8 sectors and name
// other ranges.
TEST(Drive, AnAttemptIsNeitherNarrowedNorRetried) {
    for (const HandlingCase& c : HandlingCases()) {
        SCOPED_TRACE(c.name);
        FakeDrive fake;
        fake.tracks = {{0, 2000}};
        fake.lastReadableSector = c.lastReadable;
        fake.maxTransferBytes = 8 * 2048;  // four READs for the 32 sectors
        fake.senseAt = c.senseAt;
        fake.pendingSense = c.pending;
        Drive drive(fake, Options(fake));
        std::vector<uint8_t> buffer(32 * 2048, 0xEE);
        const auto result = drive.Attempt(1000, 32, buffer.data());
        EXPECT_EQ(result.failure, c.failure) << result.detail;
        // Up to the 8-sector READ that failed, and nothing of it.
        const uint32_t expected = std::min<uint32_t>(32, (c.faultAt - 1000) / 8 * 8);
        // The sectors are rounded down to whole READs: a fault at 1010 gives 10 / 8 * 8 = 8, one
        // at 1020 gives 16, and no fault gives all 32.
        EXPECT_EQ(result.sectorsRead, expected);
        if (c.failure != Drive::ReadResult::Failure::None) {
            // The failure is put at the start of the failing READ, so the bad sector 1010 is
            // reported as 1008. Finding the sector itself is what Attempt leaves out.
            EXPECT_EQ(result.failedSector, 1000 + expected);
        }
        // One READ per 8 sectors up to the failing one, besides the ones a drive that becomes
        // ready or was reset makes again.
        size_t again = 0;
        // Counts the pending answers after which the same READ is sent again: key 02 with ASC 04,
        // and unit attentions other than a changed medium. A missing or changed disc adds nothing,
        // because it ends the attempt.
        for (const mmc::Sense& s : c.pending)
            again += (s.key == 0x02 && s.asc == 0x04) || (s.key == 0x06 && s.asc != 0x28) ? 1 : 0;
        // For the medium error at 1010 this is 0 + 1 + 1 = 2 READs, and for three becoming-ready
        // answers 3 + 4 + 0 = 7. The first term is capped because a drive that stays busy gets a
        // limited number of sends, the last of which is the failed one counted at the end.
        EXPECT_EQ(fake.CountReads(), std::min<size_t>(again, DriveOptions{}.readyAttempts - 1) +
                                         expected / 8 +
                                         (c.failure == Drive::ReadResult::Failure::None ? 0 : 1));
    }
}

// A request refused for its size never reached the drive, so it must not count as a bad sector. It
// is sent again smaller and the size is kept: from 64 sectors with a limit of 20, halving gives 32
// and then 16, the first that fits.
TEST(Drive, ARequestTheKernelRefusesForItsSizeIsSentAgainSmaller) {
    struct Case {
        const char* name;
        uint32_t refuseAbove;
        bool intermittently;
        uint32_t most;  // the largest READ after the refusals
    } cases[] = {
        {"above 20 sectors", 20, false, 16},
        // As the kernel refuses a request by where its buffer lies: every other one.
        {"above 20 sectors, intermittently", 20, true, 16},
        {"above 1 sector", 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrive fake;
        fake.tracks = {{0, 2000}};
        fake.lastReadableSector = 1999;
        fake.maxTransferBytes = 64 * 2048;
        fake.refuseAbove = c.refuseAbove;
        fake.refuseIntermittently = c.intermittently;
        Drive drive(fake, Options(fake));
        std::vector<uint8_t> buffer(300 * 2048);
        size_t refusedBefore = 0;
        // The full read goes first and the attempt second on the same Drive, so the second pass
        // shows both that Attempt copes with a lowered size and that the size outlives the call.
        for (const bool attempt : {false, true}) {
            const auto result = attempt ? drive.Attempt(1000, 300, buffer.data())
                                        : drive.Read(1000, 300, buffer.data());
            EXPECT_EQ(result.failure, Drive::ReadResult::Failure::None) << result.detail;
            EXPECT_EQ(result.sectorsRead, 300u);
            for (uint32_t i = 0; i < 300; ++i)
                ASSERT_EQ(std::memcmp(buffer.data() + size_t{i} * 2048,
                                      fake.SectorBytes(1000 + i).data(), 2048),
                          0)
                    << "sector " << 1000 + i;
            // The drive saw no failed READ: a refusal is no sector's fault.
            EXPECT_EQ(fake.CountFailedReads(), 0u);
            EXPECT_EQ(drive.MostSectors(), c.most);
            // Marks where the log stood after the first read; any refusal found beyond this point
            // means that the size had grown again.
            if (!attempt)
                refusedBefore = fake.Log().size();
        }
        // Each size was refused once at most, and none after the first read: the smaller size
        // stays.
        std::map<uint32_t, int> refused;
        for (size_t i = 0; i < fake.Log().size(); ++i) {
            const FakeDrive::Command& command = fake.Log()[i];
            // This status is a request that failed before the drive answered it, as opposed to one
            // that ended with sense data.
            if (command.status != ScsiReply::Status::Failed)
                continue;
            EXPECT_LT(i, refusedBefore);
            // The count is raised before it is compared, so the first refusal of a size gives 1
            // and passes, while a second one of the same size fails.
            EXPECT_EQ(++refused[command.blocks], 1) << command.blocks;
            EXPECT_GT(command.blocks, c.refuseAbove);
        }
        // Without this the loop above would pass for a fake that refused nothing at all.
        EXPECT_FALSE(refused.empty());
    }

    // A single sector the kernel refuses is an error with the kernel's reason, at its sector.
    FakeDrive fake;
    fake.tracks = {{0, 2000}};
    fake.lastReadableSector = 1999;
    // Refuses even one sector, so there is no smaller request left to fall back on.
    fake.refuseAbove = 0;
    Drive drive(fake, Options(fake));
    std::vector<uint8_t> buffer(32 * 2048);
    const auto result = drive.Read(1000, 32, buffer.data());
    EXPECT_EQ(result.failure, Drive::ReadResult::Failure::Error);
    EXPECT_EQ(result.sectorsRead, 0u);
    EXPECT_EQ(result.failedSector, 1000u);
    // Names a single sector although 32 were asked for, because the request had shrunk to one by
    // the time it was given up. The reason is the system's text for the error and not a sense, as
    // the drive sent none.
    EXPECT_EQ(result.detail, "READ of sector 1000: Invalid argument");
}

// --- The drive's block access ---------------------------------------------------------------

// A drive access over a fake drive of 2000 sectors; the access owns the drive.
struct DriveMedium {
    // The changes are applied before the access is built, so they are already in force while it
    // opens the drive. A fault set this way must still let the opening succeed.
    explicit DriveMedium(std::function<void(FakeDrive&)> setUp = {}) {
        auto owned = std::make_unique<FakeDrive>();
        owned->tracks = {{0, 2000}};
        owned->lastReadableSector = 1999;
        owned->maxTransferBytes = 32 * 2048;
        if (setUp)
            setUp(*owned);
        // Taken before the drive is moved into the access. The object itself stays where it is on
        // the heap, so the pointer and the clock that refers to it remain valid.
        fake = owned.get();
        // The empty descriptor is enough here, since the fake answers the commands itself.
        access = std::make_unique<DriveBlockAccess>("fake:drive", std::move(owned), UniqueFd(),
                                                    Options(*fake));
        // Drops the commands of the opening, so the tests count only what their own reads send.
        fake->ClearLog();
    }
    // Does not own the drive: it is valid as long as the access below lives.
    FakeDrive* fake = nullptr;
    std::unique_ptr<DriveBlockAccess> access;
};

// A caller that gets a short read usually asks again from the sector where it stopped. The access
// remembers that failure and answers from it, which spares the drive a second round of retries on
// the same bad sector.
TEST(DriveBlockAccess, TheReadAfterAFailedOneCostsTheDriveNoFreshRetries) {
    DriveMedium medium([](FakeDrive& d) { d.mediumErrors = {1010}; });
    std::vector<uint8_t> buffer(32 * 2048);
    uint64_t read = 0;
    // Short: the sectors before the bad one.
    EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 1000, 32, &read), 0u);
    // The call above returned success with fewer sectors than asked for; the count is the only
    // sign that something stopped it.
    EXPECT_EQ(read, 10u);
    const size_t failed = medium.fake->CountFailedReads();
    // The reader goes on at the sector that failed: refused at once, with the same reason.
    EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 1010, 22, &read),
              HostBlockAccess::kStatusReadError);
    // No READ failed in addition, so the second call was answered from the remembered failure.
    EXPECT_EQ(medium.fake->CountFailedReads(), failed);
    EXPECT_EQ(medium.access->LastFailure().sector, 1010u);
    EXPECT_EQ(medium.access->LastFailure().detail,
              "READ of sector 1010: sense 03/11/00 (unrecovered read error)");
    // 1 + 2 retries of it alone, in all.
    size_t alone = 0;
    // Counts over both calls, as the log is not emptied in between.
    for (const FakeDrive::Command& c : medium.fake->Log())
        alone += c.IsRead() && c.blocks == 1 && c.lba == 1010 ? 1 : 0;
    EXPECT_EQ(alone, 3u);
    // Then past it, as usual.
    EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 1011, 21, &read), 0u);
    // 1011 to 1031 are 21 sectors: the remembered failure holds for the sector that failed and
    // does not block those after it.
    EXPECT_EQ(read, 21u);
}

// A changed or removed disc is a lasting state of the access, unlike a bad sector. Later reads
// fail without a command, because sectors from another disc would pass unnoticed among those of
// the first.
TEST(DriveBlockAccess, AfterTheDiscChangedOrWentNothingIsReadFromTheDrive) {
    for (const mmc::Sense sense : {mmc::Sense{0x06, 0x28, 0x00}, mmc::Sense{0x02, 0x3A, 0x00}}) {
        SCOPED_TRACE(mmc::DescribeSense(sense));
        // Built anew for each sense, since the state does not go away once it is set.
        DriveMedium medium;
        std::vector<uint8_t> buffer(32 * 2048);
        uint64_t read = 0;
        // Shows that the access works before the fault, so the later refusals come from the sense
        // and not from the set-up.
        EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 0, 32, &read), 0u);
        medium.fake->pendingSense = {sense};
        EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 100, 32, &read),
                  HostBlockAccess::kStatusReadError);
        const auto expected =
            sense.key == 0x06 ? SectorFailure::Medium::Changed : SectorFailure::Medium::Removed;
        EXPECT_EQ(medium.access->LastFailure().medium, expected);
        const size_t commands = medium.fake->Log().size();
        // The drive would answer now, with another disc's sectors: it is not asked.
        EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 500, 32, &read),
                  HostBlockAccess::kStatusReadError);
        EXPECT_EQ(medium.access->LastFailure().medium, expected);
        // The sector is that of the new request, while the reason is carried over from the read at
        // 100.
        EXPECT_EQ(medium.access->LastFailure().sector, 500u);
        // Compares the whole log and not just the READs, so even a question about the state of the
        // drive would be noticed.
        EXPECT_EQ(medium.fake->Log().size(), commands);
    }
}

// With 16 sectors per command, 1000 to 1015 and 1016 to 1031 come through and 1032 to 1047 fails
// because of 1045. The failure is then reported for the whole READ, and nothing is remembered for
// the next call.
TEST(DriveBlockAccess, WithoutNarrowingAReadIsOneAttempt) {
    DriveMedium medium([](FakeDrive& d) {
        d.mediumErrors = {1045};
        d.maxTransferBytes = 16 * 2048;
    });
    // Set after the opening, so it applies to the reads below.
    medium.access->SetNarrowing(false);
    std::vector<uint8_t> buffer(64 * 2048);
    uint64_t read = 0;
    // Two READs of 16 come, the third fails: its sectors are not narrowed down.
    EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 1000, 64, &read),
              HostBlockAccess::kStatusReadError);
    // The status is an error and yet the count is 32: without narrowing, the good sectors before
    // the failure are reported along with it and not as a short success.
    EXPECT_EQ(read, 32u);
    // The start of the failed READ and not the bad sector 1045, which nobody has looked for.
    EXPECT_EQ(medium.access->LastFailure().sector, 1032u);
    EXPECT_EQ(medium.fake->CountReads(), 3u);
    // Nor is the read that starts at it answered from the last one: the caller asked again.
    EXPECT_EQ(medium.access->ReadSectors(buffer.data(), 1032, 1, &read), 0u);
    // Sector 1032 is itself good and failed only as part of the larger READ. Answering it from the
    // last failure would deny the caller a readable sector.
    EXPECT_EQ(read, 1u);
}

}  // namespace
