// The tool on a sample disc with a recording that no file names: a title set's title video
// objects written after the disc's last title set, as a recorder leaves the recording that a
// power failure cut off. info lists it after the titles, export writes it as Unlisted NN with
// the source's frames, and the titles the record names stay as they were; with the record gone
// as well, and with the recording's last VOBU cut by the end of the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/AppendedDisc.h"
#include "tests/cli/Files.h"
#include "tests/cli/MountSupport.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

using appended::Damage;
using appended::DamageName;
using appended::Disc;
using appended::kSample;
using appended::kSource;
using appended::Layout;
using appended::MakeDisc;
using appended::VideoFrames;
using appended::WriteMapOfOneBadSector;

// Checks what info, export and mount make of recordings that no title on the disc names. The
// images are a sample disc, or empty sectors, with the bytes of kSource behind them, so what the
// tool reports or writes can be compared with that file once the sector where the copy starts is
// subtracted. InfoJson gives the tool's view of an image; after a failed run it records the
// failure and returns null, which a caller must not index. The parameterised tests repeat their
// checks for three kinds of damage, and the others build the image their case needs.
nlohmann::json InfoJson(const std::string& image) {
    const ToolResult r = RunWithPlugin({"info", "--json", image});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

// Has no set-up of its own: each test builds its disc from GetParam(), in a folder that goes away
// with the test.
class ToolUnlisted : public testing::TestWithParam<Damage> {};

TEST_P(ToolUnlisted, InfoListsTheRecordingsAsTheTitlesOfTheirSourceLie) {
    TempFolder folder;
    const Disc disc = MakeDisc(folder, GetParam());
    // The sample disc without the appended copy serves as the yardstick: its titles hold the same
    // streams, so their cells, durations and formats are the expected values.
    const nlohmann::json intact = InfoJson(kSample + "/" + Layout()["image"].get<std::string>());
    const nlohmann::json got = InfoJson(disc.image);
    // InfoJson returns null when the run failed, and the const lookups below would throw on that.
    ASSERT_TRUE(got.is_object());
    // The sample lists no such recording itself, so whatever is found below comes from the copy.
    EXPECT_EQ(intact["unlisted"], nlohmann::json::array());
    // The titles the record names (or the scan finds) are the disc's as before.
    EXPECT_EQ(got["titles"], intact["titles"]);
    // The source holds titles 1 and 2 of the sample disc, one VOB each.
    const nlohmann::json& unlisted = got["unlisted"];
    // Must stop the test on a mismatch, since the loop indexes two entries without a check.
    ASSERT_EQ(unlisted.size(), 2u) << unlisted.dump(1);
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json& want = intact["titles"][i];
        const nlohmann::json& u = unlisted[i];
        EXPECT_EQ(u["name"], i == 0 ? "Unlisted 01" : "Unlisted 02");
        // Both recordings lie in one set of video objects and so share its start; the vob_id tells
        // them apart.
        EXPECT_EQ(u["vob_set_sector"], disc.appendedAt);
        EXPECT_EQ(u["vob_id"], want["cells"][0]["vob_id"]);
        // The image is cut at its end, so just the second recording can lose anything.
        const bool torn = GetParam() == Damage::Torn && i == 1;
        EXPECT_EQ(u["torn"], torn);
        const size_t cells = want["cells"].size();
        // Holds for the torn recording too: the cut falls into its last cell and removes no cell
        // entirely.
        ASSERT_EQ(u["cells"].size(), cells) << u.dump(1);
        for (size_t c = 0; c < cells; ++c) {
            const nlohmann::json& wc = want["cells"][c];
            const nlohmann::json& uc = u["cells"][c];
            EXPECT_EQ(uc["cell_id"], wc["cell_id"]);
            // A title's cells count sectors from the start of its video objects, an unlisted one's
            // from the start of the disc. A cell at 10 in a copy that starts at 5000 is expected
            // at 5010.
            EXPECT_EQ(uc["first_sector"].get<uint64_t>(),
                      disc.appendedAt + wc["first_sector"].get<uint64_t>());
            // last_sector belongs to the cell, hence the + 1: sectors 0 to 9 are 10.
            const uint64_t wantSectors =
                wc["last_sector"].get<uint64_t>() - wc["first_sector"].get<uint64_t>() + 1;
            if (torn && c + 1 == cells) {
                // Cut at the last whole VOBU before the image's end.
                EXPECT_LT(uc["sectors"].get<uint64_t>(), wantSectors);
                // First sector plus count is the sector after the last one, so it may equal cutAt
                // but not pass it.
                EXPECT_LE(uc["first_sector"].get<uint64_t>() + uc["sectors"].get<uint64_t>(),
                          disc.cutAt);
                continue;
            }
            EXPECT_EQ(uc["sectors"].get<uint64_t>(), wantSectors) << i << " " << c;
            // Durations within a frame.
            EXPECT_NEAR(uc["duration_ms"].get<double>(), wc["duration_ms"].get<double>(), 40.0);
        }
        if (!torn) {
            EXPECT_NEAR(u["duration_ms"].get<double>(), want["duration_ms"].get<double>(), 40.0);
        } else {
            // Shorter by more than the 40 ms allowed elsewhere, so that rounding alone cannot pass
            // for a cut.
            EXPECT_LT(u["duration_ms"].get<double>(), want["duration_ms"].get<double>() - 40.0);
        }
        EXPECT_EQ(u["video"], want["video"]);
        ASSERT_EQ(u["audio"].size(), 1u);
        EXPECT_EQ(u["audio"][0]["format"], want["audio"][0]["format"]);
        EXPECT_EQ(u["audio"][0]["channels"], want["audio"][0]["channels"]);
    }

    const ToolResult text = RunWithPlugin({"info", disc.image});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text stops before the last digit of the seconds, because the torn disc has a shorter
    // total than the others.
    EXPECT_NE(text.out.find(" in total, 2 recordings of 0:00:0"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" after them that no file names\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nunlisted  2 recordings that no file names"), std::string::npos);
    // The sector is set flush right in 12 columns: a number of five digits has seven spaces before
    // it.
    EXPECT_NE(text.out.find("\n  Unlisted 01  " +
                            std::string(12 - std::to_string(disc.appendedAt).size(), ' ') +
                            std::to_string(disc.appendedAt) + "  "),
              std::string::npos)
        << text.out;
}

TEST_P(ToolUnlisted, ExportGivesTheSourcesFramesAndChaptersAtCells) {
    if (RunProgram({"sh", "-c", "command -v ffmpeg && command -v ffprobe"}).status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder folder;
    const Disc disc = MakeDisc(folder, GetParam());
    const ToolResult r = RunWithPlugin(
        {"export", disc.image, folder.File("out"), "--unlisted", "1,2", "--progress", "never"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --unlisted given and no --titles, none of the disc's titles is exported.
    EXPECT_EQ(FolderNames(folder.File("out")),
              (std::vector<std::string>{"Unlisted 01.mkv", "Unlisted 02.mkv"}));
    // The source's frames from its start, and from where its second VOB begins.
    const std::vector<std::string> source = VideoFrames(kSource);
    const std::vector<std::string> first = VideoFrames(folder.File("out/Unlisted 01.mkv"));
    const std::vector<std::string> second = VideoFrames(folder.File("out/Unlisted 02.mkv"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Guards the comparisons below: this form of std::equal takes the source's length on trust and
    // would read past its end if the exports held more frames.
    ASSERT_LE(first.size() + second.size(), source.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), source.begin()));
    // The second recording has to begin with the frame right after the first one's last, so a
    // frame lost or doubled where they meet would shift all that follow.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), source.begin() + first.size()));
    if (GetParam() == Damage::Torn) {
        EXPECT_LT(first.size() + second.size(), source.size());
    }

    const ToolResult chapters =
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "chapter=start_time", "-of",
                    "csv=p=0", folder.File("out/Unlisted 01.mkv")});
    ASSERT_EQ(chapters.status, 0) << chapters.err;
    // One chapter for each cell, at 0, 1.8 and 4.2 seconds. The first recording is whole under
    // every kind of damage, so the times are the same for each.
    EXPECT_EQ(chapters.out, "0.000000\n1.800000\n4.200000\n");
}

INSTANTIATE_TEST_SUITE_P(Discs, ToolUnlisted,
                         testing::Values(Damage::None, Damage::NoRecord, Damage::Torn), DamageName);

// Behind the record's title sets the search goes on a stretch of 4096 sectors at a time while
// it finds navigation packs; info --scan takes every pack of the medium.
TEST(ToolUnlistedInfo, BehindTheTitleSetsTheSearchEndsAtAStretchWithoutPacks) {
    // The images are put together by hand here, since the cases vary the gap and the number of
    // copies.
    const nlohmann::json layout = Layout();
    const std::string sample = ReadFileBytes(kSample + "/" + layout["image"].get<std::string>());
    const std::string source = ReadFileBytes(kSource);
    struct Case {
        const char* name;
        uint64_t emptyBefore;  // sectors of zeros between the disc and the first copy
        size_t copies;         // of the source, one after the other
        bool scan;
        size_t recordings;
    };
    // Each copy holds two recordings, so five give 10. They must fill more than 4096 sectors,
    // which takes a source of at least 820; a shorter one would no longer reach the second
    // stretch. In the other cases 4096 empty sectors take up the first stretch, and the copy
    // behind them is found by --scan alone.
    const Case cases[] = {
        // Five copies run past the first stretch: the second one is read as well.
        {"copies across two stretches", 0, 5, false, 10},
        {"a stretch of nothing ends the search", 4096, 1, false, 0},
        {"--scan looks at every sector", 4096, 1, true, 2},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string bytes = sample + std::string(c.emptyBefore * kTarnSectorSize, '\0');
        for (size_t i = 0; i < c.copies; ++i)
            bytes += source;
        const std::string image = folder.File("disc.img");
        std::ofstream(image, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::vector<std::string> args = {"info", "--json", image};
        if (c.scan)
            args.push_back("--scan");
        const ToolResult r = RunWithPlugin(args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const nlohmann::json unlisted = nlohmann::json::parse(r.out)["unlisted"];
        ASSERT_EQ(unlisted.size(), c.recordings) << c.name;
        // The sector of the first copy: those of the sample, then the empty ones.
        const uint64_t first = sample.size() / kTarnSectorSize + c.emptyBefore;
        for (size_t i = 0; i < unlisted.size(); ++i)
            EXPECT_EQ(unlisted[i]["vob_set_sector"].get<uint64_t>(),
                      first + i / 2 * (source.size() / kTarnSectorSize))
                << c.name << " #" << i;
        // Each copy's recordings whole, the last one's too.
        for (size_t i = 2; i < unlisted.size(); ++i)
            EXPECT_EQ(unlisted[i]["sectors"], unlisted[i % 2]["sectors"]) << c.name << " #" << i;
    }
}

// A disc whose only recording was cut off before anything else was written: no record, no
// title set, only the VOBUs. They are offered on a volume without titles; one VOBU torn off
// by the disc's end is no recording, and nothing is found then.
TEST(ToolUnlistedInfo, ABlankDiscWithOnlyTheCutOffRecording) {
    const std::string source = ReadFileBytes(kSource);
    struct Case {
        const char* name;
        uint64_t sourceSectors;
        int status;
        size_t recordings;
    };
    // Twenty sectors are less than the first VOBU, so the second image holds no whole one and info
    // ends with status 3.
    const Case cases[] = {
        {"the whole recording", source.size() / kTarnSectorSize, 0, 2},
        {"its first VOBU torn", 20, 3, 0},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string image = folder.File("blank.img");
        // The 2048 empty sectors in front put the recording at sector 2048, the first_sector
        // expected below.
        const std::string bytes = std::string(2048 * kTarnSectorSize, '\0') +
                                  source.substr(0, c.sourceSectors * kTarnSectorSize);
        std::ofstream(image, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const ToolResult r = RunWithPlugin({"info", "--json", image});
        ASSERT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("found no title set's information file either"), std::string::npos)
                << c.name << ": " << r.err;
            continue;
        }
        const nlohmann::json info = nlohmann::json::parse(r.out);
        // A volume without titles is still a success as long as it has a recording to offer.
        EXPECT_EQ(info["titles"].size(), 0u) << c.name;
        ASSERT_EQ(info["unlisted"].size(), c.recordings) << c.name;
        EXPECT_EQ(info["unlisted"][0]["first_sector"], 2048u) << c.name;
        uint64_t ms = 0;
        for (const auto& u : info["unlisted"])
            ms += u["duration_ms"].get<uint64_t>();
        const ToolResult text = RunWithPlugin({"info", image});
        // The text shows whole seconds, rounded down: 8400 ms would read 0:00:08. The fixed zero
        // before the digit holds for totals under ten seconds.
        EXPECT_NE(text.out.find("in total, 2 recordings of 0:00:0" + std::to_string(ms / 1000) +
                                " that no file names\n"),
                  std::string::npos)
            << text.out;
        // No choice of titles or recordings is given, so export takes everything there is, here
        // the two recordings.
        const ToolResult exported = RunWithPlugin(
            {"export", image, folder.File("out"), "--format", "mpg", "--progress", "never"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(FolderNames(folder.File("out")),
                  (std::vector<std::string>{"Unlisted 01.mpg", "Unlisted 02.mpg"}));
        // Joined, the two files must be the source byte for byte, which leaves no room for a gap,
        // an overlap or a swapped order. EXPECT_TRUE keeps a mismatch from printing both contents.
        EXPECT_TRUE(ReadFileBytes(folder.File("out/Unlisted 01.mpg")) +
                        ReadFileBytes(folder.File("out/Unlisted 02.mpg")) ==
                    source);
    }
}

TEST(ToolUnlistedExport, ProgramStreamIsTheSectorsAsTheyLie) {
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    const ToolResult r = RunWithPlugin({"export", disc.image, folder.File("out"), "--format", "mpg",
                                        "--unlisted", "2", "--progress", "never"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json u = InfoJson(disc.image)["unlisted"][1];
    const std::string source = ReadFileBytes(kSource);
    // The reported sector counts from the start of the disc; without appendedAt it is the place in
    // the source file.
    const uint64_t first = u["first_sector"].get<uint64_t>() - disc.appendedAt;
    EXPECT_TRUE(
        ReadFileBytes(folder.File("out/Unlisted 02.mpg")) ==
        source.substr(first * kTarnSectorSize, u["sectors"].get<uint64_t>() * kTarnSectorSize));
}

TEST(ToolUnlistedExport, TitlesAndUnlistedChooseFromTheirOwn) {
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> files;
    };
    // Without a choice both kinds are exported. Naming one kind leaves the other out, and with
    // both options each number counts within its own kind, so 3 and 1 mean Title 03 and Unlisted
    // 01.
    const std::vector<Case> cases = {
        {{},
         {"Title 01.mpg", "Title 02.mpg", "Title 03.mpg", "Unlisted 01.mpg", "Unlisted 02.mpg"}},
        {{"--titles", "2"}, {"Title 02.mpg"}},
        {{"--unlisted", "2"}, {"Unlisted 02.mpg"}},
        {{"--titles", "3", "--unlisted", "1"}, {"Title 03.mpg", "Unlisted 01.mpg"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A folder for each case, so that the listing shows this run's files and none from the run
        // before.
        const std::string out = folder.File("out" + std::to_string(i));
        std::vector<std::string> args = {"export", disc.image,   out,    "--format",
                                         "mpg",    "--progress", "never"};
        args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
        const ToolResult r = RunWithPlugin(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FolderNames(out), cases[i].files) << i;
    }
    // One past the last recording is a usage error with status 2, and the message gives the valid
    // range.
    const ToolResult wrong = RunWithPlugin(
        {"export", disc.image, folder.File("wrong"), "--format", "mpg", "--unlisted", "3"});
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    EXPECT_NE(wrong.err.find("--unlisted 3: no unlisted recording 3; the disc has unlisted "
                             "recordings 1 to 2"),
              std::string::npos)
        << wrong.err;
}

TEST(ToolUnlistedExport, UnreadableSectorsAreLostAsInATitle) {
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    // Sector 159 of the source as it lies on the disc, a place inside the first recording.
    const uint64_t bad = disc.appendedAt + 159;
    const uint64_t size = ReadFileBytes(disc.image).size();
    // One sector of Unlisted 01 bad, everything else read.
    WriteMapOfOneBadSector(folder.File("disc.map"), bad, size);
    struct Case {
        bool skipErrors;
        int status;
        const char* said;
    };
    // The same bad sector ends the export with status 1, or with --skip-errors is left out and
    // reported with status 4.
    const Case cases[] = {
        {false, 1,
         "cannot export Unlisted 01 into Unlisted 01.mpg: cannot read UNLISTED/Unlisted 01.VOB "
         "at sector "},
        {true, 4, "  Unlisted 01.mpg  Unlisted 01  written without 1 unreadable sector\n"},
    };
    for (const Case& c : cases) {
        const std::string out = folder.File(c.skipErrors ? "skipped" : "failed");
        std::vector<std::string> args = {"export",     disc.image,  out,
                                         "--format",   "mpg",       "--unlisted",
                                         "1",          "--mapfile", folder.File("disc.map"),
                                         "--progress", "never"};
        if (c.skipErrors)
            args.push_back("--skip-errors");
        const ToolResult r = RunWithPlugin(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The export that failed has no finished file to compare.
        if (!c.skipErrors)
            continue;
        // The sector left out, the rest as the source holds it.
        const std::string source = ReadFileBytes(kSource);
        const std::string got = ReadFileBytes(out + "/Unlisted 01.mpg");
        // info is asked without the mapfile, so this count includes the bad sector.
        const uint64_t sectors = InfoJson(disc.image)["unlisted"][0]["sectors"].get<uint64_t>();
        ASSERT_EQ(got.size(), (sectors - 1) * kTarnSectorSize);
        // Sectors 0 to 158, then 160 to the end: the bad one is dropped, not filled with zeros,
        // which makes the file one sector shorter.
        EXPECT_TRUE(got ==
                    source.substr(0, 159 * kTarnSectorSize) +
                        source.substr(160 * kTarnSectorSize, (sectors - 160) * kTarnSectorSize));
    }
}

TEST(ToolUnlistedMount, FolderUnlistedHoldsEachRecordingsSectors) {
    const std::string why = mounttest::FuseUnusableReason();
    if (!why.empty())
        GTEST_SKIP() << "FUSE cannot be used here, so nothing can be mounted: " << why;
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    const std::string mnt = folder.File("mnt");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // Unmounts also when an ASSERT leaves the test early. It is declared after folder and so
    // destroyed before it: the mount has to be gone when the temporary folder is removed.
    struct Unmount {
        std::string at;
        ~Unmount() { mounttest::Unmount(at); }
    } unmount{mnt};
    const ToolResult r = RunWithPlugin({"mount", disc.image, mnt});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(mounttest::IsMounted(mnt));
    EXPECT_EQ(FolderNames(mnt + "/UNLISTED"),
              (std::vector<std::string>{"Unlisted 01.VOB", "Unlisted 02.VOB"}));
    const nlohmann::json info = InfoJson(disc.image);
    const nlohmann::json& unlisted = info["unlisted"];
    const std::string source = ReadFileBytes(kSource);
    for (size_t i = 0; i < 2; ++i) {
        // Turns the sector on the disc into one of the source, to compare the mounted file with
        // the bytes that were appended.
        const uint64_t first = unlisted[i]["first_sector"].get<uint64_t>() - disc.appendedAt;
        const uint64_t sectors = unlisted[i]["sectors"].get<uint64_t>();
        EXPECT_TRUE(
            ReadFileBytes(mnt + "/UNLISTED/" + unlisted[i]["name"].get<std::string>() + ".VOB") ==
            source.substr(first * kTarnSectorSize, sectors * kTarnSectorSize))
            << i;
    }
    // The volume's own folders stay as they are.
    std::vector<std::string> files;
    // info lists paths from the volume's root, and FolderNames gives bare names, so the folder is
    // cut off: VIDEO_TS/VIDEO_TS.IFO becomes VIDEO_TS.IFO. The comparison below depends on both
    // lists being in the same order.
    for (const auto& f : info["files"])
        files.push_back(f["path"].get<std::string>().substr(std::string("VIDEO_TS/").size()));
    EXPECT_EQ(FolderNames(mnt + "/VIDEO_TS"), files);
}

}  // namespace
