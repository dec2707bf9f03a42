// The imaging engine against a drive that answers byte for byte as MMC drives do: what a clean
// read, bad sectors, a resumed run and a stop leave in the image and its mapfile, and the
// progress it reports on the way.
#include "host/rescue/ImageRescue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/drive/DriveBlockAccess.h"
#include "host/medium/ImageBlockAccess.h"
#include "host/medium/TrackLayout.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeDrive.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// A map in sectors, block by block: "0:5+ 5:1- 6:94+".
std::string Shape(const RescueMap& map) {
    std::string shape;
    for (const RescueMap::Block& b : map.Blocks())
        shape += (shape.empty() ? "" : " ") + std::to_string(b.position / kSector) + ":" +
                 std::to_string(b.size / kSector) + b.status;
    return shape;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A drive holding a disc of complete tracks (first sector, count), whose sectors in bad fail
// with a medium error. The access owns the fake drive; drive stays valid while it lives.
struct Disc {
    Disc(const std::vector<std::pair<uint32_t, uint32_t>>& tracks,
         const std::set<uint32_t>& bad = {}) {
        auto fake = std::make_unique<FakeDrive>();
        uint32_t end = 0;
        for (const auto& [first, count] : tracks) {
            fake->tracks.push_back({first, count, 0, {}, {}});
            end = std::max(end, first + count);
        }
        fake->capacityLastLba = end - 1;
        fake->lastReadableSector = end - 1;
        fake->mediumErrors = bad;
        drive = fake.get();
        DriveOptions options;
        options.clockMilliseconds = [clock = drive] { return clock->Clock(); };
        options.sleepMilliseconds = [](unsigned) {};
        access =
            std::make_unique<DriveBlockAccess>("fake:drive", std::move(fake), UniqueFd(), options);
        drive->ClearLog();
    }

    // The sectors that READ commands asked for since the layout was read.
    std::set<uint32_t> SectorsRead() const {
        std::set<uint32_t> sectors;
        for (const FakeDrive::Command& c : drive->Log())
            if (c.opcode == mmc::kOpRead10 || c.opcode == mmc::kOpRead12)
                for (uint32_t s = c.lba; s < c.lba + c.blocks; ++s)
                    sectors.insert(s);
        return sectors;
    }

    FakeDrive* drive = nullptr;
    std::unique_ptr<DriveBlockAccess> access;
};

std::set<uint32_t> Range(uint32_t first, uint32_t end) {
    std::set<uint32_t> sectors;
    for (uint32_t s = first; s < end; ++s)
        sectors.insert(s);
    return sectors;
}

class ImageRescueTest : public ::testing::Test {
protected:
    void SetUp() override { NextCase(); }

    // A folder of its own for each case of a table.
    void NextCase() {
        m_case = "case" + std::to_string(++m_cases);
        ASSERT_EQ(::mkdir(folder.File(m_case).c_str(), 0755), 0);
    }
    // A file of the case's folder.
    std::string File(const std::string& name) const { return folder.File(m_case + "/" + name); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        folder.Write(m_case + "/" + name, bytes);
    }

    RescueSettings Settings() const {
        RescueSettings settings;
        settings.image = File("copy.img");
        settings.mapfile = File("copy.map");
        settings.commandLine = "tempvmgi image fake:drive copy.img --mapfile copy.map";
        settings.layoutComment = "the tracks of the fake drive";
        return settings;
    }

    // Runs the copy, stopping it once stopAfter progress reports have come (never when
    // negative), and checks the reports: the total is what was not rescued when the run began,
    // done bytes and the sector only grow, and a run that was not stopped ends at the total.
    RescueResult Run(ImageRescue& rescue, int stopAfter = -1) {
        const uint64_t total = rescue.NotRescuedBytes();
        reports.clear();
        RescueCallbacks callbacks;
        callbacks.progress = [this](const RescueProgress& p) { reports.push_back(p); };
        callbacks.stop = [this, stopAfter] {
            return stopAfter >= 0 && reports.size() >= static_cast<size_t>(stopAfter);
        };
        const RescueResult result = rescue.Run(callbacks);
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].totalBytes, total) << "report " << i;
            if (i > 0) {
                EXPECT_GT(reports[i].doneBytes, reports[i - 1].doneBytes) << "report " << i;
                EXPECT_GT(reports[i].sector, reports[i - 1].sector) << "report " << i;
                EXPECT_GE(reports[i].badSectors, reports[i - 1].badSectors) << "report " << i;
            }
        }
        if (!result.stopped && !reports.empty()) {
            EXPECT_EQ(reports.back().doneBytes, total);
        }
        if (reports.empty()) {
            EXPECT_TRUE(result.stopped || total == 0);
        }
        return result;
    }

    // The mapfile as saved, and every sector of the image: the drive's bytes where the mapfile
    // says rescued, zeros elsewhere (the image was made or left sparse). Returns the map's shape.
    std::string SavedAndConsistent(const FakeDrive& drive) const {
        const RescueMap map = RescueMap::Read(Settings().mapfile);
        const std::vector<uint8_t> image = FileBytes(Settings().image);
        EXPECT_EQ(image.size(), map.Size());
        const std::vector<uint8_t> zeros(kSector, 0);
        for (uint64_t s = 0; s < image.size() / kSector; ++s) {
            const std::vector<uint8_t> sector(image.begin() + s * kSector,
                                              image.begin() + (s + 1) * kSector);
            const bool rescued = map.StatusAt(s * kSector) == RescueMap::kFinished;
            if (sector != (rescued ? drive.SectorBytes(static_cast<uint32_t>(s)) : zeros)) {
                ADD_FAILURE() << "sector " << s << " of the image, which the mapfile marks "
                              << map.StatusAt(s * kSector);
                break;
            }
        }
        return Shape(map);
    }

    TempFolder folder;
    std::vector<RescueProgress> reports;

private:
    std::string m_case;
    int m_cases = 0;
};

TEST_F(ImageRescueTest, ACleanReadIsTheMediumWithItsTrackLayout) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> tracks;
        std::string map;
    } cases[] = {
        {"one track", {{0, 100}}, "0:100+"},
        {"a track of fewer sectors than a request", {{0, 5}}, "0:5+"},
        // What lies between tracks is no recorded sector: never read, a hole in the image.
        {"two tracks with a gap", {{0, 40}, {60, 30}}, "0:40+ 40:20? 60:30+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc(c.tracks);
        ImageRescue rescue(*disc.access, Settings());
        ASSERT_EQ(rescue.Tracks().size(), c.tracks.size());
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.unreadableSectors, 0u);
        EXPECT_EQ(rescue.NotRescuedBytes(), 0u);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.map);
        EXPECT_EQ(Shape(rescue.Map()), c.map);
        const auto layout = ReadTrackLayout(TrackLayoutPath(Settings().image));
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_EQ((*layout)[i].firstSector, c.tracks[i].first);
            EXPECT_EQ((*layout)[i].sectorCount, c.tracks[i].second);
        }
    }
}

TEST_F(ImageRescueTest, BadSectorsAreMarkedBadAndEverythingElseRescued) {
    struct Case {
        const char* name;
        std::set<uint32_t> bad;
        std::string map;
    } cases[] = {
        {"one in the middle", {5}, "0:5+ 5:1- 6:94+"},
        {"the first", {0}, "0:1- 1:99+"},
        {"the last", {99}, "0:99+ 99:1-"},
        {"a run and a single one", {10, 11, 12, 70}, "0:10+ 10:3- 13:57+ 70:1- 71:29+"},
        {"at a request's boundary", {63, 64}, "0:63+ 63:2- 65:35+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, 100}}, c.bad);
        ImageRescue rescue(*disc.access, Settings());
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.unreadableSectors, c.bad.size());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().badSectors, c.bad.size());
        EXPECT_EQ(reports.back().sector, 100u);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.map);
    }
}

TEST_F(ImageRescueTest, AResumedRunReadsOnlyWhatTheMapfileDoesNotShowRescued) {
    struct Span {
        uint32_t first, count;
        char status;
    };
    struct Case {
        const char* name;
        std::vector<Span> earlier;  // the earlier run's mapfile; the rest not tried
        std::set<uint32_t> read;
    } cases[] = {
        {"stopped a third of the way", {{0, 30, '+'}}, Range(30, 100)},
        {"untried, then rescued, then bad",
         {{10, 80, '+'}, {90, 10, '-'}},
         [] {
             std::set<uint32_t> s = Range(0, 10);
             for (uint32_t x : Range(90, 100))
                 s.insert(x);
             return s;
         }()},
        {"ddrescue's other statuses are not rescued either",
         {{0, 50, '+'}, {50, 10, '*'}, {60, 10, '/'}, {70, 30, '+'}},
         Range(50, 70)},
        {"all rescued", {{0, 100, '+'}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, 100}});
        // What the earlier run left: its mapfile, and the drive's bytes where it says rescued.
        RescueMap earlier(100 * kSector);
        std::vector<uint8_t> image(100 * kSector, 0);
        for (const Span& span : c.earlier) {
            earlier.Set(span.first * kSector, span.count * kSector, span.status);
            for (uint32_t s = span.first; span.status == '+' && s < span.first + span.count; ++s) {
                const std::vector<uint8_t> bytes = disc.drive->SectorBytes(s);
                std::copy(bytes.begin(), bytes.end(), image.begin() + s * kSector);
            }
        }
        earlier.Write(Settings().mapfile, "earlier");
        Write("copy.img", image);
        ImageRescue rescue(*disc.access, Settings());
        EXPECT_EQ(rescue.NotRescuedBytes(), c.read.size() * kSector);
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.unreadableSectors, 0u);
        EXPECT_EQ(disc.SectorsRead(), c.read);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), "0:100+");
    }
}

TEST_F(ImageRescueTest, AResumedRunRetriesTheBadSectorsOfTheLastOne) {
    {
        Disc damaged({{0, 100}}, {5, 40});
        ImageRescue rescue(*damaged.access, Settings());
        EXPECT_EQ(Run(rescue).unreadableSectors, 2u);
    }
    Disc healed({{0, 100}});
    ImageRescue rescue(*healed.access, Settings());
    EXPECT_EQ(rescue.NotRescuedBytes(), 2 * kSector);
    EXPECT_EQ(Run(rescue).unreadableSectors, 0u);
    EXPECT_EQ(healed.SectorsRead(), (std::set<uint32_t>{5, 40}));
    EXPECT_EQ(SavedAndConsistent(*healed.drive), "0:100+");
}

TEST_F(ImageRescueTest, AStopLeavesImageAndMapfileConsistentAndTheNextRunGoesOn) {
    struct Case {
        const char* name;
        std::set<uint32_t> bad;
        int stopAfter;  // progress reports
        std::string stopped;
        std::set<uint32_t> readAfter;
        std::string finished;
    } cases[] = {
        {"before the first read", {}, 0, "0:300?", Range(0, 300), "0:300+"},
        {"after three requests", {}, 3, "0:192+ 192:108?", Range(192, 300), "0:300+"},
        // The bad sector is retried by the next run, and still bad.
        {"after a bad sector",
         {10},
         2,
         "0:10+ 10:1- 11:289?",
         [] {
             std::set<uint32_t> s = Range(11, 300);
             s.insert(10);
             return s;
         }(),
         "0:10+ 10:1- 11:289+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        {
            Disc disc({{0, 300}}, c.bad);
            ImageRescue rescue(*disc.access, Settings());
            const RescueResult result = Run(rescue, c.stopAfter);
            EXPECT_TRUE(result.stopped);
            EXPECT_EQ(reports.size(), static_cast<size_t>(c.stopAfter));
            EXPECT_EQ(SavedAndConsistent(*disc.drive), c.stopped);
            EXPECT_EQ(Shape(rescue.Map()), c.stopped);
        }
        Disc disc({{0, 300}}, c.bad);
        ImageRescue rescue(*disc.access, Settings());
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.unreadableSectors, c.bad.size());
        EXPECT_EQ(disc.SectorsRead(), c.readAfter);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.finished);
    }
}

// A strategy that reads nothing and names nothing bad: the copy must still move on.
class IdleStrategy final : public RescueStrategy {
public:
    RescueStep Attempt(HostBlockAccess&, uint64_t, uint64_t, uint8_t*) override {
        ++attempts;
        return {};
    }
    int attempts = 0;
};

TEST_F(ImageRescueTest, AStrategyThatAnswersNothingStillMovesTheCopyOn) {
    Disc disc({{0, 10}});
    auto strategy = std::make_unique<IdleStrategy>();
    IdleStrategy* idle = strategy.get();
    ImageRescue rescue(*disc.access, Settings(), std::move(strategy));
    EXPECT_EQ(Run(rescue).unreadableSectors, 10u);
    EXPECT_EQ(idle->attempts, 10);
    EXPECT_EQ(SavedAndConsistent(*disc.drive), "0:10-");
}

TEST_F(ImageRescueTest, WhatCannotBeCopiedOrResumedIsRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> earlierImage(4 * kSector, 0x5A);
    struct Case {
        const char* name;
        std::vector<MediumTrack> tracks;  // of a 10-sector image; empty: its own
        bool mapfile;                     // an earlier run's, of 10 sectors
        bool image;                       // earlierImage at the image's path
        bool overwrite;
        std::string message;  // empty: made
        RescueError::Kind kind;
    } cases[] = {
        {"a track of other sectors",
         {{0, 10, 2352}},
         false,
         false,
         false,
         "track 0:10 has sectors of 2352 bytes; image copies 2048-byte sectors only",
         RescueError::Kind::Tracks},
        {"no sector",
         {{0, 0}},
         false,
         false,
         false,
         "holds no recorded sector",
         RescueError::Kind::Other},
        {"a mapfile of another disc",
         {{0, 8}},
         true,
         true,
         false,
         "copy.map covers 20480 bytes, but ",
         RescueError::Kind::Other},
        {"a mapfile without its image",
         {},
         true,
         false,
         false,
         "copy.map exists, but the image ",
         RescueError::Kind::Other},
        {"an image without a mapfile",
         {},
         false,
         true,
         false,
         "copy.img exists already; use --force to overwrite it",
         RescueError::Kind::Other},
        {"an image without a mapfile, overwritten",
         {},
         false,
         true,
         true,
         "",
         RescueError::Kind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Write("medium.img", PatternImage(10 * kSector));
        ImageBlockAccess medium(File("medium.img"));
        if (!c.tracks.empty())
            medium.SetTracks(c.tracks);
        if (c.mapfile)
            RescueMap(10 * kSector).Write(Settings().mapfile, "earlier");
        if (c.image)
            Write("copy.img", earlierImage);
        RescueSettings settings = Settings();
        settings.overwrite = c.overwrite;
        try {
            ImageRescue rescue(medium, settings);
            EXPECT_EQ(c.message, "") << "made";
            EXPECT_EQ(FileBytes(settings.image).size(), 10 * kSector);
        } catch (const RescueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_FALSE(c.message.empty()) << e.what();
            EXPECT_EQ(e.Cause(), c.kind);
            EXPECT_FALSE(ReadTrackLayout(TrackLayoutPath(settings.image)));
            if (c.image) {
                EXPECT_EQ(FileBytes(settings.image), earlierImage);
            }
        }
    }
}

}  // namespace
