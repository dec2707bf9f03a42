// The tool with the real plug-in on recorder discs made by the test: what info reports, that
// extract and cat deliver the disc's own sectors, and what is left after a failed read.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"

namespace {

// Builds small disc images, runs the command line tool on them as a separate process, and compares
// exit status, output and files written with what the disc model predicts. A test describes a
// disc, MakeImage writes it to a temporary folder and keeps its bytes, and those bytes stay the
// reference even when the test then truncates or overwrites the image on purpose. ToolRecovery
// adds mapfiles that mark sectors as bad, and ToolDamagedRecord builds on it with a record long
// enough to be damaged in the middle. The exit status tells the outcomes apart: 0 is success, 1 a
// refusal or failure, 3 no record found, and 4 a run that finished despite unreadable sectors.
constexpr uint64_t kSector = kTarnSectorSize;

// Where each disc-mapped file of the disc lies: path -> (first sector, size).
std::map<std::string, std::pair<uint64_t, uint64_t>> ExpectedExtents(const recorder::Disc& disc) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> files;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc)) {
        // Folders have no bytes, and files held in memory have no sectors to compare. The tests
        // check the two Video Manager files on their own, which is why they add 2 to the size of
        // this map when they count files.
        if (!e.folder && !e.inMemory)
            files[e.path] = {e.startSector, e.size};
    }
    return files;
}

// Gives each test its own temporary folder and a copy of the image last made. gtest builds a new
// fixture object for each test, so neither is carried over from one test to the next.
class ToolEndToEnd : public ::testing::Test {
protected:
    // Writes the disc under the given name and returns its path. Each call replaces m_image, so
    // ImageBytes and the mapfile helper refer to the image made last; a test that makes several
    // must compare before it makes the next.
    std::string MakeImage(const recorder::Disc& disc, const std::string& name = "disc.img") {
        const std::string path = folder.File(name);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
        // used in a function that returns a string. A failed write is therefore reported, and the
        // test goes on.
        EXPECT_TRUE(recorder::WriteImage(disc, path)) << path;
        m_image = ReadFileBytes(path);
        return path;
    }
    std::string ImageBytes(uint64_t sector, uint64_t size) const {
        // The bytes come from the copy in memory and not from the file, so they are still whole
        // after a test has cut the file short. substr throws when the start lies past the end, but
        // gives a shorter string when only the size reaches too far.
        return m_image.substr(sector * kSector, size);
    }
    // Runs the tool with the plug-in. Tests of the image command, which needs no plug-in, call
    // RunTool instead.
    ToolResult Run(std::vector<std::string> args) { return RunWithPlugin(std::move(args)); }

    TempFolder folder;
    std::string m_image;
};

TEST_F(ToolEndToEnd, InfoJsonDescribesTheRecordTitlesAndFiles) {
    const struct {
        recorder::Placement placement;
        const char* search;
        bool secondary;
    } cases[] = {
        {recorder::Placement::TrackEnd, "track-end", false},
        {recorder::Placement::Anchor704, "anchor", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        // A new disc for each pass, so that nothing set for one placement carries over to the
        // next.
        recorder::Disc disc = recorder::TwoTitleSets();
        disc.placement = c.placement;
        const std::string image = MakeImage(disc);
        const ToolResult r = Run({"info", image, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["plugin"]["name"], "TarnFS Panasonic Temp VMGI Importer");
        EXPECT_EQ(j["plugin"]["version"], "1.0");
        EXPECT_EQ(j["search"], c.search);
        EXPECT_EQ(j["location"]["start_sector"], recorder::RecordStartSector(disc));
        EXPECT_EQ(j["location"]["size"], recorder::RecordBytes(disc).size());
        // The anchor names two copies of the record, so the second sector is reported there. A
        // record found from the track's end has no such partner, and the field must then be null
        // rather than a number.
        if (c.secondary)
            EXPECT_EQ(j["location"]["secondary_sector"], disc.secondRecordSector);
        else
            EXPECT_TRUE(j["location"]["secondary_sector"].is_null());

        // ASSERT, because the loop below reads one JSON entry for each title of the disc and needs
        // them to be there.
        ASSERT_EQ(j["titles"].size(), disc.titles.size()) << j["titles"].dump();
        for (size_t i = 0; i < disc.titles.size(); ++i) {
            const nlohmann::json& t = j["titles"][i];
            EXPECT_EQ(t["number"], i + 1);
            EXPECT_EQ(t["title_set"], disc.titles[i].vtsNumber);
            EXPECT_EQ(t["title_in_set"], disc.titles[i].vtsTitleNumber);
            EXPECT_EQ(t["chapters"], disc.titles[i].chapterCount);
        }
        // Titles of one set share its start; the next set starts later.
        EXPECT_EQ(j["titles"][0]["start_sector"], j["titles"][1]["start_sector"]);
        EXPECT_LT(j["titles"][1]["start_sector"], j["titles"][2]["start_sector"]);

        std::map<std::string, std::pair<uint64_t, uint64_t>> expected = ExpectedExtents(disc);
        std::vector<std::string> paths;
        for (const nlohmann::json& f : j["files"]) {
            const std::string path = f["path"];
            paths.push_back(path);
            // These two files are made in memory, so they have no place on the disc: the start
            // sector must be null, while the size must still be real.
            if (path == "VIDEO_TS/VIDEO_TS.IFO" || path == "VIDEO_TS/VIDEO_TS.BUP") {
                EXPECT_TRUE(f["start_sector"].is_null()) << path;
                EXPECT_GT(f["size"], 0u) << path;
                continue;
            }
            // This must end the test on an unknown path: expected[path] below would otherwise
            // insert an empty entry for it, and the count after the loop would then compare
            // against a map that had grown.
            ASSERT_TRUE(expected.count(path)) << "unexpected file " << path;
            EXPECT_EQ(f["start_sector"], expected[path].first) << path;
            EXPECT_EQ(f["size"], expected[path].second) << path;
        }
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
        // The loop only shows that the files listed are right. The count catches files left out;
        // the 2 are VIDEO_TS.IFO and VIDEO_TS.BUP, which ExpectedExtents leaves out.
        EXPECT_EQ(paths.size(), expected.size() + 2);
    }
}

// Which way the search took, as info tells it: the anchor it went by, a first copy that held
// nothing, or a fixed sector.
TEST_F(ToolEndToEnd, InfoSaysHowTheSearchFoundTheRecord) {
    // Each row pairs a way of finding the record with the exact line of text and the JSON fields
    // that must report it. An anchor of 0 stands for a search without one, where the JSON must
    // leave the field out altogether.
    const struct {
        const char* name;
        recorder::Placement placement;
        bool emptyFirstCopy;
        const char* method;
        int anchor;  // 0: none
        std::string text;
    } cases[] = {
        {"anchor at 704", recorder::Placement::Anchor704, false, "anchor", 704,
         "search    anchor at sector 704\n"},
        {"anchor at 736", recorder::Placement::Anchor736, false, "anchor", 736,
         "search    anchor at sector 736\n"},
        {"first copy empty", recorder::Placement::Anchor704, true, "anchor", 704,
         "search    anchor at sector 704 (the first copy it names holds no record; the second, "
         "at sector 1280, was used)\n"},
        {"fall-back", recorder::Placement::FallBack, false, "fall-back", 0,
         "search    fall-back sector 1248 (no anchor record at sector 704 or 736)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder::Disc disc = recorder::TwoTitleSets();
        disc.placement = c.placement;
        // A second copy is written only where the first is about to be wiped; without it the
        // search would have nothing to fall back on.
        disc.secondCopy = c.emptyFirstCopy;
        const std::string image = MakeImage(disc, std::string(c.name) + ".img");
        if (c.emptyFirstCopy) {
            // The recorder had not written the first copy: zeros where it would be.
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            // Opening for input and output together keeps the rest of the file, where output alone
            // would empty it. One zeroed sector is enough, since the record is recognised by its
            // first sector.
            f.seekp(static_cast<std::streamoff>(disc.recordSector * kSector));
            const std::string zeros(kSector, '\0');
            f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        const ToolResult text = Run({"info", image});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
        const ToolResult json = Run({"info", image, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["format_version"], 2);
        EXPECT_EQ(j["search_detail"]["method"], c.method);
        EXPECT_EQ(j["search_detail"]["first_copy_empty"], c.emptyFirstCopy);
        if (c.anchor != 0)
            EXPECT_EQ(j["search_detail"]["anchor_sector"], c.anchor);
        else
            EXPECT_FALSE(j["search_detail"].contains("anchor_sector"));
        EXPECT_EQ(j["folders"], (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"}));
        // The medium's size is that of the whole track in bytes, not the sum of the files on it.
        EXPECT_EQ(j["medium"]["size"], recorder::TrackSectors(disc) * kSector);
        // The map marks a copy of the record only where one lies.
        const size_t map = text.out.find("map       |");
        ASSERT_NE(map, std::string::npos);
        // The prefix searched for is 11 characters long: "map", seven spaces and the opening bar.
        // The cells run from there to the next bar, so an R elsewhere in the text is not counted.
        const std::string cells =
            text.out.substr(map + 11, text.out.find('|', map + 11) - map - 11);
        const size_t marks = static_cast<size_t>(std::count(cells.begin(), cells.end(), 'R'));
        EXPECT_GE(marks, 1u);
        if (c.emptyFirstCopy) {
            // The same position from both ends means a single R. The wiped first copy must not be
            // marked, though the anchor still names it.
            EXPECT_EQ(cells.find('R'), cells.rfind('R'));
        }
    }
}

TEST_F(ToolEndToEnd, InfoJsonCarriesTheFailureToo) {
    // 3000 sectors of zeros: long enough to contain the anchor sectors 704 and 736 and the
    // fall-back sector 1248, so the search fails because it finds nothing there and not because
    // the image is too short.
    const std::string blank = folder.Write("blank.img", std::vector<uint8_t>(3000 * kSector));
    const ToolResult r = Run({"info", blank, "--json"});
    EXPECT_EQ(r.status, 3);
    // Standard output must still be valid JSON on failure, so that a script can read the reason
    // there. The same message goes to standard error for people.
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["format_version"], 2);
    EXPECT_EQ(j["error"]["status"], 3);
    EXPECT_NE(j["error"]["message"].get<std::string>().find("no unfinalised recording found"),
              std::string::npos);
    EXPECT_NE(r.err.find("no unfinalised recording found"), std::string::npos) << r.err;
}

TEST_F(ToolEndToEnd, LsShowsThePluginsTreeSorted) {
    const recorder::Disc disc = recorder::TwoTitleSets();
    const std::string image = MakeImage(disc);
    const ToolResult r = Run({"ls", image});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // The listing is compared as one string, so order, the slash after folder names and the
    // absence of further lines are checked at once.
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc))
        expected += e.path + (e.folder ? "/\n" : "\n");
    EXPECT_EQ(r.out, expected);
}

TEST_F(ToolEndToEnd, ExtractDeliversTheDiscsSectors) {
    const recorder::Disc disc = recorder::TwoTitleSets();
    const std::string image = MakeImage(disc);
    // Missing folders above the target are made, as mkdir -p does.
    const std::string out = folder.File("recovered/disc1");
    const ToolResult r = Run({"extract", image, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"}));
    EXPECT_TRUE(FolderNames(out + "/AUDIO_TS").empty());
    // The files are compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary
    // contents when they differ. The path alone names the culprit.
    for (const auto& [path, extent] : ExpectedExtents(disc))
        EXPECT_TRUE(ReadFileBytes(out + "/" + path) == ImageBytes(extent.first, extent.second))
            << path;
    // The Video Manager is in memory: the same bytes twice, and what cat gives.
    const std::string ifo = ReadFileBytes(out + "/VIDEO_TS/VIDEO_TS.IFO");
    EXPECT_FALSE(ifo.empty());
    EXPECT_EQ(ifo, ReadFileBytes(out + "/VIDEO_TS/VIDEO_TS.BUP"));
    EXPECT_EQ(ifo.compare(0, 12, "DVDVIDEO-VMG"), 0);
    // Standard output is captured whole, so equality also shows that cat adds no text of its own
    // to the file's bytes.
    const ToolResult cat = Run({"cat", image, "VIDEO_TS/VIDEO_TS.IFO"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, ifo);
    EXPECT_EQ(FolderNames(out + "/VIDEO_TS").size(), ExpectedExtents(disc).size() + 2)
        << "stray files";

    // A second run refuses to overwrite, and with --force gives the same files.
    const ToolResult again = Run({"extract", image, out});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists; use --resume"), std::string::npos) << again.err;
    const ToolResult forced = Run({"extract", image, out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VIDEO_TS.IFO"), ifo);
}

TEST_F(ToolEndToEnd, TruncatedImageFailsOnTheFirstMissingSectorWithoutAPartialFile) {
    // The record lies near the start (behind the anchor); the image ends inside VTS_01_0.BUP,
    // the last of the title set's files on the disc: its first sector comes, the second not.
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    const std::string image = MakeImage(disc);
    const uint64_t bup = disc.titleSets[0].bupStartSector;
    // Keeping bup + 1 sectors leaves sectors 0 to bup, so the first sector missing is bup + 1, the
    // number the message must give.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>((bup + 1) * kSector)), 0);

    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out});
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a further warning or a second error would fail
    // the test as well. The advice about --skip-errors is part of what is checked.
    EXPECT_EQ(r.err, "tempvmgi: cannot read VIDEO_TS/VTS_01_0.BUP at sector " +
                         std::to_string(bup + 1) +
                         ": the sector lies outside the image (is the image truncated?); run "
                         "the command again with --skip-errors --resume to copy the rest with "
                         "such sectors as zeros\n");
    // The Video Manager files and those before the backup on the disc were complete before;
    // nothing else is there, not even a temporary file.
    EXPECT_EQ(FolderNames(out + "/VIDEO_TS"),
              (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VTS_01_0.IFO",
                                        "VTS_01_0.VOB", "VTS_01_1.VOB"}));
}

TEST_F(ToolEndToEnd, TheImageIsNeverAnOutputWhateverItsName) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    const std::string bytes = ReadFileBytes(image);
    const std::string symlinked = folder.File("link.img");
    const std::string hardLinked = folder.File("hard.img");
    ASSERT_EQ(::symlink(image.c_str(), symlinked.c_str()), 0);
    ASSERT_EQ(::link(image.c_str(), hardLinked.c_str()), 0);
    const std::string elsewhere = folder.File("copy.img");
    // Four names for one file: its own path, a symbolic link, a hard link and a path with an extra
    // "/./". Comparing path strings would catch only the first, so the tool has to recognise the
    // file itself. Each name is tried with three commands, all with the image as input.
    for (const std::string& output :
         {image, symlinked, hardLinked, folder.Path() + "/./disc.img"}) {
        // iso's output, and image's copy or its mapfile.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"iso", image, output, "--force", "--no-mount"},
              {"image", image, output, "--force", "--progress", "never"},
              {"image", image, elsewhere, "--mapfile", output, "--progress", "never"}}) {
            SCOPED_TRACE(args[0] + " " + args[2] + " " + args[3] + " " + args[4]);
            // image copies sectors and loads no plug-in.
            const ToolResult r = args[0] == "image" ? RunTool(args) : Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(output + " is the disc image " + image + " itself"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(ReadFileBytes(image) == bytes);
        }
    }
    // FolderNames must show just the image and its two links: a refused run may not leave
    // copy.img, a mapfile or a temporary file behind, even where the mapfile and not the copy was
    // the forbidden output.
    EXPECT_EQ(FolderNames(folder.Path()),
              (std::vector<std::string>{"disc.img", "hard.img", "link.img"}));

    // The report iso writes beside its image.
    const std::string reportNamed = folder.File("x.iso.recovery-report.txt");
    ASSERT_EQ(::link(image.c_str(), reportNamed.c_str()), 0);
    const ToolResult iso =
        Run({"iso", reportNamed, folder.File("x.iso"), "--skip-errors", "--force", "--no-mount"});
    EXPECT_EQ(iso.status, 1);
    EXPECT_NE(iso.err.find(reportNamed + " is the disc image " + reportNamed + " itself"),
              std::string::npos)
        << iso.err;
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
    ASSERT_EQ(::unlink(reportNamed.c_str()), 0);

    // extract writes and, with --force, removes names in its folder: the image by a name there
    // (the disc's own, another disc's, the report's) stays, whatever the name.
    int run = 0;
    for (const char* name :
         {"VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VTS_07_1.VOB", "recovery-report.txt"}) {
        SCOPED_TRACE(name);
        const std::string out = folder.File("out" + std::to_string(++run));
        ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
        ASSERT_EQ(::mkdir((out + "/VIDEO_TS").c_str(), 0777), 0);
        const std::string named = out + "/" + name;
        ASSERT_EQ(::link(image.c_str(), named.c_str()), 0);
        // With the other name gone, removing the one in the folder would destroy the image, and
        // the read below would show it. The link made at the end of the pass brings the usual path
        // back for the next name.
        ASSERT_EQ(::unlink(image.c_str()), 0);  // the name in the folder is its only one now
        const ToolResult r = Run({"extract", named, out, "--force", "--skip-errors"});
        // The disc has title sets 1 and 2, so extract has no file called VTS_07_1.VOB to write:
        // the run succeeds and leaves that name alone. The other two are names it would write to,
        // and there it must refuse.
        EXPECT_EQ(r.status, std::string(name) == "VIDEO_TS/VTS_07_1.VOB" ? 0 : 1) << r.err;
        EXPECT_TRUE(ReadFileBytes(named) == bytes) << "the image changed or went";
        ASSERT_EQ(::link(named.c_str(), image.c_str()), 0);
    }
}

// --- nothing written outside the destination ----------------------------------------------

TEST_F(ToolEndToEnd, PlantedFolderLinksAreRefusedWithAndWithoutForce) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    const std::string outside = folder.File("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    for (const char* linked : {"VIDEO_TS", "AUDIO_TS"}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(linked) + (force ? " --force" : ""));
            // Each of the four runs gets a folder of its own, such as out-VIDEO_TS and
            // out-VIDEO_TS-f, so the link planted for one can't be the reason another is refused.
            // The target outside is shared, since it has to stay empty throughout.
            const std::string out = folder.File(std::string("out-") + linked + (force ? "-f" : ""));
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            ASSERT_EQ(::symlink(outside.c_str(), (out + "/" + linked).c_str()), 0);
            std::vector<std::string> args{"extract", image, out};
            if (force)
                args.push_back("--force");
            const ToolResult r = Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(out + "/" + linked + " is a symbolic link"), std::string::npos)
                << r.err;
            EXPECT_TRUE(FolderNames(outside).empty());
        }
    }
}

TEST_F(ToolEndToEnd, AFolderSwappedForALinkMidwayDoesNotRedirectTheRest) {
    // A title of 64 MiB between the first title set's small files and the second set's.
    recorder::Disc disc = recorder::TwoTitleSets();
    // 32768 sectors of 2048 bytes are the 64 MiB; writing them gives the test time to swap the
    // folder. The second set starts at sector 40000, well past the end of the first, so the two do
    // not overlap.
    disc.titleSets[0] = recorder::TitleSet::BackToBack(2000, 3, 2, 32768);
    disc.titleSets[1] = recorder::TitleSet::BackToBack(40000, 2, 0, 25);
    const std::string image = MakeImage(disc);
    const std::string out = folder.File("out");
    const std::string outside = folder.File("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    // The tool is started without waiting for it, because the folder has to be changed while it
    // runs. The plug-in's path is passed by hand here, as Run does not come into play.
    ToolProcess tool =
        SpawnTool({"extract", image, out, "--progress", "never", "--plugin", TEMPVMGI_PLUGIN_PATH});
    ASSERT_GE(tool.pid, 0);
    const std::string first = out + "/VIDEO_TS/VTS_01_0.IFO";
    // Waits in steps of 200 microseconds until the first set's IFO appears, which shows that the
    // folder exists and the extraction is under way. The checks on the process end the wait if the
    // tool stops before that.
    while (::access(first.c_str(), F_OK) != 0 && ::kill(tool.pid, 0) == 0 &&
           ::waitpid(tool.pid, nullptr, WNOHANG) == 0)
        ::usleep(200);
    ::kill(tool.pid, SIGSTOP);
    // The swap proves something only if files are still to come. VTS_02_0.IFO belongs to the
    // second set, so its absence means that at least that set will be written after the folder has
    // been moved.
    const bool inTime = ::access((out + "/VIDEO_TS/VTS_02_0.IFO").c_str(), F_OK) != 0;
    ::rename((out + "/VIDEO_TS").c_str(), (out + "/moved").c_str());
    ::symlink(outside.c_str(), (out + "/VIDEO_TS").c_str());
    ::kill(tool.pid, SIGCONT);
    // Called before the test may skip, so that the tool is finished with on either path.
    const ToolResult r = FinishTool(tool);
    if (!inTime)
        GTEST_SKIP() << "the extraction ended before the folder could be swapped";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FolderNames(outside).empty());
    // The files, including those written after the swap, must be in the folder that was moved and
    // not behind the link that took its name. substr(9) drops "VIDEO_TS/": "VIDEO_TS/VTS_02_0.IFO"
    // is looked up as "moved/VTS_02_0.IFO".
    for (const auto& [path, extent] : ExpectedExtents(disc))
        EXPECT_TRUE(ReadFileBytes(out + "/moved/" + path.substr(9)) ==
                    ImageBytes(extent.first, extent.second))
            << path;
}

// --- recovering what can be read -----------------------------------------------------------

// The tree of TwoTitleSets behind an anchor, and a mapfile whose unrescued blocks are given as
// sector ranges [first, end) of VTS_01_1.VOB (sectors 2005-2044).
class ToolRecovery : public ToolEndToEnd {
protected:
    void SetUp() override {
        disc = recorder::TwoTitleSets();
        disc.placement = recorder::Placement::Anchor704;
        image = MakeImage(disc);
    }
    // Fills the gaps between the bad ranges with rescued blocks, so the map covers the image
    // without holes. For {2010, 2012} and {2030, 2031} it lists 0-2009 good, 2010-2011 bad,
    // 2012-2029 good, 2030 bad and the rest good. The ranges must be in rising order, apart from
    // each other and inside the image, or the unsigned differences wrap. MakeImage has to run
    // first, since the size comes from m_image.
    std::string MapFile(const std::vector<std::pair<uint64_t, uint64_t>>& bad) {
        const uint64_t sectors = m_image.size() / kSector;
        std::string text = "# Mapfile. Created by GNU ddrescue version 1.27\n0x0 + 1\n";
        uint64_t next = 0;
        // Large enough for the longest case: a line takes at most 40 characters with two 64-bit
        // numbers in hex, so two lines and the final zero need 81.
        char line[96];
        for (const auto& [first, end] : bad) {
            std::snprintf(line, sizeof line, "0x%llx 0x%llx +\n0x%llx 0x%llx -\n",
                          static_cast<unsigned long long>(next * kSector),
                          static_cast<unsigned long long>((first - next) * kSector),
                          static_cast<unsigned long long>(first * kSector),
                          static_cast<unsigned long long>((end - first) * kSector));
            text += line;
            next = end;
        }
        std::snprintf(line, sizeof line, "0x%llx 0x%llx +\n",
                      static_cast<unsigned long long>(next * kSector),
                      static_cast<unsigned long long>((sectors - next) * kSector));
        text += line;
        // The name is fixed, so a test that needs several maps must use each one before it asks
        // for the next.
        return folder.Write("disc.map", std::vector<uint8_t>(text.begin(), text.end()));
    }

    recorder::Disc disc;
    // The path of the image, while m_image of the base class holds its bytes. Truncating the file
    // at this path leaves those bytes as they were.
    std::string image;
};

TEST_F(ToolRecovery, SkipErrorsWritesUnreadableSectorsAsZerosAndReportsThem) {
    // The image file still has its real data in these sectors; only the map calls them bad. Zeros
    // in the output therefore show that the tool follows the map and does not simply read what is
    // there.
    const std::string map = MapFile({{2010, 2012}, {2030, 2031}});
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--skip-errors", "--mapfile", map});
    EXPECT_EQ(r.status, 4) << r.err;

    std::string expected = ImageBytes(2005, 40 * kSector);
    // Sector 2010 is the sixth of the file, at byte 5 * 2048 = 10240, and sector 2030 lies at byte
    // 25 * 2048 = 51200. These are the offsets the report below must give.
    for (const uint64_t s : {2010u, 2011u, 2030u})
        expected.replace((s - 2005) * kSector, kSector, std::string(kSector, '\0'));
    EXPECT_TRUE(ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB") == expected);
    for (const auto& [path, extent] : ExpectedExtents(disc)) {
        if (path == "VIDEO_TS/VTS_01_1.VOB")
            continue;
        EXPECT_TRUE(ReadFileBytes(out + "/" + path) == ImageBytes(extent.first, extent.second))
            << path;
    }
    const std::string report =
        "Unreadable sectors, written as zeros (3 sectors):\n"
        "  VIDEO_TS/VTS_01_1.VOB  bytes 10240-14335  sectors 2010-2011: marked unreadable\n"
        "  VIDEO_TS/VTS_01_1.VOB  bytes 51200-53247  sector 2030: marked unreadable\n";
    EXPECT_EQ(ReadFileBytes(out + "/recovery-report.txt"), report);
    // On standard error as the tool's own lines read.
    EXPECT_NE(r.err.find("tempvmgi: u" + report.substr(1)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("completed with unreadable sectors"), std::string::npos) << r.err;

    // A second run does not overwrite the report without --force.
    const ToolResult again = Run({"extract", image, out, "--skip-errors", "--mapfile", map});
    EXPECT_EQ(again.status, 1);
}

TEST_F(ToolRecovery, WithoutSkipErrorsTheFirstUnreadableSectorEndsTheRun) {
    const std::string map = MapFile({{2010, 2012}});
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--mapfile", map});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VIDEO_TS/VTS_01_1.VOB at sector 2010"), std::string::npos) << r.err;
    const std::vector<std::string> left = FolderNames(out + "/VIDEO_TS");
    EXPECT_EQ(std::count(left.begin(), left.end(), "VTS_01_1.VOB"), 0);
    // The file being written when the run stopped must not remain under a temporary name either.
    for (const std::string& name : left)
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(ToolRecovery, TruncatedImageIsRecoveredAsFarAsItGoes) {
    const uint64_t bup = disc.titleSets[1].bupStartSector;  // the last file on the disc
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>((bup + 1) * kSector)), 0);
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--skip-errors"});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string bupBytes = ReadFileBytes(out + "/VIDEO_TS/VTS_02_0.BUP");
    // The backup is two sectors long. Its first still comes from the image, and the second is
    // filled with zeros, so the file keeps its full size.
    EXPECT_TRUE(bupBytes == ImageBytes(bup, kSector) + std::string(kSector, '\0'));
    EXPECT_NE(ReadFileBytes(out + "/recovery-report.txt")
                  .find("VIDEO_TS/VTS_02_0.BUP  bytes 2048-4095  sector " +
                        std::to_string(bup + 1) + ": outside the medium\n"),
              std::string::npos);
}

TEST_F(ToolRecovery, ImageRescuedPartlyByDdrescueIsRecoveredAsFarAsItWasRescued) {
    // ddrescue copies the image up to sector 2020, in the middle of VTS_01_1.VOB, and leaves
    // the rest untried in its mapfile.
    const std::string rescued = folder.File("rescued.img");
    const std::string map = folder.File("rescued.map");
    // Needs ddrescue on the path. -s limits the copy to the first 2020 sectors, and -b sets the
    // sector size to that of the disc. The single quotes protect paths with spaces.
    const std::string command = "ddrescue -q -b 2048 -s " + std::to_string(2020 * kSector) + " '" +
                                image + "' '" + rescued + "' '" + map + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", rescued, out, "--skip-errors", "--mapfile", map});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string vob = ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB");
    // The file starts at sector 2005, so 15 of its 40 sectors were copied and 25 are zeros. The
    // gap runs from byte 15 * 2048 = 30720 to 40 * 2048 - 1 = 81919.
    EXPECT_TRUE(vob == ImageBytes(2005, 15 * kSector) + std::string(25 * kSector, '\0'));
    EXPECT_NE(ReadFileBytes(out + "/recovery-report.txt")
                  .find("VIDEO_TS/VTS_01_1.VOB  bytes 30720-81919  sectors 2020-2044"),
              std::string::npos);
    // The files before the rescued part's end are whole.
    EXPECT_TRUE(ReadFileBytes(out + "/VIDEO_TS/VTS_01_0.IFO") == ImageBytes(2000, 3 * kSector));
}

TEST_F(ToolRecovery, InfoNamesTheFilesThatBadAreasAndATruncationHit) {
    const std::string map = MapFile({{2010, 2012}, {2030, 2031}});
    const ToolResult bad = Run({"info", image, "--mapfile", map});
    EXPECT_EQ(bad.status, 0) << bad.err;
    // Two bad ranges in one file give two warnings, and info still succeeds, because it reads the
    // record and not the files' contents.
    EXPECT_EQ(bad.err,
              "tempvmgi: warning: VIDEO_TS/VTS_01_1.VOB: bytes 10240-14335 (sectors 2010-2011) lie "
              "in the mapfile's bad areas\n"
              "tempvmgi: warning: VIDEO_TS/VTS_01_1.VOB: bytes 51200-53247 (sector 2030) lie "
              "in the mapfile's bad areas\n");

    const uint64_t bup = disc.titleSets[1].bupStartSector;
    // The image is cut only after the mapfile run, which needs it whole. The second run has no
    // mapfile, so its one warning comes from the image's length alone.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>((bup + 1) * kSector)), 0);
    const ToolResult cut = Run({"info", image, "--json"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.err, "tempvmgi: warning: VIDEO_TS/VTS_02_0.BUP: bytes 2048-4095 (sector " +
                           std::to_string(bup + 1) +
                           ") lie past the end of the image (is the image truncated?)\n");
}

TEST_F(ToolRecovery, AMapfileThatIsNotOneIsAClearError) {
    const std::string text = "this is not a mapfile\n";
    const std::string map =
        folder.Write("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
    const ToolResult r = Run({"info", image, "--mapfile", map});
    EXPECT_EQ(r.status, 1);
    // The 1 after the path is the line of the mapfile where reading failed, in the form compilers
    // use for errors.
    EXPECT_EQ(r.err, "tempvmgi: " + map +
                         ":1: expected the status line 'position status [pass]' (is it a GNU "
                         "ddrescue mapfile?)\n");
}

TEST_F(ToolRecovery, ImageIsNeverWritten) {
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0);
    const std::string bytes = ReadFileBytes(image);
    const std::string out = folder.File("out");
    // The order matters for extract: the first run fills the folder, and the second needs --force
    // because the files are then there. With no bad sectors, --skip-errors still ends in 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", image},
          {"info", image, "--json"},
          {"ls", image, "-l"},
          {"cat", image, "VIDEO_TS/VTS_01_0.IFO"},
          {"extract", image, out},
          {"extract", image, out, "--force", "--skip-errors"}}) {
        EXPECT_EQ(Run(args).status, 0) << args[0];
    }
    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The nanoseconds are compared too, since a write within the same second would leave tv_sec
    // unchanged. The byte comparison after it covers a change that left time and size alone.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
}

}  // namespace

// --- a record with a bad sector ------------------------------------------------------------

// Twelve title sets and twenty titles: a record of three sectors at 1248-1250 behind the anchor
// at 704, which names a second copy at 1280.
class ToolDamagedRecord : public ToolRecovery {
protected:
    // Does not call the base's SetUp: the disc starts empty instead of as TwoTitleSets, and no
    // image is made. Each test changes the disc as it needs and then calls MakeImage itself,
    // before MapFile.
    void SetUp() override {
        // Each set starts 40 sectors after the one before, from 2000 to 2440, which leaves room
        // for its few files without overlap.
        for (uint32_t i = 0; i < 12; ++i)
            disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000 + 40 * i, 2, 0, 10));
        // Titles go round the sets: titles 1 to 12 are the first of sets 1 to 12, and titles 13 to
        // 20 the second of sets 1 to 8. For i = 12 this gives set 1, title 2.
        for (uint8_t i = 0; i < 20; ++i)
            disc.titles.push_back(
                {static_cast<uint8_t>(i % 12 + 1), static_cast<uint8_t>(i / 12 + 1), 0x3C, 1});
        disc.placement = recorder::Placement::Anchor704;
    }
    // Takes the output of info with --json; other text would make the parser throw. Where titles
    // is not an array it counts as 0, so a failed run can still be compared with the full number.
    size_t Titles(const ToolResult& info) {
        const nlohmann::json j = nlohmann::json::parse(info.out);
        return j["titles"].is_array() ? j["titles"].size() : 0;
    }
};

TEST_F(ToolDamagedRecord, ABadSectorInTheRecordIsNamedAndNeverEndsInSuccess) {
    // The division rounds down: a record of, say, 5000 bytes gives 2 and takes up three sectors,
    // the last one partly filled. Sector 1249 is then in the middle, with the start of the record
    // still readable.
    ASSERT_EQ(recorder::RecordBytes(disc).size() / kSector, 2u);  // three sectors
    image = MakeImage(disc);
    const std::string map = MapFile({{1249, 1250}});
    const std::string named = "sector 1249 (the record): the sector is marked unreadable";

    const ToolResult info = Run({"info", image, "--json", "--mapfile", map});
    EXPECT_EQ(info.status, 1) << info.err;
    EXPECT_NE(info.err.find(named), std::string::npos) << info.err;
    EXPECT_LT(Titles(info), disc.titles.size());  // what the plug-in made of the first sector

    for (const char* command : {"ls", "cat"}) {
        std::vector<std::string> args{command, image, "--mapfile", map};
        if (std::string(command) == "cat")
            args.push_back("VIDEO_TS/VIDEO_TS.IFO");
        const ToolResult r = Run(args);
        EXPECT_EQ(r.status, 1) << command;
        // A tree or a file made from half a record would look complete to whoever reads the
        // output, so nothing at all may be printed.
        EXPECT_TRUE(r.out.empty()) << command;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }

    const std::string out = folder.File("out");
    const ToolResult refused = Run({"extract", image, out, "--mapfile", map});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(named), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--skip-errors"), std::string::npos) << refused.err;
    // The refusal comes before the first file is written. That is also why the next run can use
    // the same folder without --force.
    EXPECT_TRUE(FolderNames(out).empty());

    const ToolResult skipped = Run({"extract", image, out, "--skip-errors", "--mapfile", map});
    EXPECT_EQ(skipped.status, 4) << skipped.err;
    const std::string report = ReadFileBytes(out + "/recovery-report.txt");
    EXPECT_NE(report.find("  " + named + "\n"), std::string::npos) << report;
}

TEST_F(ToolDamagedRecord, AnImageCutShortInTheRecordSaysWhereItEnds) {
    image = MakeImage(disc);
    // Keeps sectors 0 to 1248: the record's first sector is there and the rest is gone. The status
    // is 1 and not 3, because a record was found but could not be read to its end.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(1249 * kSector)), 0);
    const ToolResult info = Run({"info", image});
    EXPECT_EQ(info.status, 1) << info.err;
    EXPECT_NE(info.err.find("sector 1249 (the record): the sector lies outside the image"),
              std::string::npos)
        << info.err;
}

// A bad sector inside the first copy: the host hides that copy and offers the medium again. A
// bad first sector: the plug-in finds no record there and reads the second copy itself; the
// host names what it could not read, and neither is damage.
TEST_F(ToolDamagedRecord, TheSecondCopyStandsInForADamagedFirstOne) {
    disc.secondCopy = true;
    image = MakeImage(disc);
    const struct {
        uint64_t bad;
        std::string said;
    } cases[] = {
        {1249, "read its second copy at sector 1280 instead"},
        {1248,
         "the record's first copy at sector 1248 could not be read (sector 1248 (the record's "
         "first copy): the sector is marked unreadable); its second copy at sector 1280 was read "
         "instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        // The end of a range is not part of it, so this marks the one sector and leaves the other
        // copy readable.
        const std::string map = MapFile({{c.bad, c.bad + 1}});
        const ToolResult info = Run({"info", image, "--json", "--mapfile", map});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(Titles(info), disc.titles.size());
        EXPECT_NE(info.err.find(c.said), std::string::npos) << info.err;
        // Both cases must end at the second copy, whichever of the two ways led there.
        EXPECT_EQ(nlohmann::json::parse(info.out)["location"]["start_sector"], 1280);

        const std::string out = folder.File("out" + std::to_string(c.bad));
        const ToolResult r = Run({"extract", image, out, "--mapfile", map});
        // Success without --skip-errors: a readable second copy makes the result complete, so the
        // bad sector in the first does not count as a loss.
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& [path, extent] : ExpectedExtents(disc))
            EXPECT_TRUE(ReadFileBytes(out + "/" + path) == ImageBytes(extent.first, extent.second))
                << path;
    }
}

// When the search finds nothing, the reads it could not make and the records it could not see
// are named.
TEST_F(ToolDamagedRecord, NoRecordFoundNamesFailedReadsAndRecordsOutOfSight) {
    disc.recordSector = 1300;  // not a fixed sector: only the anchor leads there
    image = MakeImage(disc);
    // With the anchor at 704 marked bad, nothing leads to sector 1300 any more. The record itself
    // is still readable, so the tool can point to it.
    const std::string map = MapFile({{704, 705}});
    const ToolResult r = Run({"info", image, "--mapfile", map});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("the search could not read sector 704 (the anchor): the sector is "
                         "marked unreadable: re-read these sectors"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a record's signature lies at sector 1300 (byte 2662400), where the "
                         "search does not look: --track 0:1316 --medium track-end would find it"),
              std::string::npos)
        << r.err;
    // Tries the very options the message suggests. The track-end search looks 16 sectors before
    // the end, and 1316 - 16 = 1300.
    const ToolResult found =
        Run({"info", image, "--mapfile", map, "--track", "0:1316", "--medium", "track-end"});
    EXPECT_EQ(found.status, 0) << found.err;

    // A padded image: the track-end search looks 16 sectors before the end of the padding.
    recorder::Disc trackEnd = recorder::TwoTitleSets();
    const std::string padded = MakeImage(trackEnd, "padded.img");
    const uint64_t record = recorder::RecordStartSector(trackEnd);
    // truncate makes the file longer here and fills the new part with zeros. The track ends at
    // record + 16, so this adds 100 sectors of padding, and a search from the new end looks at
    // record + 100 and misses the record.
    ASSERT_EQ(::truncate(padded.c_str(), static_cast<off_t>((record + 116) * kSector)), 0);
    const ToolResult p = Run({"info", padded});
    EXPECT_EQ(p.status, 3) << p.err;
    EXPECT_NE(p.err.find("lies at sector " + std::to_string(record) + " (byte " +
                         std::to_string(record * kSector) +
                         "), where the search does not look: "
                         "--track 0:" +
                         std::to_string(record + 16) + " --medium track-end"),
              std::string::npos)
        << p.err;
}
