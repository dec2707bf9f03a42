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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/drive/DriveBlockAccess.h"
#include "host/medium/ImageBlockAccess.h"
#include "host/medium/TrackLayout.h"
#include "host/rescue/DiscIdentity.h"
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
         const std::set<uint32_t>& bad = {},
         std::function<void(uint32_t sector, uint8_t* bytes)> content = {}) {
        auto fake = std::make_unique<FakeDrive>();
        fake->content = std::move(content);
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

    // The sectors read so far, forgotten from now on: those a resumed engine reads when it is
    // made are its check of the disc against the fingerprint, before the copy. Checks that they
    // are a fingerprint's few, and none of the sectors the copy is to read.
    void TakeFingerprintReads(const std::set<uint32_t>& toCopy) {
        const std::set<uint32_t> checked = SectorsRead();
        EXPECT_LE(checked.size(), kFingerprintSectors);
        for (uint32_t s : checked)
            EXPECT_EQ(toCopy.count(s), 0u) << "sector " << s << " was not rescued";
        drive->ClearLog();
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
        // The stages in their order, each pass after the one before.
        const auto stage = [](const RescueProgress& p) {
            const std::string order = "?*/-";
            return std::make_pair(order.find(static_cast<char>(p.phase)), p.pass);
        };
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].totalBytes, total) << "report " << i;
            if (i > 0) {
                EXPECT_GT(reports[i].doneBytes, reports[i - 1].doneBytes) << "report " << i;
                EXPECT_GE(reports[i].badSectors, reports[i - 1].badSectors) << "report " << i;
                EXPECT_GE(stage(reports[i]), stage(reports[i - 1])) << "report " << i;
                // The first copy goes from the start to the end; the later stages come back.
                if (stage(reports[i]) == stage(reports[i - 1]) &&
                    reports[i].phase == RescuePhase::Copying && reports[i].pass == 1) {
                    EXPECT_GT(reports[i].sector, reports[i - 1].sector) << "report " << i;
                }
            }
        }
        const bool ended = result.stopped || result.mediumLost;
        if (!ended && !reports.empty()) {
            EXPECT_EQ(reports.back().doneBytes, total);
        }
        if (reports.empty()) {
            EXPECT_TRUE(ended || total == 0);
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
        // The copy came to the end (trimming and the retries come back from there).
        uint64_t furthest = 0;
        for (const RescueProgress& p : reports)
            furthest = std::max(furthest, p.sector);
        EXPECT_EQ(furthest, 100u);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.map);
    }
}

TEST_F(ImageRescueTest, BadSectorsAreCountedByTheCauseOfTheirLastFailedRead) {
    const std::string medium = "sense 03/11/00 (unrecovered read error)";
    const std::string hardware = "sense 04/44/00 (hardware error)";
    struct Case {
        const char* name;
        std::set<uint32_t> bad;                  // fail with 03/11/00
        std::map<uint32_t, mmc::Sense> senseAt;  // fail with their own
        std::vector<std::pair<std::string, uint64_t>> causes;
        std::map<uint64_t, unsigned> retried;  // failed reads of the retries, by sector
    } cases[] = {
        {"none", {}, {}, {}, {}},
        {"one cause", {10, 11, 12}, {}, {{medium, 3}}, {{10, 2}, {11, 2}, {12, 2}}},
        // Counted in the order the run settles them, which is the order of the disc here.
        {"two causes",
         {70},
         {{20, {0x04, 0x44, 0x00}}},
         {{hardware, 1}, {medium, 1}},
         {{20, 2}, {70, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, 100}}, c.bad);
        disc.drive->senseAt = c.senseAt;
        ImageRescue rescue(*disc.access, Settings());
        std::map<uint64_t, unsigned> retried;
        RescueCallbacks callbacks;
        callbacks.failedRead = [&](const RescueFailedRead& f) {
            EXPECT_GT(f.count, 0u);
            EXPECT_EQ(f.failure.kind, SectorFailure::Kind::ReadError);
            if (f.phase == RescuePhase::Retrying) {
                EXPECT_EQ(f.count, 1u);
                ++retried[f.first];
            }
        };
        const RescueResult result = rescue.Run(callbacks);
        std::vector<std::pair<std::string, uint64_t>> causes;
        for (const BadSectorCause& b : result.badCauses)
            causes.emplace_back(b.cause, b.sectors);
        EXPECT_EQ(causes, c.causes);
        EXPECT_EQ(retried, c.retried);
    }

    // A resumed run without retries reads no bad sector of the last one again, and says so.
    NextCase();
    {
        Disc damaged({{0, 100}}, {5});
        ImageRescue rescue(*damaged.access, Settings());
        ASSERT_EQ(Run(rescue).unreadableSectors, 1u);
    }
    Disc same({{0, 100}}, {5});
    RescueSettings settings = Settings();
    settings.retries = 0;
    ImageRescue rescue(*same.access, settings);
    const RescueResult result = Run(rescue);
    ASSERT_EQ(result.badCauses.size(), 1u);
    EXPECT_EQ(result.badCauses[0].cause, kNotReadAgain);
    EXPECT_EQ(result.badCauses[0].sectors, 1u);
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
        disc.TakeFingerprintReads(c.read);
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
    healed.TakeFingerprintReads({5, 40});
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
        // The request with the bad sector is non-trimmed; the copy skipped ahead past it and
        // read two more. The next run copies what was skipped, trims, and retries the bad
        // sector, still bad.
        {"after a bad sector",
         {10},
         2,
         "0:64* 64:64? 128:128+ 256:44?",
         [] {
             std::set<uint32_t> s = Range(0, 128);
             for (uint32_t x : Range(256, 300))
                 s.insert(x);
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
        disc.TakeFingerprintReads(c.readAfter);
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.unreadableSectors, c.bad.size());
        EXPECT_EQ(disc.SectorsRead(), c.readAfter);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.finished);
    }
}

// The map of a disc of sectors sectors whose bad ones are bad, as the shape Shape gives.
std::string TruthShape(uint32_t sectors, const std::set<uint32_t>& bad) {
    std::string shape;
    uint32_t start = 0;
    for (uint32_t s = 1; s <= sectors; ++s)
        if (s == sectors || (bad.count(s) != 0) != (bad.count(start) != 0)) {
            shape += (shape.empty() ? "" : " ") + std::to_string(start) + ":" +
                     std::to_string(s - start) + (bad.count(start) != 0 ? "-" : "+");
            start = s;
        }
    return shape;
}

// Runs of consecutive sectors.
size_t Areas(const std::set<uint32_t>& sectors) {
    size_t areas = 0;
    for (uint32_t s : sectors)
        areas += sectors.count(s - 1) == 0 ? 1 : 0;
    return areas;
}

TEST_F(ImageRescueTest, ABadSectorCostsOneFailedReadAndOnePerRetry) {
    // 200 bad sectors scattered over 20,000, a few of them side by side.
    std::set<uint32_t> scattered;
    for (uint32_t x = 12345; scattered.size() < 200;) {
        x = x * 1103515245u + 12345u;
        const uint32_t sector = (x >> 8) % 20000;
        scattered.insert(sector);
        if (scattered.size() % 40 == 0 && scattered.size() < 200 && sector + 1 < 20000)
            scattered.insert(sector + 1);
    }
    struct Case {
        const char* name;
        uint32_t sectors;
        std::set<uint32_t> bad;
        unsigned retries;
        size_t mostLargeFailures;  // failed READs of more than one sector
    } cases[] = {
        {"200 scattered, no retries", 20000, scattered, 0, Areas(scattered)},
        {"200 scattered, two retries", 20000, scattered, 2, Areas(scattered)},
        // A long bad area is skipped past and come back to: a few failed large READs, not one
        // per chunk and sector.
        {"an area of 300", 5000, Range(1000, 1300), 0, 300 / 64 + 4},
        {"an area of 300, one retry", 5000, Range(1000, 1300), 1, 300 / 64 + 4},
    };
    ASSERT_EQ(scattered.size(), 200u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, c.sectors}}, c.bad);
        RescueSettings settings = Settings();
        settings.retries = c.retries;
        ImageRescue rescue(*disc.access, settings);
        const RescueResult result = Run(rescue);
        EXPECT_EQ(result.unreadableSectors, c.bad.size());
        // Every good sector read, every bad one marked bad: the map is the disc's truth.
        EXPECT_EQ(SavedAndConsistent(*disc.drive), TruthShape(c.sectors, c.bad));

        size_t large = 0;
        std::map<uint32_t, size_t> alone;  // failed READs of a bad sector on its own
        for (const FakeDrive::Command& command : disc.drive->Log()) {
            if (!command.IsRead() || command.status == ScsiReply::Status::Good)
                continue;
            if (command.blocks > 1)
                ++large;
            else
                ++alone[command.lba];
        }
        EXPECT_LE(large, c.mostLargeFailures);
        for (const auto& [sector, count] : alone) {
            EXPECT_EQ(c.bad.count(sector), 1u) << sector;
            EXPECT_LE(count, 1 + c.retries) << sector;
        }
        EXPECT_LE(disc.drive->CountFailedReads(),
                  c.bad.size() * (1 + c.retries) + c.mostLargeFailures);
    }
}

TEST_F(ImageRescueTest, WhatIsNoFaultOfASectorCostsNoSector) {
    struct Case {
        const char* name;
        std::function<void(FakeDrive&)> fault;
        std::string map;
    } cases[] = {
        // An aborted command or a hardware error at a sector: that sector, as a medium error.
        {"aborted command and hardware error",
         [](FakeDrive& d) {
             d.senseAt[50] = {0x0B, 0x00, 0x06};
             d.senseAt[170] = {0x04, 0x44, 0x00};
         },
         "0:50+ 50:1- 51:119+ 170:1- 171:129+"},
        {"a recovered error",
         [](FakeDrive& d) {
             d.senseAt[50] = {0x01, 0x17, 0x01};
         },
         "0:300+"},
        {"a reset and the drive becoming ready",
         [](FakeDrive& d) {
             d.pendingSense = {{0x06, 0x29, 0x00}, {0x02, 0x04, 0x01}, {0x02, 0x04, 0x01}};
         },
         "0:300+"},
        // The kernel refuses large requests now and then: smaller ones, nothing lost.
        {"requests the kernel refuses",
         [](FakeDrive& d) {
             d.refuseAbove = 8;
             d.refuseIntermittently = true;
         },
         "0:300+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, 300}});
        c.fault(*disc.drive);
        ImageRescue rescue(*disc.access, Settings());
        Run(rescue);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), c.map);
    }
}

// Disc one's sectors hold their numbers; disc two's something else.
void SecondDisc(uint32_t sector, uint8_t* bytes) {
    for (size_t i = 0; i < kSector; ++i)
        bytes[i] = static_cast<uint8_t>(sector * 13 + i % 7 + 1);
}

TEST_F(ImageRescueTest, ADiscChangedOrTakenOutEndsTheRunWithWhatCameBefore) {
    struct Case {
        const char* name;
        std::function<void(FakeDrive&)> happen;
        SectorFailure::Medium medium;
    } cases[] = {
        {"changed",
         [](FakeDrive& d) {
             d.pendingSense = {{0x06, 0x28, 0x00}};
             d.content = SecondDisc;
         },
         SectorFailure::Medium::Changed},
        {"taken out", [](FakeDrive& d) { d.noMedium = true; }, SectorFailure::Medium::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Disc disc({{0, 1000}}, {100});
        size_t reads = 0;
        disc.drive->beforeCommand = [&](FakeDrive& d, const FakeDrive::Command& command) {
            if (command.IsRead() && ++reads == 6)
                c.happen(d);
        };
        ImageRescue rescue(*disc.access, Settings());
        const RescueResult result = Run(rescue);
        EXPECT_FALSE(result.stopped);
        ASSERT_TRUE(result.mediumLost);
        EXPECT_EQ(result.mediumLost->medium, c.medium);
        // Nothing was read after the READ that found it.
        EXPECT_EQ(disc.drive->CountReads(), 6u);
        // READs of 32 sectors: three came, the fourth failed at sector 100 and made its sectors
        // non-trimmed, the copy skipped 64 and read one more; the sixth found the disc changed
        // or gone. The image holds the first disc's sectors where the map says rescued, and
        // nothing else is marked.
        FakeDrive firstDisc;
        EXPECT_EQ(SavedAndConsistent(firstDisc), "0:96+ 96:32* 128:64? 192:32+ 224:776?");
        EXPECT_EQ(result.unreadableSectors, 32u + 64u + 776u);

        // The run goes on on the first disc only.
        Disc other({{0, 1000}}, {}, SecondDisc);
        EXPECT_THROW(ImageRescue(*other.access, Settings()), RescueError);
        Disc again({{0, 1000}}, {100});
        ImageRescue resumed(*again.access, Settings());
        EXPECT_FALSE(Run(resumed).mediumLost);
        EXPECT_EQ(SavedAndConsistent(firstDisc), "0:100+ 100:1- 101:899+");
    }
}

TEST_F(ImageRescueTest, AResumedRunRefusesAnotherDisc) {
    using Content = std::function<void(uint32_t, uint8_t*)>;
    const Content first;  // the fake drive's own: each sector's number
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> tracks;  // of the disc the run resumes on
        Content content;
        std::set<uint32_t> bad;
        bool withoutFingerprint;  // the image's fingerprint file is gone (an older image)
        std::string refusal;      // empty: resumed
    } cases[] = {
        {"the same disc", {{0, 300}}, first, {}, false, ""},
        {"another disc",
         {{0, 300}},
         SecondDisc,
         {},
         false,
         "fake:drive holds another disc than the one "},
        {"another disc of other tracks",
         {{0, 100}, {120, 180}},
         SecondDisc,
         {},
         false,
         "fake:drive holds other tracks (0:100, 120:180) than the disc "},
        // The fingerprint's sectors went bad (after the first run rescued them): the tracks
        // agree, and nothing says it is another disc.
        {"the same disc, its first sectors bad now", {{0, 300}}, first, Range(0, 64), false, ""},
        {"another disc, the image without a fingerprint",
         {{0, 300}},
         SecondDisc,
         {},
         true,
         "fake:drive holds another disc than the one "},
        {"the same disc, the image without a fingerprint", {{0, 300}}, first, {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        {
            Disc disc({{0, 300}});
            ImageRescue rescue(*disc.access, Settings());
            EXPECT_TRUE(Run(rescue, 2).stopped);
        }
        const std::string id = DiscIdentityPath(Settings().image);
        const auto prints = ReadFingerprint(id);
        ASSERT_TRUE(prints);
        // Sector 0 holds only zeros, the blank one among the first sectors that hold data.
        ASSERT_EQ(prints->size(), 1 + kFingerprintData);
        EXPECT_TRUE(prints->front().blank);
        for (size_t i = 0; i < prints->size(); ++i) {
            EXPECT_EQ((*prints)[i].sector, i);
            EXPECT_EQ((*prints)[i].blank, i == 0);
        }
        if (c.withoutFingerprint) {
            ASSERT_EQ(std::remove(id.c_str()), 0);
        }
        const std::vector<uint8_t> image = FileBytes(Settings().image);
        const std::vector<uint8_t> map = FileBytes(Settings().mapfile);
        const std::vector<uint8_t> layout = FileBytes(TrackLayoutPath(Settings().image));

        Disc disc(c.tracks, c.bad, c.content);
        try {
            ImageRescue rescue(*disc.access, Settings());
            EXPECT_EQ(c.refusal, "") << "resumed";
            Run(rescue);
            // What the first run rescued stays; the rest comes from the disc.
            FakeDrive original;
            EXPECT_EQ(SavedAndConsistent(original), "0:300+");
            // The fingerprint is kept, or made again from the image.
            const auto kept = ReadFingerprint(id);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->size(), 1 + kFingerprintData);
        } catch (const RescueError& e) {
            EXPECT_NE(c.refusal, "") << e.what();
            EXPECT_EQ(std::string(e.what()).find(c.refusal), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("put that disc in, or copy this one to another "
                                                 "image"),
                      std::string::npos)
                << e.what();
            // Nothing of the other disc was read into the image, nor anything changed.
            EXPECT_EQ(FileBytes(Settings().image), image);
            EXPECT_EQ(FileBytes(Settings().mapfile), map);
            EXPECT_EQ(FileBytes(TrackLayoutPath(Settings().image)), layout);
        }
    }
}

// A run that stopped before it came past a blank start has only blank sectors to know its disc
// by: a disc with data there is another.
TEST_F(ImageRescueTest, ADiscIsToldFromAnotherByItsBlankStartToo) {
    const auto blankStart = [](uint32_t sector, uint8_t* bytes) {
        for (size_t i = 0; i < kSector; ++i)
            bytes[i] = sector < 200 ? 0 : static_cast<uint8_t>(sector + i);
    };
    {
        Disc disc({{0, 300}}, {}, blankStart);
        ImageRescue rescue(*disc.access, Settings());
        EXPECT_TRUE(Run(rescue, 2).stopped);
    }
    const auto prints = ReadFingerprint(DiscIdentityPath(Settings().image));
    ASSERT_TRUE(prints);
    EXPECT_EQ(prints->size(), kFingerprintBlank);
    const auto inverted = [](uint32_t, uint8_t* bytes) { std::fill(bytes, bytes + kSector, 0xFF); };
    Disc other({{0, 300}}, {}, inverted);
    EXPECT_THROW(ImageRescue(*other.access, Settings()), RescueError);
    Disc same({{0, 300}}, {}, blankStart);
    ImageRescue rescue(*same.access, Settings());
    EXPECT_FALSE(Run(rescue).stopped);
    // Past the blank start the fingerprint took sectors that hold data too.
    const auto grown = ReadFingerprint(DiscIdentityPath(Settings().image));
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->size(), kFingerprintSectors);
    EXPECT_EQ(grown->back().sector, 200u + kFingerprintData - 1);
}

// A strategy that reads nothing: the run still ends, at its total, and what nobody tried stays
// not tried.
class IdleStrategy final : public RescueStrategy {
public:
    void Rescue(RescueRun&) override { ++attempts; }
    int attempts = 0;
};

// A medium that answers every read with nothing and no failure.
class SilentMedium final : public HostBlockAccess {
public:
    SilentMedium() : HostBlockAccess("silent") { SetTracks({{0, 10}}); }
    uint64_t SizeBytes() const override { return 10 * kSector; }
    int reads = 0;

private:
    uint32_t ReadAdmitted(uint8_t*, const Track&, uint64_t, uint64_t, uint64_t*) override {
        ++reads;
        return 0;
    }
};

TEST_F(ImageRescueTest, AStrategyThatAnswersNothingStillMovesTheCopyOn) {
    {
        Disc disc({{0, 10}});
        auto strategy = std::make_unique<IdleStrategy>();
        IdleStrategy* idle = strategy.get();
        ImageRescue rescue(*disc.access, Settings(), std::move(strategy));
        EXPECT_EQ(Run(rescue).unreadableSectors, 10u);
        EXPECT_EQ(idle->attempts, 1);
        EXPECT_EQ(SavedAndConsistent(*disc.drive), "0:10?");
    }
    // Nor does a medium that answers nothing hold the copy: each read that brings nothing counts
    // as failed.
    NextCase();
    SilentMedium silent;
    RescueSettings settings = Settings();
    settings.retries = 0;
    ImageRescue rescue(silent, settings);
    EXPECT_EQ(Run(rescue).unreadableSectors, 10u);
    EXPECT_EQ(silent.reads, 1 + 10);  // the copy's one read, then each sector once
    const RescueMap map = RescueMap::Read(settings.mapfile);
    EXPECT_EQ(Shape(map), "0:10-");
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

TEST(DiscIdentity, TheFingerprintIsWrittenAndReadBackAndAnythingElseRefusedWithItsLine) {
    TempFolder folder;
    const std::vector<SectorPrint> prints = {{1, 0x0123456789ABCDEFull}, {2000, 7}};
    WriteFingerprint(folder.File("a.id"), prints);
    const auto back = ReadFingerprint(folder.File("a.id"));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].sector, 1u);
    EXPECT_EQ((*back)[0].hash, 0x0123456789ABCDEFull);
    EXPECT_EQ((*back)[1].sector, 2000u);
    EXPECT_EQ((*back)[1].hash, 7u);
    EXPECT_FALSE(ReadFingerprint(folder.File("none.id")));

    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"sector 1 abc\nsector x 12\n", ":2: expected 'sector NUMBER HASH'"},
        {"sector 1\n", ":1: expected"},
        {"sector -1 12\n", ":1: expected"},
        {"sector 1 12 13\n", ":1: expected"},
        {"track 0 100 2048\n", ":1: expected"},
        {"sector 1 12xyz\n", ":1: expected"},
        {[] {
             std::string many;
             for (int i = 0; i < 33; ++i)
                 many += "sector " + std::to_string(i) + " 1\n";
             return many;
         }(),
         ":33: more than 32 sectors"},
        {std::string(300, 's') + "\n", ":1: a line longer than 255 characters"},
    };
    for (const auto& c : cases) {
        std::ofstream(folder.File("bad.id")) << c.text;
        try {
            ReadFingerprint(folder.File("bad.id"));
            ADD_FAILURE() << c.text << ": read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
}

}  // namespace
