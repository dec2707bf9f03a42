// The tool on drives that answer as MMC drives do (fake_drive_tool: the tool with a stand-in
// drive at the command level): the open discs recorders leave, found and extracted byte for
// byte, sectors past READ CAPACITY included; image with a mapfile, its resume, and what GNU
// ddrescue makes of that mapfile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// The recorder's two title sets at 2000 and after, on a track that ends 16 sectors after the
// record: the track-end search finds it at the end of what the drive says is recorded.
recorder::Disc TrackEndDisc() {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::TrackEnd;
    return disc;
}

class ToolDrive : public ::testing::Test {
protected:
    void SetUp() override {
        image = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(disc, image));
        sectors = static_cast<uint32_t>(recorder::TrackSectors(disc));
        bytes = ReadFileBytes(image);
    }

    // A drive description over the disc's sectors (those of discImage, the disc's own when
    // empty), with the settings given.
    std::string Drive(const std::string& name, const std::string& settings,
                      const std::string& discImage = "") {
        const std::string path = folder.File(name + ".drive");
        std::ofstream out(path);
        out << "image " << (discImage.empty() ? image : discImage) << "\n" << settings;
        return "fakedrive:" + path;
    }

    // An open DVD+R: track 1 reserved and never written, track 2 invisible, written up to the
    // record's track end; READ CAPACITY says 0.
    std::string OpenDvdPlusR(const std::string& name, const std::string& extra = "",
                             const std::string& discImage = "") {
        const uint32_t size = 2293504 - 2000;
        return Drive(name,
                     "profile 0x1B\ndisc-status 1\ncapacity 0\n"
                     "track 0 2000 2000 0 - blank reserved\n"
                     "track 2000 " +
                         std::to_string(size) + " " + std::to_string(size - (sectors - 2000)) +
                         " " + std::to_string(sectors) + " " + std::to_string(sectors - 1) +
                         "\nlast-readable " + std::to_string(sectors - 1) + "\n" + extra,
                     discImage);
    }

    ToolResult Run(std::vector<std::string> args) { return RunTool(args); }

    // The files extract writes, by path.
    std::map<std::string, std::string> Extracted(const std::string& folderPath) {
        std::map<std::string, std::string> files;
        for (const std::string sub : {"AUDIO_TS", "VIDEO_TS"})
            for (const std::string& name : FolderNames(folderPath + "/" + sub))
                files[sub + "/" + name] = ReadFileBytes(folderPath + "/" + sub + "/" + name);
        return files;
    }

    recorder::Disc disc = TrackEndDisc();
    TempFolder folder;
    std::string image;
    std::string bytes;
    uint32_t sectors = 0;
};

TEST_F(ToolDrive, OpenDiscsAreFoundAndExtractedByteForByte) {
    const uint32_t last = sectors - 1;
    const struct {
        const char* name;
        std::string settings;
        std::vector<std::pair<int64_t, int64_t>> offered;
        const char* profile;
    } cases[] = {
        {"open DVD+R", "", {{2000, sectors - 2000}}, "DVD+R"},
        // An unfinalised DVD-R: complete tracks, then an incomplete one without a valid last
        // recorded address, which ends at start + size - free blocks.
        {"DVD-R of three tracks",
         "profile 0x11\ndisc-status 1\ncapacity 0\ntrack 0 1000 0 - -\ntrack 1000 500 0 - -\n"
         "track 1500 900000 " +
             std::to_string(900000 - (sectors - 1500)) + " " + std::to_string(sectors) + " -\n" +
             "last-readable " + std::to_string(last) + "\n",
         {{0, 1000}, {1000, 500}, {1500, sectors - 1500}},
         "DVD-R sequential"},
        // A drive that waits to become ready and reports a disc change first.
        {"DVD-RAM, becoming ready",
         "profile 0x12\nbecoming-ready 3\nunit-attention 1\n"
         "capacity " +
             std::to_string(last) + "\ntrack 0 " + std::to_string(sectors) + " 0 - -\n",
         {{0, sectors}},
         "DVD-RAM"},
        // A drive that refuses READ TRACK INFORMATION (qemu's does): the table of contents.
        {"no track information",
         "profile 0x10\nrefuse-track-information\ncapacity " + std::to_string(last) + "\ntrack 0 " +
             std::to_string(sectors) + " 0 - -\n",
         {{0, sectors}},
         "DVD-ROM"},
    };
    const ToolResult reference = Run({"extract", image, folder.File("reference")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = Extracted(folder.File("reference"));
    ASSERT_EQ(expected.size(), 9u);

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drive = c.settings.empty()
                                      ? OpenDvdPlusR("drive" + std::to_string(n))
                                      : Drive("drive" + std::to_string(n), c.settings);
        ++n;
        const ToolResult info = Run({"info", drive, "--json"});
        ASSERT_EQ(info.status, 0) << info.err;
        const auto json = nlohmann::json::parse(info.out);
        EXPECT_EQ(json["drive"]["profile"], c.profile);
        EXPECT_EQ(json["drive"]["product"], "DVD RECORDER");
        ASSERT_EQ(json["drive"]["offered"].size(), c.offered.size());
        for (size_t i = 0; i < c.offered.size(); ++i) {
            EXPECT_EQ(json["drive"]["offered"][i]["first"], c.offered[i].first);
            EXPECT_EQ(json["drive"]["offered"][i]["count"], c.offered[i].second);
        }
        EXPECT_EQ(json["location"]["start_sector"], sectors - 16);

        const std::string out = folder.File("out" + std::to_string(n));
        const ToolResult extract = Run({"extract", drive, out});
        ASSERT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(Extracted(out), expected);
    }
}

TEST_F(ToolDrive, InfoShowsTheDrivesTrackTable) {
    const ToolResult info = Run({"info", OpenDvdPlusR("plain")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("drive     FAKE DVD RECORDER 1.00"), std::string::npos) << info.out;
    EXPECT_NE(
        info.out.find("disc      DVD+R, incomplete, 1 session, READ CAPACITY's last sector 0"),
        std::string::npos)
        << info.out;
    EXPECT_NE(
        info.out.find("      1        1  reserved, blank            0        2000        2000"),
        std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("offered   2000:" + std::to_string(sectors - 2000)), std::string::npos)
        << info.out;
}

TEST_F(ToolDrive, ImageResumesAndDdrescueReadsItsMapfile) {
    // Two unreadable sectors inside VTS_01_1.VOB (2005 to 2044).
    const std::string damaged = OpenDvdPlusR("damaged", "medium-error 2010 2\n");
    const std::string copy = folder.File("copy.img");
    const std::string map = folder.File("copy.map");

    const ToolResult first = Run({"image", damaged, copy});
    EXPECT_EQ(first.status, 4) << first.err;
    EXPECT_NE(first.err.find("2 sectors could not be read"), std::string::npos) << first.err;
    const std::string firstMap = ReadFileBytes(map);
    EXPECT_NE(firstMap.find("0x003ED000  0x00001000  -"), std::string::npos) << firstMap;

    // GNU ddrescue's own reading of the mapfile agrees.
    const ToolResult log = RunProgram({"ddrescuelog", "-t", map});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find("bad-sector:     4096 B"), std::string::npos) << log.out;

    // Without a mapfile to resume from, an existing image is not overwritten.
    const ToolResult again = Run({"image", damaged, copy, "--mapfile", folder.File("other.map")});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

    // The disc reads cleanly now (a better drive, a cleaned disc): only the two sectors are read
    // again, and the image is that of a clean read.
    const std::string healed = OpenDvdPlusR("healed");
    const ToolResult second = Run({"image", healed, copy});
    EXPECT_EQ(second.status, 0) << second.err;
    const std::string result = ReadFileBytes(copy);
    ASSERT_EQ(result.size(), bytes.size());
    EXPECT_EQ(result.substr(2000 * kSector), bytes.substr(2000 * kSector));
    EXPECT_EQ(result.substr(0, 2000 * kSector), std::string(2000 * kSector, '\0'));
    const ToolResult clean = RunProgram({"ddrescuelog", "-t", map});
    EXPECT_NE(clean.out.find("bad-sector:        0 B"), std::string::npos) << clean.out;
    // The track layout is kept beside the image: the image reads as the drive did.
    EXPECT_EQ(ReadFileBytes(copy + ".tracks")
                  .find("track 2000 " + std::to_string(sectors - 2000) + " 2048"),
              ReadFileBytes(copy + ".tracks").find("track 2000"));
    const ToolResult info = Run({"info", copy, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["location"]["start_sector"], sectors - 16);
}

TEST_F(ToolDrive, AnInterruptedImageLeavesAConsistentMapfileAndGoesOnWhereItStopped) {
    // A slow drive with the whole disc as one track: 34 requests of 64 sectors, 100 ms each.
    const std::string slow =
        Drive("slow", "profile 0x12\ncapacity " + std::to_string(sectors - 1) + "\ntrack 0 " +
                          std::to_string(sectors) + " 0 - -\nsleep-per-read 100\n");
    const std::string copy = folder.File("copy.img");
    const std::string map = folder.File("copy.map");
    ToolProcess process = SpawnTool({"image", slow, copy});
    ASSERT_GT(process.pid, 0);
    for (int i = 0; i < 400 && ReadFileBytes(map).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(process.pid, SIGINT);
    const ToolResult stopped = FinishTool(process);
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_NE(stopped.err.find("run the same command again to go on"), std::string::npos)
        << stopped.err;

    // What the mapfile shows as rescued is in the image; ddrescue reads it.
    const ToolResult log = RunProgram({"ddrescuelog", "-t", map});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find("non-tried:"), std::string::npos) << log.out;
    EXPECT_EQ(log.out.find("non-tried:        0 B"), std::string::npos) << log.out;

    const ToolResult resumed =
        Run({"image",
             Drive("fast", "profile 0x12\ncapacity " + std::to_string(sectors - 1) + "\ntrack 0 " +
                               std::to_string(sectors) + " 0 - -\n"),
             copy});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(ReadFileBytes(copy), bytes);
}

TEST_F(ToolDrive, AMediumErrorInAFileIsNamedAndSkippedWithSkipErrors) {
    const std::string damaged = OpenDvdPlusR("damaged", "medium-error 2010\n");
    const ToolResult strict = Run({"extract", damaged, folder.File("strict")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("VTS_01_1.VOB at sector 2010"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("03/11/00 (unrecovered read error)"), std::string::npos)
        << strict.err;

    const ToolResult lenient = Run({"extract", damaged, folder.File("lenient"), "--skip-errors"});
    EXPECT_EQ(lenient.status, 4) << lenient.err;
    const std::string vob = ReadFileBytes(folder.File("lenient/VIDEO_TS/VTS_01_1.VOB"));
    ASSERT_EQ(vob.size(), 40 * kSector);
    EXPECT_EQ(vob.substr(5 * kSector, kSector), std::string(kSector, '\0'));
    EXPECT_EQ(vob.substr(6 * kSector), bytes.substr(2011 * kSector, 34 * kSector));
    // The report and the list say what the drive answered, so that a bad disc and a refused
    // request look different.
    const std::string line =
        "VIDEO_TS/VTS_01_1.VOB  bytes 10240-12287  sector 2010: sense 03/11/00 (unrecovered read "
        "error)\n";
    EXPECT_NE(ReadFileBytes(folder.File("lenient/recovery-report.txt")).find(line),
              std::string::npos);
    EXPECT_NE(lenient.err.find(line), std::string::npos) << lenient.err;
}

TEST_F(ToolDrive, ABadAreaCostsOneReadPerSectorNotOnePerChunk) {
    disc.titleSets[0] = recorder::TitleSet::BackToBack(2000, 3, 2, 400);
    disc.titleSets[1] = recorder::TitleSet::BackToBack(2500, 2, 0, 25);
    ASSERT_TRUE(recorder::WriteImage(disc, image));
    sectors = static_cast<uint32_t>(recorder::TrackSectors(disc));
    const std::string log = folder.File("reads.log");
    const std::string damaged =
        OpenDvdPlusR("damaged", "medium-error 2100 100\nlog-reads " + log + "\n");
    const ToolResult r =
        Run({"extract", damaged, folder.File("out"), "--skip-errors", "--retries", "0"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(ReadFileBytes(folder.File("out/recovery-report.txt"))
                  .find("VIDEO_TS/VTS_01_1.VOB  bytes 194560-399359  sectors 2100-2199"),
              std::string::npos);
    std::istringstream lines(ReadFileBytes(log));
    size_t failed = 0, failedLarge = 0;
    uint32_t lba = 0, blocks = 0;
    std::string outcome;
    while (lines >> lba >> blocks >> outcome) {
        if (outcome != "failed")
            continue;
        ++failed;
        failedLarge += blocks > 1 ? 1 : 0;
    }
    // Each bad sector is tried once on its own; larger reads fail only on the way into the area.
    EXPECT_LE(failedLarge, 4u);
    EXPECT_LE(failed, 100u + 4u);
    EXPECT_GE(failed, 100u);
}

// The blocks of a ddrescue mapfile: position, size and status of each.
struct MapBlock {
    uint64_t position, size;
    char status;
};
std::vector<MapBlock> MapBlocks(const std::string& text) {
    std::vector<MapBlock> blocks;
    std::istringstream lines(text);
    bool statusLine = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (statusLine) {
            statusLine = false;
            continue;
        }
        std::istringstream words(line);
        std::string position, size;
        char status = 0;
        words >> position >> size >> status;
        blocks.push_back(
            {std::stoull(position, nullptr, 0), std::stoull(size, nullptr, 0), status});
    }
    return blocks;
}

// The READs a log-reads file lists, by outcome.
std::map<std::string, size_t> ReadsByOutcome(const std::string& log) {
    std::map<std::string, size_t> outcomes;
    std::istringstream lines(log);
    uint32_t lba = 0, blocks = 0;
    std::string outcome;
    while (lines >> lba >> blocks >> outcome)
        ++outcomes[outcome];
    return outcomes;
}

TEST_F(ToolDrive, AnImageEndsWhenTheDiscIsChangedAndGoesOnOnlyOnThatDisc) {
    // Another recording as large: every byte differs.
    std::string otherBytes = bytes;
    for (char& c : otherBytes)
        c = static_cast<char>(c ^ 0x5A);
    const std::string other = folder.File("other.img");
    std::ofstream(other, std::ios::binary) << otherBytes;
    const std::string copy = folder.File("copy.img");
    const std::string map = folder.File("copy.map");

    const ToolResult changed =
        Run({"image", OpenDvdPlusR("changing", "change-after-reads 3 " + other + "\n"), copy});
    EXPECT_EQ(changed.status, 1) << changed.err;
    EXPECT_NE(changed.err.find("was changed during the copy"), std::string::npos) << changed.err;
    EXPECT_NE(changed.err.find("06/28/00 (medium may have changed)"), std::string::npos)
        << changed.err;
    EXPECT_NE(changed.err.find("run the same command again to go on"), std::string::npos)
        << changed.err;
    // What the mapfile shows rescued is the first disc's, and nothing is bad.
    const std::string image1 = ReadFileBytes(copy);
    uint64_t rescued = 0;
    for (const MapBlock& b : MapBlocks(ReadFileBytes(map))) {
        EXPECT_NE(b.status, '-');
        if (b.status != '+')
            continue;
        rescued += b.size;
        EXPECT_EQ(image1.substr(b.position, b.size), bytes.substr(b.position, b.size))
            << b.position;
    }
    EXPECT_EQ(rescued, 3 * 32 * kSector);  // three READs of 32 sectors came before the change

    // The other disc is not the one the image holds.
    const ToolResult refused = Run({"image", OpenDvdPlusR("other", "", other), copy});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("holds another disc than the one " + copy + " was read from"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFileBytes(copy), image1);

    const ToolResult resumed = Run({"image", OpenDvdPlusR("first"), copy});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(ReadFileBytes(copy).substr(2000 * kSector), bytes.substr(2000 * kSector));
}

TEST_F(ToolDrive, AnExtractionEndsWhenTheDiscGoesEvenWithSkipErrors) {
    const struct {
        const char* what;
        std::string settings;
        const char* sense;
    } cases[] = {
        {"the tray opened", "eject-after-reads 12\n", "02/3A/00 (no disc in the drive)"},
        {"another disc", "change-after-reads 12 " + image + "\n",
         "06/28/00 (medium may have changed)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder.File("out" + std::to_string(++n));
        const ToolResult r = Run({"extract", OpenDvdPlusR("going" + std::to_string(n), c.settings),
                                  out, "--skip-errors"});
        // Not a copy with the rest of the disc as zeros: the run fails on the sector it met.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.sense), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("written as zeros"), std::string::npos) << r.err;
        EXPECT_NE(::access((out + "/recovery-report.txt").c_str(), F_OK), 0);
    }
}

TEST_F(ToolDrive, ADiscThatGoesWhileItsRecordIsReadIsNoDamagedRecord) {
    const struct {
        const char* what;
        std::string settings;
        std::string said;
    } cases[] = {
        {"the tray opened", "eject-after-reads 2\n", "the disc was taken out, or the tray opened,"},
        {"another disc", "change-after-reads 2 " + image + "\n", "the disc was changed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder.File("out" + std::to_string(++n));
        const ToolResult r = Run({"extract", OpenDvdPlusR("going" + std::to_string(n), c.settings),
                                  out, "--skip-errors"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said + " while the recorder's record was searched for"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("(the record)"), std::string::npos) << r.err;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "nothing written";
    }
}

TEST_F(ToolDrive, AnImageEndsWhenTheTrayIsOpenedLeavingTheRestNotTried) {
    const std::string log = folder.File("reads.log");
    const std::string copy = folder.File("copy.img");
    const std::string map = folder.File("copy.map");
    // The second READ fails at a bad sector and leaves its sectors non-trimmed.
    const ToolResult ejected = Run({"image",
                                    OpenDvdPlusR("ejecting",
                                                 "medium-error 2040\n"
                                                 "eject-after-reads 3\nlog-reads " +
                                                     log + "\n"),
                                    copy});
    EXPECT_EQ(ejected.status, 1) << ejected.err;
    EXPECT_NE(ejected.err.find("was taken out of "), std::string::npos) << ejected.err;
    EXPECT_NE(ejected.err.find("02/3A/00 (no disc in the drive)"), std::string::npos)
        << ejected.err;
    // One READ found the tray open, and the run ended there: no READ for each sector left.
    EXPECT_EQ(ReadsByOutcome(ReadFileBytes(log)),
              (std::map<std::string, size_t>{{"failed", 2}, {"good", 2}}));
    const ToolResult totals = RunProgram({"ddrescuelog", "-t", map});
    ASSERT_EQ(totals.status, 0) << totals.err;
    EXPECT_NE(totals.out.find("bad-sector:        0 B"), std::string::npos) << totals.out;
    EXPECT_EQ(totals.out.find("non-tried:        0 B"), std::string::npos) << totals.out;
    EXPECT_NE(totals.out.find("non-trimmed:    65536 B"), std::string::npos) << totals.out;

    // GNU ddrescue goes on with the same mapfile (from the disc's image, which reads whole) and
    // finishes the copy.
    const ToolResult rescued = RunProgram({"ddrescue", "-q", image, copy, map});
    ASSERT_EQ(rescued.status, 0) << rescued.err;
    EXPECT_EQ(ReadFileBytes(copy), bytes);
}

TEST_F(ToolDrive, RequestsTheKernelRefusesLoseNothing) {
    const std::string log = folder.File("reads.log");
    const std::string refusing =
        OpenDvdPlusR("refusing", "refuse-above 8 intermittently\nlog-reads " + log + "\n");
    const ToolResult reference = Run({"extract", image, folder.File("reference")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const ToolResult extract = Run({"extract", refusing, folder.File("out")});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(Extracted(folder.File("out")), Extracted(folder.File("reference")));
    const ToolResult imaged = Run({"image", refusing, folder.File("copy.img")});
    EXPECT_EQ(imaged.status, 0) << imaged.err;
    EXPECT_EQ(ReadFileBytes(folder.File("copy.img")).substr(2000 * kSector),
              bytes.substr(2000 * kSector));
    const auto outcomes = ReadsByOutcome(ReadFileBytes(log));
    EXPECT_GT(outcomes.count("refused"), 0u);
    EXPECT_EQ(outcomes.count("failed"), 0u);
}

TEST_F(ToolDrive, AnAbortedCommandOrAHardwareErrorCostsOneSector) {
    for (const std::string sense : {"0B/00/06", "04/44/00"}) {
        SCOPED_TRACE(sense);
        const std::string damaged =
            OpenDvdPlusR("damaged" + sense.substr(0, 2), "sense 2010 " + sense + "\n");
        const std::string out = folder.File("out" + sense.substr(0, 2));
        const ToolResult lenient = Run({"extract", damaged, out, "--skip-errors"});
        EXPECT_EQ(lenient.status, 4) << lenient.err;
        const std::string vob = ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB");
        ASSERT_EQ(vob.size(), 40 * kSector);
        EXPECT_EQ(vob.substr(0, 5 * kSector), bytes.substr(2005 * kSector, 5 * kSector));
        EXPECT_EQ(vob.substr(5 * kSector, kSector), std::string(kSector, '\0'));
        EXPECT_EQ(vob.substr(6 * kSector), bytes.substr(2011 * kSector, 34 * kSector));

        const std::string copy = folder.File("copy" + sense.substr(0, 2) + ".img");
        const ToolResult imaged = Run({"image", damaged, copy});
        EXPECT_EQ(imaged.status, 4) << imaged.err;
        EXPECT_NE(imaged.err.find("1 sector could not be read"), std::string::npos) << imaged.err;
        std::vector<MapBlock> bad;
        for (const MapBlock& b :
             MapBlocks(ReadFileBytes(folder.File("copy" + sense.substr(0, 2) + ".map"))))
            if (b.status == '-')
                bad.push_back(b);
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(bad[0].position, 2010 * kSector);
        EXPECT_EQ(bad[0].size, kSector);
    }
}

TEST_F(ToolDrive, NoDiscIsAClearError) {
    const ToolResult result = Run({"info", Drive("empty", "no-disc\n")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no disc in the drive, or its tray is open"), std::string::npos)
        << result.err;
}

}  // namespace
