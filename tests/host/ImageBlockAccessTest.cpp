// Our host's block access over image files: what the plug-in sees of tracks and sectors, and
// that every bad image or read becomes a message or a status, never a crash.
#include "host/medium/ImageBlockAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "host/medium/ReadFailure.h"
#include "tests/host/TempImage.h"

namespace {

// Held as uint64_t, so byte offsets such as 3 * kSector + 100 are worked out in the 64-bit width
// that ReadSectors takes and returns.
constexpr uint64_t kSector = kTarnSectorSize;

// GoogleTest builds a new fixture object for each test, so tests share no folder object and can
// reuse short names such as img.
class ImageBlockAccessTest : public ::testing::Test {
protected:
    TempFolder folder;
};

// An empty result means the image opened. Only MediumOpenError is caught, so another kind of
// exception escapes and fails the calling test instead of passing for a message.
std::string OpenError(const std::string& path) {
    try {
        ImageBlockAccess medium(path);
    } catch (const MediumOpenError& e) {
        return e.what();
    }
    return "";
}

TEST_F(ImageBlockAccessTest, EachBadImageHasItsOwnMessage) {
    ASSERT_FALSE(folder.Path().empty());
    ::mkdir(folder.File("dir").c_str(), 0755);
    struct Case {
        std::string path;
        // Matched as a part of the whole message, because the folder's path is different from run
        // to run.
        std::string message;
    } cases[] = {
        {folder.File("missing.img"), "missing.img: no such file"},
        {folder.File("dir"), "dir is a directory"},
        {folder.Write("empty.img", {}), "empty.img is empty"},
        {folder.Write("tiny.img", std::vector<uint8_t>(2047)),
         "tiny.img is smaller than one 2048-byte sector"},
        {"/dev/null", "neither a disc image file nor a block device"},
    };
    for (const Case& c : cases) {
        const std::string message = OpenError(c.path);
        EXPECT_NE(message.find(c.message), std::string::npos)
            << c.path << " gave \"" << message << "\"";
    }
}

TEST_F(ImageBlockAccessTest, UnreadableImageIsReported) {
    // Four whole sectors, so the size checks have nothing to object to and the missing read
    // permission is what refuses the image.
    const std::string path = folder.Write("locked.img", std::vector<uint8_t>(4 * kSector));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Root ignores mode bits, so the premise is tested first; otherwise the open would succeed and
    // the test would fail for a reason outside the code under test.
    if (::access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running as root (or with CAP_DAC_OVERRIDE): mode 000 does not stop "
                        "reading, so there is no unreadable file to test with";
    EXPECT_NE(OpenError(path).find("cannot open " + path + " for reading: Permission denied"),
              std::string::npos);
}

// The image has 3 × 2048 + 100 = 6244 bytes: three sectors, numbered 0 to 2, and 100 bytes that
// belong to no track.
TEST_F(ImageBlockAccessTest, DefaultTrackCoversWholeSectorsAndIgnoresThePartialOne) {
    const std::string path = folder.Write("img", PatternImage(3 * kSector + 100));
    ImageBlockAccess medium(path);
    EXPECT_EQ(medium.SizeBytes(), 3 * kSector + 100);
    EXPECT_EQ(medium.TrailingBytes(), 100u);
    ASSERT_EQ(medium.GetTrackCount(), 1);
    const TrackInfo* info = medium.GetTrackInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FirstSector(), 0);
    EXPECT_EQ(info->SectorCount(), 3);
    EXPECT_EQ(info->BlockSize(), 2048u);
    EXPECT_EQ(medium.GetTrackInfo(1), nullptr);
    EXPECT_EQ(medium.GetTrackInfo(-1), nullptr);
    // Sector 3 would begin at byte 6144, which exists, but only 100 of its 2048 bytes do.
    EXPECT_EQ(medium.GetTrackInfoForSector(3), nullptr);

    // A read running over the end delivers the whole sectors that exist.
    std::vector<uint8_t> buffer(5 * kSector, 0xEE);
    // A value no read here can return, so a count that ReadSectors left untouched would show.
    uint64_t read = 99;
    // Sectors 1 to 5 are asked for and only 1 and 2 exist. A read that delivers something returns
    // status 0, so callers must look at the count to notice a short one.
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 1, 5, &read), 0u);
    EXPECT_EQ(read, 2u);
    for (uint64_t i = 0; i < 2 * kSector; ++i)
        ASSERT_EQ(buffer[i], PatternByte(kSector + i)) << "byte " << i;
    // The buffer was filled with 0xEE, so this first byte after the two delivered sectors shows
    // whether the 100 trailing bytes were copied as well.
    EXPECT_EQ(buffer[2 * kSector], 0xEE) << "wrote past the sectors it reported";

    // The partial sector is not a sector.
    read = 99;
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 3, 1, &read),
              ImageBlockAccess::kStatusOutsideImage);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(medium.LastFailedSector(), 3u);
}

TEST_F(ImageBlockAccessTest, ReadsOutsideAndBadArgumentsAreStatuses) {
    ImageBlockAccess medium(folder.Write("img", PatternImage(4 * kSector)));
    std::vector<uint8_t> buffer(kSector);
    uint64_t read = 7;
    // Sector 4 is the first past the end. The last two guard the arithmetic: 2^63 × 2048 wraps to
    // 0 in 64 bits, so an unchecked product would read sector 0 and report success, and ~0 plus a
    // count of 1 wraps to 0 and would slip under an end check.
    const struct {
        uint64_t first;
        uint32_t status;
    } outside[] = {{4, ImageBlockAccess::kStatusOutsideImage},
                   {1u << 20, ImageBlockAccess::kStatusOutsideImage},
                   {~uint64_t{0}, ImageBlockAccess::kStatusOutsideImage},
                   {uint64_t{1} << 63, ImageBlockAccess::kStatusOutsideImage}};
    for (const auto& c : outside) {
        EXPECT_EQ(medium.ReadSectors(buffer.data(), c.first, 1, &read), c.status) << c.first;
        EXPECT_EQ(read, 0u);
    }
    EXPECT_EQ(medium.ReadSectors(nullptr, 0, 1, &read), ImageBlockAccess::kStatusReadError);
    // Without a count pointer the status is the sole answer, so it has to be a failure even though
    // the buffer and the sector are good.
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 0, 1, nullptr), ImageBlockAccess::kStatusReadError);
    // Asking for nothing is not a failure.
    read = 7;
    // The count is still written: read goes from 7 to 0, so a caller never takes an old value for
    // sectors delivered.
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 2, 0, &read), 0u);
    EXPECT_EQ(read, 0u);
    // A huge count is clipped to the image, never multiplied into a huge read.
    std::vector<uint8_t> all(4 * kSector);
    // The buffer holds exactly four sectors. The count must be cut to the track before it is
    // turned into bytes, since ~0 × 2048 does not fit in 64 bits.
    EXPECT_EQ(medium.ReadSectors(all.data(), 0, ~uint64_t{0}, &read), 0u);
    EXPECT_EQ(read, 4u);
}

TEST_F(ImageBlockAccessTest, EveryFailedReadSaysWhy) {
    const std::string path = folder.Write("img", PatternImage(4 * kSector));
    ImageBlockAccess medium(path);
    std::vector<uint8_t> buffer(4 * kSector);
    uint64_t read = 0;
    // Argument errors are recorded in LastFailure like failed reads, so a caller can print a
    // reason without telling the two apart.
    EXPECT_EQ(medium.ReadSectors(nullptr, 0, 1, &read), ImageBlockAccess::kStatusReadError);
    EXPECT_EQ(FailureReason(medium.LastFailure()),
              "read error: ReadSectors: no buffer to read into or no count to return");
    // The image shrank after it was opened: its end came before the sectors it had.
    ASSERT_EQ(::truncate(path.c_str(), 2 * kSector), 0);
    // Sector 3 lay inside the image when it was opened, so it is the read itself that meets the
    // end of the file. That gives the same status as a sector beyond the image, not a read error.
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 3, 1, &read),
              ImageBlockAccess::kStatusOutsideImage);
    EXPECT_EQ(medium.LastFailure().sector, 3u);
    EXPECT_EQ(FailureReason(medium.LastFailure()),
              "the sector lies outside the image (is the image truncated?)");
    // The next read succeeds in part and returns 0, so its status cannot say why it stopped. With
    // refusals kept, the reason can be fetched afterwards.
    medium.KeepRefusals(true);
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 0, 4, &read), 0u);
    EXPECT_EQ(read, 2u);
    const std::vector<SectorFailure> refused = medium.TakeRefusals();
    // Sectors 2 and 3 are both gone, but one refusal is recorded, at the sector where delivery
    // stopped.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, SectorFailure::Kind::OutsideMedium);
    EXPECT_EQ(refused[0].sector, 2u);
}

// A track's first sector is placed at firstSector × 2048 whatever its own block size; from there
// its sectors follow at the track's block size. Sector 5 thus starts at 4 × 2048 + 2352 = 10544,
// not at 5 × 2352.
TEST_F(ImageBlockAccessTest, TracksAddressTheirOwnBlockSize) {
    // Track 0: sectors 0-1 of 2048 bytes. Track 1 starts at byte 4 × 2048 with 2352-byte
    // sectors, numbered 4, 5, 6.
    const uint64_t bytes = 4 * kSector + 3 * 2352;
    ImageBlockAccess medium(folder.Write("img", PatternImage(bytes)));
    medium.SetTracks({{0, 2, 2048}, {4, 3, 2352}});
    ASSERT_EQ(medium.GetTrackCount(), 2);
    const TrackInfo* info = medium.GetTrackInfoForSector(5);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FirstSector(), 4);
    EXPECT_EQ(info->SectorCount(), 3);
    EXPECT_EQ(info->BlockSize(), 2352u);
    EXPECT_EQ(medium.GetTrackInfoForSector(2), nullptr);  // between the tracks
    EXPECT_EQ(medium.GetTrackInfoForSector(7), nullptr);

    // Room for the four sectors asked for at 2352 bytes each; callers must size buffers by the
    // track's block size, not by 2048.
    std::vector<uint8_t> buffer(4 * 2352);
    uint64_t read = 0;
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 5, 4, &read), 0u);
    EXPECT_EQ(read, 2u);  // served up to the end of its track
    for (uint64_t i = 0; i < 2 * 2352; ++i)
        ASSERT_EQ(buffer[i], PatternByte(4 * kSector + 2352 + i)) << "byte " << i;

    // A read in the first track stops at its end, sector 2 is in no track.
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 1, 3, &read), 0u);
    // Only sector 1 comes back. Bytes for sector 2 exist in the file, yet a read never crosses
    // into the space between tracks.
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 2, 1, &read),
              ImageBlockAccess::kStatusOutsideImage);
}

TEST_F(ImageBlockAccessTest, TrackPastTheImageEndReadsWhatExists) {
    ImageBlockAccess medium(folder.Write("img", PatternImage(4 * kSector)));
    // The track claims sectors 2 to 101 of a four-sector image. SetTracks accepts that; the
    // image's end is applied when reading, so sectors 2 and 3 are served and sector 50, inside the
    // track, is outside the image.
    medium.SetTracks({{2, 100, 2048}});
    std::vector<uint8_t> buffer(10 * kSector);
    uint64_t read = 0;
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 2, 10, &read), 0u);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 50, 1, &read),
              ImageBlockAccess::kStatusOutsideImage);
    EXPECT_EQ(medium.LastFailedSector(), 50u);
}

TEST_F(ImageBlockAccessTest, ImpossibleTracksAreRefused) {
    ImageBlockAccess medium(folder.Write("img", PatternImage(4 * kSector)));
    // The bounds in turn: a zero block size, one above the maximum, a negative start and a
    // negative count. INT64_MAX / 2048 + 1 is 2^52, whose byte offset 2^63 just exceeds a signed
    // 64-bit integer, and in the last entry the track's length in bytes overflows.
    const ImageBlockAccess::Track bad[] = {
        {0, 4, 0},
        {0, 4, ImageBlockAccess::kMaxBlockSize + 1},
        {-1, 4, 2048},
        {0, -4, 2048},
        {INT64_MAX / 2048 + 1, 1, 2048},
        {0, INT64_MAX, 2048},
    };
    for (const auto& t : bad) {
        EXPECT_THROW(medium.SetTracks({t}), TrackError)
            << t.firstSector << ":" << t.sectorCount << ":" << t.blockSize;
        EXPECT_EQ(medium.GetTrackCount(), 1) << "a refused track list replaced the old one";
    }
}

TEST_F(ImageBlockAccessTest, UnreadableRangesFailWhereTheyBegin) {
    ImageBlockAccess medium(folder.Write("img", PatternImage(10 * kSector)));
    // Ranges are sector numbers with the end excluded, and may come unsorted: sectors 6, 7 and 3
    // are bad. That is why the read from 4 gives two sectors and the one from 8 succeeds.
    medium.SetUnreadable({{6, 8}, {3, 4}});
    std::vector<uint8_t> buffer(10 * kSector);
    uint64_t read = 0;
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 0, 10, &read), 0u);
    EXPECT_EQ(read, 3u);  // up to the first unreadable sector
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 3, 2, &read), ImageBlockAccess::kStatusUnreadable);
    EXPECT_EQ(medium.LastFailedSector(), 3u);
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 4, 10, &read), 0u);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(medium.ReadSectors(buffer.data(), 8, 2, &read), 0u);
    EXPECT_EQ(read, 2u);
}

// A mapfile speaks of bytes of the image; a track's sectors may be of any size and start at
// any 2048-byte sector.
TEST_F(ImageBlockAccessTest, UnreadableBytesSpoilTheSectorsOfEachTrackThatHoldThem) {
    // The image has 24576 bytes and each track below ends within it, so a failed read can come
    // only from the unreadable range.
    ImageBlockAccess medium(folder.Write("img", PatternImage(12 * kSector)));
    const struct {
        ImageBlockAccess::Track track;
        // First byte and end, the end excluded. Bytes 2048 to 4095 touch sector 0 (0 to 2351) and
        // sector 1 (2352 to 4703), so both are lost, while a range ending at 4096 leaves a track
        // that starts there whole.
        std::pair<uint64_t, uint64_t> bytes;
        std::vector<uint64_t> unreadable;  // sectors of the track
    } cases[] = {
        {{0, 8, 2352}, {3 * 2352 + 100, 3 * 2352 + 200}, {3}},
        {{0, 8, 2352}, {2048, 4096}, {0, 1}},  // the mapfile's 2048-byte sector 1
        {{0, 8, 2352}, {2352, 2353}, {1}},
        {{2, 6, 2336}, {4096 + 2 * 2336, 4096 + 2 * 2336 + 1}, {4}},
        {{2, 6, 2336}, {0, 4096}, {}},  // before the track
        {{0, 12, 2048}, {5 * 2048 - 1, 5 * 2048 + 1}, {4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.track.firstSector) + ":" + std::to_string(c.track.blockSize) +
                     " bytes " + std::to_string(c.bytes.first));
        medium.SetTracks({c.track});
        // Replaces the range of the case before; if ranges added up, the case that expects no bad
        // sector would still lose sector 4.
        medium.SetUnreadableBytes({c.bytes});
        std::vector<uint64_t> failed;
        std::vector<uint8_t> buffer(kSector * 4);
        const auto first = static_cast<uint64_t>(c.track.firstSector);
        for (uint64_t s = first; s < first + static_cast<uint64_t>(c.track.sectorCount); ++s) {
            uint64_t read = 0;
            // One sector per request, so a bad sector cannot hide the state of those after it.
            if (medium.ReadSectors(buffer.data(), s, 1, &read) != 0) {
                EXPECT_EQ(medium.LastFailure().kind, SectorFailure::Kind::Unreadable);
                failed.push_back(s);
            }
        }
        EXPECT_EQ(failed, c.unreadable);
        // A request over the whole track delivers the sectors before the first bad one.
        uint64_t read = 0;
        std::vector<uint8_t> all(static_cast<size_t>(c.track.sectorCount) * c.track.blockSize);
        // The status is not checked because it differs between cases: it is a failure when the
        // first sector is bad and 0 otherwise. The count is right in both.
        medium.ReadSectors(all.data(), first, static_cast<uint64_t>(c.track.sectorCount), &read);
        EXPECT_EQ(read, c.unreadable.empty() ? static_cast<uint64_t>(c.track.sectorCount)
                                             : c.unreadable.front() - first);
    }
}

TEST_F(ImageBlockAccessTest, MediumTypeIsOfferedOnlyWhenSet) {
    ImageBlockAccess medium(folder.Write("img", PatternImage(kSector)));
    EXPECT_EQ(medium.GetMediumExtension(kBlockAccessMediumExtension), nullptr);
    medium.SetMediumType(kMediumTypeAnchorSearch);
    ITarnMediumInfo* info = medium.GetMediumExtension(kBlockAccessMediumExtension);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetMediumType(), kMediumTypeAnchorSearch);
    EXPECT_EQ(medium.GetMediumExtension(14), nullptr);
    medium.SetMediumType(0);
    // Type 0 counts as set: the extension stays on offer, unlike on a medium whose type was never
    // set.
    EXPECT_EQ(medium.GetMediumExtension(kBlockAccessMediumExtension)->GetMediumType(), 0u);
}

// A block device as the kernel shows it, with bad 2048-byte sectors. A direct read must be
// aligned to the logical block size (else EINVAL) and fails as a whole when it touches a bad
// sector; a read through the page cache fetches whole 4 KiB pages and delivers the bytes before
// the first page that holds a bad sector.
class FakeDevice final : public MediumBytes {
public:
    FakeDevice(uint64_t sectors, size_t logicalBlock, std::set<uint64_t> bad, bool refusesDirect)
        : m_bytes(PatternImage(sectors * kSector)),
          m_direct(logicalBlock),
          m_bad(std::move(bad)),
          m_refusesDirect(refusesDirect) {}

    uint64_t SizeBytes() const override { return m_bytes.size(); }
    // Works out good, the end of the bytes that can be delivered, and copies up to there. For bad
    // sector 5, a cached read from byte 0 stops at 8192, the start of the page that holds sectors
    // 4 and 5.
    ssize_t Pread(void* data, size_t size, uint64_t offset) override {
        if (offset >= m_bytes.size())
            return 0;
        const uint64_t end = std::min<uint64_t>(offset + size, m_bytes.size());
        uint64_t good = end;
        if (m_direct != 0) {
            // Counted before the alignment check, so refused attempts show up too.
            ++directReads;
            // Direct reads need the buffer's address, the offset and the size aligned; one of them
            // being off is enough for EINVAL.
            if (m_refusesDirect || reinterpret_cast<uintptr_t>(data) % m_direct != 0 ||
                offset % m_direct != 0 || size % m_direct != 0) {
                errno = EINVAL;
                return -1;
            }
            if (Bad(offset, end))
                good = offset;
        } else {
            constexpr uint64_t kPage = 4096;
            // Starts at the page that holds offset, so a bad sector lying before offset in the
            // same page spoils the read as well.
            for (uint64_t page = offset / kPage * kPage; page < end; page += kPage) {
                if (Bad(page, page + kPage)) {
                    // The page may begin before offset; without the maximum, good - offset would
                    // wrap below zero.
                    good = std::max(page, offset);
                    break;
                }
            }
        }
        if (good == offset) {
            errno = EIO;
            return -1;
        }
        std::memcpy(data, m_bytes.data() + offset, good - offset);
        return static_cast<ssize_t>(good - offset);
    }
    size_t DirectBlockSize() const override { return m_direct; }
    // From here on Pread takes the page cache branch, and DirectBlockSize returns 0 to show it.
    void StopDirect() override { m_direct = 0; }

    int directReads = 0;

private:
    bool Bad(uint64_t from, uint64_t to) const {
        // Rounding down finds the sector that from lies in, so a 512-byte read in the middle of
        // sector 5 is bad too. The set is sorted, so if the first candidate starts at or after to,
        // no later one can matter.
        const auto it = m_bad.lower_bound(from / kSector);
        return it != m_bad.end() && *it * kSector < to;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_direct;
    std::set<uint64_t> m_bad;
    bool m_refusesDirect;
};

// Reads every sector as extract --skip-errors does: as much as one request gives from where the
// copy stands, and past a sector that fails alone. Returns the sectors that could not be read,
// checking the bytes of the others.
std::set<uint64_t> ReadThrough(ImageBlockAccess& medium, uint64_t sectors) {
    std::set<uint64_t> lost;
    std::vector<uint8_t> buffer(sectors * kSector);
    for (uint64_t s = 0; s < sectors;) {
        uint64_t read = 0;
        // A read that brings nothing counts as lost even with status 0, or the loop would never
        // move on.
        if (medium.ReadSectors(buffer.data(), s, sectors - s, &read) != 0 || read == 0) {
            lost.insert(s++);
            continue;
        }
        for (uint64_t i = 0; i < read * kSector; ++i)
            if (buffer[i] != PatternByte(s * kSector + i)) {
                ADD_FAILURE() << "sector " << s + i / kSector << " byte " << i % kSector;
                break;
            }
        s += read;
    }
    return lost;
}

TEST(ImageBlockAccessOnADevice, ABadSectorCostsOneSectorWhenReadAroundThePageCache) {
    // Sectors 5 and 13 are the second half of their page and 8 is the first half, so a good
    // partner is at risk on either side.
    const std::set<uint64_t> bad = {5, 8, 13};
    const std::set<uint64_t> pages = {4, 5, 8, 9, 12, 13};  // each with its 4 KiB page partner
    const struct {
        const char* name;
        size_t logicalBlock;  // 0: opened without O_DIRECT
        bool refusesDirect;
        std::set<uint64_t> lost;
    } cases[] = {
        {"an optical drive's 2048-byte blocks", 2048, false, bad},
        {"a disk's 512-byte blocks", 512, false, bad},
        {"direct reads refused at the first read", 2048, true, pages},
        {"opened without O_DIRECT", 0, false, pages},
        // Nothing smaller than a logical block can be read.
        {"4096-byte blocks", 4096, false, pages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_unique<FakeDevice>(20, c.logicalBlock, bad, c.refusesDirect);
        // The medium takes ownership of the device; this reference lets the test look at its state
        // while the medium lives.
        FakeDevice& fake = *device;
        ImageBlockAccess medium("/dev/fake", std::move(device));
        EXPECT_EQ(ReadThrough(medium, 20), c.lost);
        if (c.logicalBlock != 0) {
            EXPECT_GT(fake.directReads, 0);
        }
        // Only a refusal may end direct reading. A bad sector also fails direct reads, but falling
        // back to the page cache for it would cost its page partner.
        EXPECT_EQ(fake.DirectBlockSize(), c.refusesDirect ? 0u : c.logicalBlock);
        // The failure says why.
        std::vector<uint8_t> one(kSector);
        uint64_t read = 0;
        EXPECT_EQ(medium.ReadSectors(one.data(), 5, 1, &read), ImageBlockAccess::kStatusReadError);
        EXPECT_EQ(medium.LastFailure().sector, 5u);
        // Sector 5 is bad in each case. Where direct reads are refused, the reason reported must
        // be the cached read's EIO and not the earlier EINVAL.
        EXPECT_EQ(medium.LastFailure().error, EIO);
    }
}

TEST(ImageBlockAccessOnADevice, DirectReadsServeSectorsThatStraddleTheDevicesBlocks) {
    // 2352-byte sectors from byte 2048 × 3 on: no sector but the first starts on a block.
    auto device = std::make_unique<FakeDevice>(40, 2048, std::set<uint64_t>{}, false);
    FakeDevice& fake = *device;
    ImageBlockAccess medium("/dev/fake", std::move(device));
    medium.SetTracks({{3, 30, 2352}});
    std::vector<uint8_t> buffer(30 * 2352);
    uint64_t read = 0;
    ASSERT_EQ(medium.ReadSectors(buffer.data(), 3, 30, &read), 0u);
    EXPECT_EQ(read, 30u);
    for (uint64_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], PatternByte(3 * kSector + i)) << "byte " << i;
    // Sector 7 covers bytes 15552 to 17903, parts of device blocks 7 and 8. An aligned read has to
    // fetch 14336 to 18431 and hand over only the middle.
    ASSERT_EQ(medium.ReadSectors(buffer.data(), 7, 1, &read), 0u);
    for (uint64_t i = 0; i < 2352; ++i)
        ASSERT_EQ(buffer[i], PatternByte(3 * kSector + 4 * 2352 + i)) << "byte " << i;
    // The right bytes alone would not prove this: after a misaligned read the page cache would
    // deliver them too, with the block size dropped to 0.
    EXPECT_EQ(fake.DirectBlockSize(), 2048u) << "a direct read was refused";
}

// The text is made from a path and an errno value, so these cases need no drive. EIO stands for
// errors without wording of their own, which get the system's description.
TEST(ImageBlockAccessOnADevice, AnOpenRefusedByTheDeviceSaysWhatToDo) {
    const std::string path = "/dev/sr0";
    const struct {
        int error;
        std::string message;
    } cases[] = {
        {EACCES,
         "cannot open /dev/sr0: permission denied (reading a drive needs membership of "
         "its group, usually cdrom, or root)"},
        {EPERM,
         "cannot open /dev/sr0: permission denied (reading a drive needs membership of "
         "its group, usually cdrom, or root)"},
        {EBUSY, "cannot open /dev/sr0: the drive is in use by another program"},
        {ENOMEDIUM, "/dev/sr0: no disc in the drive"},
        {EIO, "cannot open /dev/sr0 for reading: Input/output error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeDeviceOpenError(path, c.error), c.message);
}

}  // namespace
