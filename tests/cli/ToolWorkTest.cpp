// The tool's own work, against a stand-in plug-in whose tree a test writes into the image:
// sorting, listing, reading in chunks, extracting safely, refusing hostile names, and the
// messages for read errors, full disks and interruptions.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/DVDTableTestSupport.h"
#include "tests/support/TitleSetImage.h"
#include "tests/support/VideoManagerImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every name in a folder tree, relative to it; folders end in '/'.
void ListInto(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
    DIR* dir = ::opendir((root + "/" + prefix).c_str());
    // A folder that cannot be opened adds nothing, so listing an output folder that does not exist
    // yet gives an empty list instead of a failure. The interruption test relies on this while it
    // polls for the first file.
    if (dir == nullptr)
        return;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        // The zeroed struct matters when the entry vanishes between readdir and lstat, as can
        // happen while the tool is still running: the mode stays 0 and the name is listed as a
        // plain file. lstat also keeps the walk from following links out of the tree.
        struct stat st {};
        ::lstat((root + "/" + path).c_str(), &st);
        out.push_back(path + (S_ISDIR(st.st_mode) ? "/" : ""));
        if (S_ISDIR(st.st_mode))
            ListInto(root, path, out);
    }
    ::closedir(dir);
}
std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    ListInto(root, "", out);
    // readdir promises no order, so the list is sorted to be comparable with a fixed one. A folder
    // comes directly before its contents, because "VIDEO_TS/" is a prefix of
    // "VIDEO_TS/VIDEO_TS.IFO".
    std::sort(out.begin(), out.end());
    return out;
}

// Google Test builds a new fixture for each test, so the folder and the image copy are not shared
// between tests. Within one test they are: a second MakeImage writes disc.img again and replaces
// m_image.
class ToolWork : public ::testing::Test {
protected:
    // The image: the manifest in sector 0, the pattern everywhere else, and optional blocks.
    std::string MakeImage(
        const std::string& manifest, uint64_t sectors,
        const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& blocks = {}) {
        // The size is given in sectors and fixes where the image ends. Tests choose it
        // deliberately, for example 60 sectors to cut off a file that should run to sector 69.
        std::vector<uint8_t> image = PatternImage(sectors * kSector);
        const std::string text = "FAKE-TARN-PLUGIN\n" + manifest;
        // The manifest has to stay below one sector. The rest of sector 0 is zeroed, so at least
        // one zero byte follows the text, and the copy does not run into sector 1.
        EXPECT_LT(text.size(), kSector);
        std::fill(image.begin(), image.begin() + kSector, 0);
        std::copy(text.begin(), text.end(), image.begin());
        // Blocks go over the pattern after it is laid down, at sector * kSector. There is no
        // bounds check here: the caller must make the image large enough for the last block.
        for (const auto& [sector, bytes] : blocks)
            std::copy(bytes.begin(), bytes.end(), image.begin() + sector * kSector);
        // Kept so that ImageBytes can supply expected contents without reading the file the tool
        // has worked on.
        m_image = image;
        return folder.Write("disc.img", image);
    }
    // The bytes the image holds from a sector on.
    std::string ImageBytes(uint64_t sector, uint64_t size) const {
        // The range must lie inside the image made last. The size is in bytes and need not fill
        // whole sectors: ImageBytes(40, 5000) ends 904 bytes into sector 42.
        return std::string(m_image.begin() + sector * kSector,
                           m_image.begin() + sector * kSector + size);
    }
    // A disc of one title whose single cell plays the three sectors of VTS_01_1.VOB.
    std::string OneTitleImage() {
        // The one chapter points to program 1 of program chain 1, whose only cell covers sectors 0
        // to 2 of the title's video. That is 3 * 2048 = 6144 bytes, exactly the size the manifest
        // gives VTS_01_1.VOB. The information file is written at sector 30 and the title table at
        // sector 20, so both are real structures here and not the pattern.
        titlesetimage::TitleSetLayout layout;
        layout.titles = {{{1, 1}}};
        layout.chains = {{0x00000150, {1}, {{0x00000150, 0, 2}}}};
        const titlesetimage::Bytes ifo = titlesetimage::Make(layout);
        return MakeImage(
            "search track-end\n"
            "location 10 none 4000\n"
            "dir VIDEO_TS\n"
            "mem VIDEO_TS.IFO 20 6144\n"
            "file VTS_01_0.IFO 30 " +
                std::to_string(ifo.size()) +
                "\n"
                "file VTS_01_1.VOB 40 6144\n"
                "end\n",
            64, {{20, VideoManagerBytes({Title(1, 1, 1, 30)})}, {30, ifo}});
    }
    ToolResult Run(std::vector<std::string> args) {
        // The arguments are taken by value, so the added option does not reach the caller's list.
        // Tests that start the process by other means than Run have to pass --plugin themselves.
        args.push_back("--plugin");
        args.push_back(TEMPVMGI_FAKE_PLUGIN_PATH);
        return RunTool(args);
    }

    TempFolder folder;
    std::vector<uint8_t> m_image;
};

// A small disc in the order the plug-in might keep it: not sorted.
const char* const kSmallDisc =
    "search track-end\n"
    "location 10 none 4000\n"
    "dir VIDEO_TS\n"
    "file VTS_01_1.VOB 40 5000\n"
    "mem VIDEO_TS.IFO 20 6144\n"
    "file VTS_01_0.IFO 30 4096\n"
    "end\n"
    "dir AUDIO_TS\n"
    "end\n";

// The manifest names VIDEO_TS before AUDIO_TS and the VOB before the information files, so output
// in manifest order would fail here.
TEST_F(ToolWork, LsShowsTheTreeSortedByName) {
    const std::string image = MakeImage(kSmallDisc, 64);
    const ToolResult plain = Run({"ls", image});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out,
              "AUDIO_TS/\nVIDEO_TS/\nVIDEO_TS/VIDEO_TS.IFO\nVIDEO_TS/VTS_01_0.IFO\n"
              "VIDEO_TS/VTS_01_1.VOB\n");
    EXPECT_EQ(plain.err, "");

    const ToolResult wide = Run({"ls", "-l", image});
    EXPECT_EQ(wide.status, 0) << wide.err;
    // The long listing is compared line by line, so a failure names the row that differs. The six
    // lines are the header, two folders and three files; the count is asserted first because the
    // loop below indexes got without checking.
    std::istringstream lines(wide.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 6u) << wide.out;
    // kind, size, first sector, change time, creation time, path
    const char* const expected[] = {
        "type      size     sector  change time          creation time        path",
        "d            0          -  2024-05-02 07:08:09  2024-05-01 07:08:09  AUDIO_TS/",
        "d            0          -  2024-05-02 07:08:09  2024-05-01 07:08:09  VIDEO_TS/",
        "-         6144          -  2024-05-02 07:08:09  2024-05-01 07:08:09  "
        "VIDEO_TS/VIDEO_TS.IFO",
        "-         4096         30  2024-05-02 07:08:09  2024-05-01 07:08:09  "
        "VIDEO_TS/VTS_01_0.IFO",
        "-         5000         40  2024-05-02 07:08:09  2024-05-01 07:08:09  "
        "VIDEO_TS/VTS_01_1.VOB",
    };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], expected[i]);
}

// A path after the image lists that folder's entries or that one file, matched as cat matches
// it; a path that names nothing is refused as cat refuses it.
TEST_F(ToolWork, LsListsAFolderOrAFileInAnyCase) {
    const std::string image = MakeImage(kSmallDisc, 64);
    const std::string files =
        "VIDEO_TS/VIDEO_TS.IFO\nVIDEO_TS/VTS_01_0.IFO\nVIDEO_TS/VTS_01_1.VOB\n";
    const std::string header =
        "type      size     sector  change time          creation time        path\n";
    // The cases vary letter case and leading and trailing slashes, yet the output keeps the disc's
    // own spelling. An empty folder is a success with no output, or with the header alone under
    // -l, while "/" lists the whole tree.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"VIDEO_TS"}, files},
        {{"video_ts/"}, files},
        {{"/VIDEO_TS/"}, files},
        {{"AUDIO_TS"}, ""},
        {{"/"}, "AUDIO_TS/\nVIDEO_TS/\n" + files},
        {{"video_ts/vts_01_1.vob"}, "VIDEO_TS/VTS_01_1.VOB\n"},
        {{"-l", "VIDEO_TS/VTS_01_0.IFO"},
         header + "-         4096         30  2024-05-02 07:08:09  2024-05-01 07:08:09  "
                  "VIDEO_TS/VTS_01_0.IFO\n"},
        {{"-l", "AUDIO_TS"}, header},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"ls", image};
        // The case's arguments go after the image, so this also covers -l standing behind a
        // positional argument.
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const ToolResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The last of these lies in a folder that exists but is empty, so finding the parent must not
    // be enough. The message repeats the path as the user typed it.
    for (const char* missing : {"VIDEO_TS/VTS_09_1.VOB", "NOTHING", "AUDIO_TS/X"}) {
        SCOPED_TRACE(missing);
        const ToolResult r = Run({"ls", image, missing});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("tempvmgi: ") + image + ": no " + missing +
                             " on the disc (see tempvmgi ls)\n");
        // Running cat on the same path pins the two commands to one wording, so a change to the
        // message in only one of them fails here.
        EXPECT_EQ(r.err, Run({"cat", image, missing}).err);
    }
}

TEST_F(ToolWork, InfoJsonHoldsEveryField) {
    // The arguments are title set, title within the set, chapters and start sector, as the rows
    // below show: Title(2, 1, 12, 50) becomes number 3 with title_set 2, title_in_set 1, 12
    // chapters and start sector 50.
    const std::vector<DVDVideo::TT_SRP> titles = {Title(1, 1, 3, 30), Title(1, 2, 1, 30),
                                                  Title(2, 1, 12, 50)};
    const std::string image = MakeImage(
        "search anchor\n"
        "location 10 12 4000\n"
        "dir VIDEO_TS\n"
        "mem VIDEO_TS.IFO 20 6144\n"
        "file VTS_01_0.IFO 30 4096\n"
        "file VTS_02_1.VOB 50 8192\n"
        "end\n",
        64, {{20, VideoManagerBytes(titles)}});
    // The image makes two different failures: VTS_01_0.IFO exists but holds only the pattern,
    // while title set 2 has a VOB and no information file at all. Neither may make the command
    // fail, since the title table itself is readable.
    const ToolResult r = Run({"info", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["plugin"]["name"], "Fake Test Plug-in");
    EXPECT_EQ(j["plugin"]["version"], "2.3");
    EXPECT_EQ(j["search"], "anchor");
    EXPECT_EQ(j["location"],
              nlohmann::json({{"start_sector", 10}, {"secondary_sector", 12}, {"size", 4000}}));
    EXPECT_EQ(j["format_version"], 2);
    // The title table's fields; the title sets' information files are the pattern (set 1) or
    // missing (set 2), so the details are unknown, and each title says why.
    const nlohmann::json rows = nlohmann::json::parse(R"([
        {"number": 1, "title_set": 1, "title_in_set": 1, "chapters": 3, "start_sector": 30},
        {"number": 2, "title_set": 1, "title_in_set": 2, "chapters": 1, "start_sector": 30},
        {"number": 3, "title_set": 2, "title_in_set": 1, "chapters": 12, "start_sector": 50}
    ])");
    ASSERT_EQ(j["titles"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::json& t = j["titles"][i];
        // Only the fields named in the rows are compared, so other fields in a title do not
        // disturb this loop. The trace gives the title's index and the key.
        for (const auto& [key, value] : rows[i].items())
            EXPECT_EQ(t[key], value) << i << " " << key;
        // A detail that could not be read must be null and not 0 or an empty list, which a reader
        // of the JSON would take for a real value.
        for (const char* key :
             {"information_file", "information_file_problem", "duration_ms", "duration", "video",
              "audio", "subpictures", "chapter_list", "cells", "extents"})
            EXPECT_TRUE(t[key].is_null()) << i << " " << key << ": " << t[key];
    }
    EXPECT_EQ(j["titles"][0]["error"],
              "VIDEO_TS/VTS_01_0.IFO does not give the titles (title set 1: its information file "
              "does not begin with DVDVIDEO-VTS), and VIDEO_TS/VTS_01_0.BUP is not on the disc");
    EXPECT_EQ(j["titles"][2]["error"],
              "VIDEO_TS/VTS_02_0.IFO is not on the disc, and VIDEO_TS/VTS_02_0.BUP is not on "
              "the disc");
    // The whole array is compared, so an extra file or an extra field fails. The file held in
    // memory has a null start_sector.
    EXPECT_EQ(j["files"], nlohmann::json::parse(R"([
        {"path": "VIDEO_TS/VIDEO_TS.IFO", "size": 6144, "start_sector": null},
        {"path": "VIDEO_TS/VTS_01_0.IFO", "size": 4096, "start_sector": 30},
        {"path": "VIDEO_TS/VTS_02_1.VOB", "size": 8192, "start_sector": 50}
    ])"));
}

// A title whose second cell runs on from VTS_01_1.VOB into VTS_01_2.VOB, with a sub-picture
// stream; its information file is garbled, so info reads the backup and says so.
TEST_F(ToolWork, InfoPlacesCellsAcrossVobsAndFallsBackToTheBackup) {
    titlesetimage::TitleSetLayout layout;
    // Two chapters, at programs 1 and 2 of chain 1; the chain's list {1, 2} gives the first cell
    // of each program.
    layout.titles = {{{1, 1}, {1, 2}}};
    // 25 fps times: 1 s 10 frames and 2 s; the chain plays both, 3 s 10 frames.
    layout.chains = {{0x00000350, {1, 2}, {{0x00000150, 0, 1}, {0x00000240, 2, 4}}}};
    layout.subpictures = {{0x01, 0, 'd', 'e', 0, 0}};
    const titlesetimage::Bytes ifo = titlesetimage::Make(layout);
    // The backup is written at sector 60 of a 64-sector image, so anything above four sectors
    // would be copied past the end of the buffer. This has to be an ASSERT, to stop before
    // MakeImage runs.
    ASSERT_LE(ifo.size(), 4 * kSector);
    // Only sector 60 receives the real information file. Sector 30 keeps the pattern, which is
    // what makes VTS_01_0.IFO unreadable and forces the use of the .BUP.
    const std::string image = MakeImage(
        "search track-end\n"
        "location 10 none 4000\n"
        "dir VIDEO_TS\n"
        "mem VIDEO_TS.IFO 20 6144\n"
        "file VTS_01_0.IFO 30 " +
            std::to_string(ifo.size()) +
            "\n"
            "file VTS_01_1.VOB 40 6144\n"
            "file VTS_01_2.VOB 50 4096\n"
            "file VTS_01_0.BUP 60 " +
            std::to_string(ifo.size()) +
            "\n"
            "end\n",
        64, {{20, VideoManagerBytes({Title(1, 1, 2, 30)})}, {60, ifo}});

    const ToolResult r = Run({"info", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json t = nlohmann::json::parse(r.out)["titles"].at(0);
    // The summary counts whole seconds, so 3400 ms appears as 3, while the title itself keeps its
    // milliseconds.
    EXPECT_EQ(nlohmann::json::parse(r.out)["summary"],
              nlohmann::json::parse(R"({"titles": 1, "total_seconds": 3})"));
    EXPECT_EQ(t["disc_sector"], 30);
    EXPECT_EQ(t["information_file"], "VIDEO_TS/VTS_01_0.BUP");
    EXPECT_EQ(t["information_file_problem"],
              "does not give the titles (title set 1: its information file does not begin with "
              "DVDVIDEO-VTS)");
    EXPECT_TRUE(t["error"].is_null());
    EXPECT_EQ(t["duration_ms"], 3400);
    EXPECT_EQ(t["duration"], "0:00:03.400");
    // The second chapter starts where the first cell ends, at 1400 ms.
    EXPECT_EQ(t["chapter_list"], nlohmann::json::parse(R"([
        {"number": 1, "start_ms": 0, "start": "0:00:00.000", "program_chain": 1, "program": 1,
         "first_cell": 1},
        {"number": 2, "start_ms": 1400, "start": "0:00:01.400", "program_chain": 1,
         "program": 2, "first_cell": 2}
    ])"));
    EXPECT_EQ(t["subpictures"], nlohmann::json::parse(R"([{"number": 1, "language": "de"}])"));
    EXPECT_EQ(t["audio"], nlohmann::json::parse(R"([{"number": 1, "format": "AC-3",
        "channels": 2, "sample_rate": 48000, "language": "en"}])"));
    // Cell sectors count through the VOBs as if they were one file. VTS_01_1.VOB holds sectors 0
    // to 2 and VTS_01_2.VOB sectors 3 and 4, so cell 2 (2 to 4) is split after its first sector.
    // That sector joins cell 1 (0 to 1) into one extent of 6144 bytes, and the other two become
    // 4096 bytes at disc sector 50.
    EXPECT_EQ(t["extents"], nlohmann::json::parse(R"([
        {"file": "VIDEO_TS/VTS_01_1.VOB", "first_byte": 0, "bytes": 6144, "first_sector": 40,
         "last_sector": 42},
        {"file": "VIDEO_TS/VTS_01_2.VOB", "first_byte": 0, "bytes": 4096, "first_sector": 50,
         "last_sector": 51}
    ])"));

    const ToolResult text = Run({"info", image});
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 can only match at the start of the text, so a result of 0 means that
    // the output begins with this line.
    EXPECT_EQ(text.out.rfind("summary   1 recording (title), 0:00:03 in total\n", 0), 0u)
        << text.out;
    for (const char* line : {
             "      1          1             1         2            30   0:00:03.400\n",
             "  title set 1 read from VIDEO_TS/VTS_01_0.BUP: VTS_01_0.IFO does not give the "
             "titles",
             "    subpicture 1  de\n",
             "    chapters    1 0:00:00.000 2 0:00:01.400\n",
             "    plays       VIDEO_TS/VTS_01_1.VOB sectors 0-2 (disc sectors 40-42)\n",
             "    plays       VIDEO_TS/VTS_01_2.VOB sectors 0-1 (disc sectors 50-51)\n",
         })
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " not in:\n" << text.out;

    // A cell beyond the title video objects: the title is listed, its details are not.
    layout.chains[0].cells[1].lastSector = 5;
    // The two VOBs hold five sectors, numbered 0 to 4, so a last sector of 5 is the smallest value
    // that lies outside.
    const titlesetimage::Bytes beyond = titlesetimage::Make(layout);
    // This time the information file is readable and stands at sector 30, with no backup on the
    // disc. The complaint is therefore about the cell and not about the file's format.
    const std::string image2 = MakeImage(
        "search track-end\n"
        "location 10 none 4000\n"
        "dir VIDEO_TS\n"
        "mem VIDEO_TS.IFO 20 6144\n"
        "file VTS_01_0.IFO 30 " +
            std::to_string(beyond.size()) +
            "\n"
            "file VTS_01_1.VOB 40 6144\n"
            "file VTS_01_2.VOB 50 4096\n"
            "end\n",
        64, {{20, VideoManagerBytes({Title(1, 1, 2, 30)})}, {30, beyond}});
    const ToolResult r2 = Run({"info", image2, "--json"});
    // One title with unusable details does not fail the command; the reason goes into that title's
    // error field.
    ASSERT_EQ(r2.status, 0) << r2.err;
    const nlohmann::json t2 = nlohmann::json::parse(r2.out)["titles"].at(0);
    EXPECT_EQ(t2["error"],
              "VIDEO_TS/VTS_01_0.IFO: its cell 2 of program chain 1 ends at sector 5, beyond the "
              "5 sectors of the title set's title video objects");
    EXPECT_TRUE(t2["duration_ms"].is_null());
}

// export writes its titles by name into a folder: a disc image by one of those names stays.
TEST_F(ToolWork, ExportNeverReplacesTheImageByATitlesName) {
    const std::string image = OneTitleImage();
    // Read before any export runs, as the reference for the comparison inside the loop.
    const std::string bytes = ReadFileBytes(image);
    const std::string titles = folder.File("titles");
    ASSERT_EQ(::mkdir(titles.c_str(), 0755), 0);
    for (const char* name : {"Title 01.mpg", "export-report.txt"}) {
        SCOPED_TRACE(name);
        const std::string named = titles + "/" + name;
        // A hard link makes the name in the output folder the same file as the image, so writing
        // to it would destroy the image. The two names are the title's own file and the report
        // that export writes beside it.
        ASSERT_EQ(::link(image.c_str(), named.c_str()), 0);
        // --force would normally allow an existing file to be replaced, so the refusal has to come
        // from recognising the image and not from the ordinary overwrite check.
        const ToolResult r =
            Run({"export", named, titles, "--format", "mpg", "--force", "--skip-errors"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(named + " is the disc image " + named + " itself"), std::string::npos)
            << r.err;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary image.
        EXPECT_TRUE(ReadFileBytes(image) == bytes);
        // Removed so that the next name is tested alone; otherwise the first link would still be
        // in the folder.
        ASSERT_EQ(::unlink(named.c_str()), 0);
    }
}

// A killed export's unfinished titles go with the next export into the folder; a live run's
// and names that only look like ours stay.
TEST_F(ToolWork, ExportRemovesTheUnfinishedTitlesOfAKilledRun) {
    const std::string image = OneTitleImage();
    // The child exists only to supply the process number of a run that has ended. It leaves
    // through _exit so that it does not run the test program's exit handlers or flush its copied
    // buffers. waitpid has to reap it, because until then the number still belongs to a zombie
    // process.
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    // The test's own process is alive throughout the export, so its number stands for a run still
    // in progress.
    const std::string live = std::to_string(::getpid());
    // A leftover goes only if its name has the form export uses and its process is gone. The last
    // three cases have a dead process but fail on the name: a one-digit title number, a format
    // that is not recognised, and a file that is neither a title nor the report.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".Title 01.mpg.part-" + dead, true},
        {".Title 07.mkv.part-" + dead, true},  // another title, another format
        {".export-report.txt.part-" + dead, true},
        {".Title 01.mpg.part-" + live, false},
        {".Title 1.mpg.part-" + dead, false},
        {".Title 01.avi.part-" + dead, false},
        {".notes.txt.part-" + dead, false},
    };
    const std::string out = folder.File("titles");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    for (const auto& c : cases)
        std::ofstream(out + "/" + c.name) << "partial";
    const ToolResult r = Run({"export", image, out, "--format", "mpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    // access fails once the file is gone, so a non-zero result means removed.
    for (const auto& c : cases)
        EXPECT_EQ(::access((out + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    // The cleanup must not get in the way of the export itself: the title's three sectors arrive
    // in full, 6144 bytes.
    EXPECT_EQ(ReadFileBytes(out + "/Title 01.mpg").size(), 3 * kSector);
}

TEST_F(ToolWork, InfoSaysWhichSearchFoundTheRecordAndWhatItCannotRead) {
    // The stand-in accepts this medium only for the track-end search: auto falls back to it.
    const std::string image = MakeImage(kSmallDisc, 64);
    const ToolResult json = Run({"info", image, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["search"], "track-end");
    EXPECT_TRUE(j["location"]["secondary_sector"].is_null());
    // The pattern in VIDEO_TS.IFO's sectors is no title table: unknown, not empty.
    EXPECT_TRUE(j["titles"].is_null());

    // The same image fails once the search is fixed to anchor, since there is then nothing to fall
    // back to. The exit status is 3, unlike the 1 of an ordinary refusal such as an unknown path.
    const ToolResult anchorOnly = Run({"info", image, "--medium", "anchor"});
    EXPECT_EQ(anchorOnly.status, 3);
    EXPECT_NE(anchorOnly.err.find("anchor search"), std::string::npos) << anchorOnly.err;

    // The map checked below has 10 dots for sectors 0-9, RR for the 4000-byte record, 18 dots, 11
    // for the information file, 8 dots, 111 for the 5000-byte VOB and 21 dots, 64 marks in all.
    // Sectors 20 to 22 stay dots because VIDEO_TS.IFO is listed as in memory and has no disc
    // sector.
    const ToolResult text = Run({"info", image});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line : {
             "plug-in   Fake Test Plug-in, version 2.3\n",
             "search    track-end\n",
             "record    sector 10, 4000 bytes, secondary sector none\n",
             "titles    not available",
             "  VIDEO_TS/VIDEO_TS.IFO            6144 bytes  in memory\n",
             "  VIDEO_TS/VTS_01_1.VOB            5000 bytes  sector 40\n",
         })
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " not in:\n" << text.out;
    // 64 sectors, one mark each: the record at 10-11, title set 1 at 30-31 and 40-42.
    EXPECT_NE(text.out.find("map       |.........."
                            "RR"
                            ".................."
                            "11"
                            "........"
                            "111"
                            ".....................| 64 sectors, 1 per mark\n"),
              std::string::npos)
        << text.out;
}

TEST_F(ToolWork, CatWritesOneFile) {
    const std::string image = MakeImage(kSmallDisc, 64);
    const ToolResult vob = Run({"cat", image, "VIDEO_TS/VTS_01_1.VOB"});
    EXPECT_EQ(vob.status, 0) << vob.err;
    // 5000 bytes are two full sectors and 904 bytes of a third, so the output must stop at the
    // file's size and not at the sector's end.
    EXPECT_EQ(vob.out, ImageBytes(40, 5000));
    EXPECT_EQ(vob.err, "");
    // A leading slash is accepted, and a file held in memory is read like one with a sector.
    const ToolResult ifo = Run({"cat", image, "/VIDEO_TS/VIDEO_TS.IFO"});
    EXPECT_EQ(ifo.status, 0) << ifo.err;
    EXPECT_EQ(ifo.out, ImageBytes(20, 6144));

    const ToolResult folderPath = Run({"cat", image, "VIDEO_TS"});
    EXPECT_EQ(folderPath.status, 1);
    EXPECT_EQ(folderPath.err,
              "tempvmgi: " + image + ": VIDEO_TS is a folder on the disc, not a file\n");
    const ToolResult missing = Run({"cat", image, "VIDEO_TS/VTS_09_1.VOB"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tempvmgi: " + image + ": no VIDEO_TS/VTS_09_1.VOB on the disc (see tempvmgi ls)\n");
}

TEST_F(ToolWork, ExtractWritesEveryFileAsTheDiscHoldsIt) {
    // A file of more than two 4 MiB chunks that does not end on a sector boundary.
    const uint64_t big = 9 * 1024 * 1024 + 123;
    const std::string image =
        MakeImage(std::string(kSmallDisc) + "dir VIDEO_TS\nend\n" + "dir EXTRA\nfile BIG.VOB 100 " +
                      std::to_string(big) + "\nend\n",
                  100 + big / kSector + 1);
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out});
    // The second extraction uses the same output folder without --force, so it also depends on
    // this refusal having left no files there.
    ASSERT_EQ(r.status, 1) << "two folders named VIDEO_TS must be refused: " << r.err;

    // This overwrites disc.img, so image and good name the same file. ImageBytes now follows this
    // version, which is the one the comparisons below need.
    const std::string good = MakeImage(
        std::string(kSmallDisc) + "dir EXTRA\nfile BIG.VOB 100 " + std::to_string(big) + "\nend\n",
        100 + big / kSector + 1);
    const ToolResult ok = Run({"extract", good, out});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    // No progress bar when standard error is not a terminal, only the summary.
    EXPECT_EQ(ok.err.rfind("tempvmgi: extracted 4 files, ", 0), 0u) << ok.err;
    // Exactly one newline: the summary is the only line on standard error.
    EXPECT_EQ(std::count(ok.err.begin(), ok.err.end(), '\n'), 1) << ok.err;
    EXPECT_EQ(ListTree(out),
              (std::vector<std::string>{"AUDIO_TS/", "EXTRA/", "EXTRA/BIG.VOB", "VIDEO_TS/",
                                        "VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_0.IFO",
                                        "VIDEO_TS/VTS_01_1.VOB"}));
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VIDEO_TS.IFO"), ImageBytes(20, 6144));
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_0.IFO"), ImageBytes(30, 4096));
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB"), ImageBytes(40, 5000));
    EXPECT_TRUE(ReadFileBytes(out + "/EXTRA/BIG.VOB") == ImageBytes(100, big));
}

TEST_F(ToolWork, ExtractOverwritesOnlyWithForce) {
    const std::string image = MakeImage(kSmallDisc, 64);
    const std::string out = folder.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((out + "/VIDEO_TS").c_str(), 0755), 0);
    // The folder already existing is no obstacle by itself; only the file inside it conflicts.
    folder.Write("out/VIDEO_TS/VTS_01_0.IFO", {'m', 'i', 'n', 'e'});

    const ToolResult refused = Run({"extract", image, out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tempvmgi: " + out +
                               "/VIDEO_TS/VTS_01_0.IFO already exists; use --force to overwrite "
                               "it\n");
    // The user's file is unchanged, and the listing after it shows that not even the files without
    // a conflict were written. The check thus covers the whole tree before the first write.
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_0.IFO"), "mine");
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{"VIDEO_TS/", "VIDEO_TS/VTS_01_0.IFO"}))
        << "files were written before the refusal";

    const ToolResult forced = Run({"extract", image, out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_0.IFO"), ImageBytes(30, 4096));
    // Two folders and three files; the overwritten one is not left behind under a second name.
    EXPECT_EQ(ListTree(out).size(), 5u);
}

TEST_F(ToolWork, ReadErrorNamesFileAndSectorAndLeavesNoPartialFile) {
    // The VOB runs 10 sectors past the image's end: the first sectors come, then the read fails.
    const std::string image =
        MakeImage("dir VIDEO_TS\nfile VTS_01_0.IFO 30 4096\nfile VTS_01_1.VOB 50 40960\nend\n", 60);
    // The VOB's 40960 bytes are 20 sectors, 50 to 69, while the image ends after sector 59. Sector
    // 60 is thus the first that cannot be read, and the message has to name that one and not the
    // start of the chunk or of the file.
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 60: the sector lies outside "
              "the image (is the image truncated?); run the command again with --skip-errors "
              "--resume to copy the rest with such sectors as zeros\n");
    // The complete file stays; the failed one is gone, under its own and its temporary name.
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{"VIDEO_TS/", "VIDEO_TS/VTS_01_0.IFO"}));

    const ToolResult cat = Run({"cat", image, "VIDEO_TS/VTS_01_1.VOB"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_NE(cat.err.find("at sector 60"), std::string::npos) << cat.err;

    // Tracks given on the command line reach the block access: sector 30 is now outside.
    const ToolResult shortTrack = Run({"cat", image, "VIDEO_TS/VTS_01_0.IFO", "--track", "0:30"});
    EXPECT_EQ(shortTrack.status, 1);
    EXPECT_NE(shortTrack.err.find("VIDEO_TS/VTS_01_0.IFO at sector 30"), std::string::npos)
        << shortTrack.err;
}

TEST_F(ToolWork, AFailedWriteNamesTheFileAndLeavesNoPartialFile) {
    // A limit on the size of the files the tool may write (RLIMIT_FSIZE, ignoring SIGXFSZ):
    // 2 MiB in the 512-byte blocks of dash's ulimit, 4 MiB in bash's 1024-byte ones. The large
    // file fails while the tool is reading ahead of the writer.
    const uint64_t big = 9 * 1024 * 1024;
    const std::string image = MakeImage(
        "dir VIDEO_TS\nfile VTS_01_0.IFO 30 4096\nfile "
        "VTS_01_1.VOB 100 " +
            std::to_string(big) + "\nend\n",
        100 + big / kSector);
    const std::string out = folder.File("out");
    // Ignored signals stay ignored across exec, so a write past the limit returns EFBIG instead of
    // killing the tool. The word after the script becomes $0, here the tool's path, and the rest
    // become "$@". With exec the tool takes the shell's place, so the status collected is its own.
    const ToolResult r = FinishTool(SpawnProgram(
        {"sh", "-c", "trap '' XFSZ; ulimit -f 4096 && exec \"$0\" \"$@\"", TEMPVMGI_TOOL_PATH,
         "extract", image, out, "--plugin", TEMPVMGI_FAKE_PLUGIN_PATH}));
    EXPECT_EQ(r.status, 1);
    // Either limit lies well above the 4096-byte information file and below the 9 MiB VOB, so the
    // first file is completed and the second one fails.
    EXPECT_EQ(r.err, "tempvmgi: cannot write " + out +
                         "/VIDEO_TS/VTS_01_1.VOB: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{"VIDEO_TS/", "VIDEO_TS/VTS_01_0.IFO"}));
}

TEST_F(ToolWork, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    // Names in the manifest are percent-encoded, so %2F puts a slash inside a single name and %07
    // a control character, neither of which could be written plainly. A lone % gives an empty
    // name. The words checked differ by case, so a refusal for the wrong reason fails.
    const struct {
        const char* manifest;
        const char* words;
    } cases[] = {
        {"file .. 1 10\n", "named \"..\""},
        {"file . 1 10\n", "named \".\""},
        {"dir .. \nfile x 1 10\nend\n", "named \"..\""},
        {"file %2E%2E 1 10\n", "named \"..\""},
        {"file ..%2F..%2Fescaped 1 10\n", "unsafe name in the root folder"},
        {"dir VIDEO_TS\nfile a%2Fb 1 10\nend\n", "unsafe name in VIDEO_TS"},
        {"file % 1 10\n", "entry without a name"},
        {"file bell%07 1 10\n", "unsafe name"},
        {"file same 1 10\nfile same 2 10\n", "two entries named \"same\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        const std::string image = MakeImage(c.manifest, 8);
        const std::string out = folder.File("out");
        const ToolResult r = Run({"extract", image, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("tempvmgi: the disc holds", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // The output folder itself must not exist either: disc.img is the only thing in the test's
        // folder.
        EXPECT_EQ(ListTree(folder.Path()), std::vector<std::string>{"disc.img"});
        // Listing such a disc is refused too, not just extracting it.
        EXPECT_EQ(Run({"ls", image}).status, 1);
    }
}

TEST_F(ToolWork, FreeSpaceIsCheckedBeforeWriting) {
    // A file far larger than any disk here; the check comes before a single byte is read.
    const std::string image =
        MakeImage("dir VIDEO_TS\nfile VTS_01_1.VOB 1 1125899906842624\nend\n", 8);
    // The manifest claims 2^50 bytes in an image of 8 sectors. Had the tool started to copy, it
    // would have failed with a read error instead of this message.
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out});
    EXPECT_EQ(r.status, 1);
    // 2^50 bytes are 1 PiB, which must be printed as 1024.0 TiB. This check rules out the larger
    // unit, and the next one requires the exact text.
    EXPECT_EQ(
        r.err.rfind("tempvmgi: not enough free space in " + out + ": the files need 1.0 PiB", 0),
        std::string::npos)
        << "units stop at TiB";
    EXPECT_EQ(r.err.rfind(
                  "tempvmgi: not enough free space in " + out + ": the files need 1024.0 TiB, ", 0),
              0u)
        << r.err;
    // The output folder is not created either when the space does not suffice.
    EXPECT_FALSE(Exists(out));
}

TEST_F(ToolWork, ProgressIsShownOnRequestOnly) {
    const std::string image = MakeImage(kSmallDisc, 64);
    // Standard error is captured and not a terminal, so the display appears only because "always"
    // asks for it. The two runs use separate folders, since a second extraction into the first one
    // would be refused for existing files.
    const ToolResult always = Run({"extract", image, folder.File("a"), "--progress", "always"});
    EXPECT_EQ(always.status, 0) << always.err;
    EXPECT_NE(always.err.find("/s"), std::string::npos) << always.err;
    EXPECT_NE(always.err.find("100%"), std::string::npos) << always.err;
    // 5000 + 6144 + 4096 = 15240 bytes, which is 14.9 KiB.
    EXPECT_NE(always.err.find("extracted 3 files, 14.9 KiB, into " + folder.File("a")),
              std::string::npos)
        << always.err;
    EXPECT_EQ(always.out, "");
    const ToolResult never = Run({"extract", image, folder.File("n"), "--progress", "never"});
    EXPECT_EQ(never.status, 0) << never.err;
    EXPECT_EQ(never.err.rfind(
                  "tempvmgi: extracted 3 files, 14.9 KiB, into " + folder.File("n") + " in ", 0),
              0u)
        << never.err;
    // A carriage return is how a progress line redraws itself in place, so its absence shows that
    // no such line was written.
    EXPECT_EQ(never.err.find('\r'), std::string::npos) << never.err;
}

TEST_F(ToolWork, InterruptionRemovesTheUnfinishedFileAndEndsBySignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Each read waits, so the copy of the 16 MiB file takes several chunks' time.
        const uint64_t size = 16u << 20;
        const std::string image =
            MakeImage("slow 150\ndir VIDEO_TS\nfile VTS_01_0.IFO 1 4096\nfile VTS_01_1.VOB 10 " +
                          std::to_string(size) + "\nend\n",
                      10 + size / kSector);
        // Each signal gets its own output folder, so the files completed in the first round do not
        // stop the second.
        const std::string out = folder.File("out" + std::to_string(signal));
        // Run returns only after the tool has ended, so the process is started directly here to be
        // signalled while it works.
        ToolProcess process =
            SpawnTool({"extract", image, out, "--plugin", TEMPVMGI_FAKE_PLUGIN_PATH});
        // This has to stop the test: kill with a process number of 0 or -1 would signal the test's
        // own group or every process it may reach.
        ASSERT_GT(process.pid, 0);
        // Wait until the VOB is being written under its temporary name.
        const std::string partPrefix = ".VTS_01_1.VOB.part-";
        bool writing = false;
        // Polls for up to 400 * 25 ms, about 10 seconds. A fixed wait could send the signal before
        // the copy has begun, and then there would be no unfinished file to remove.
        for (int i = 0; i < 400 && !writing; ++i) {
            for (const std::string& name : ListTree(out))
                writing = writing || name.find(partPrefix) != std::string::npos;
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(writing) << "the copy never started";
        ::kill(process.pid, signal);
        const ToolResult r = FinishTool(process);
        // 130 for SIGINT and 143 for SIGTERM, the numbers a shell reports for a process ended by a
        // signal.
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(r.err, "tempvmgi: interrupted; removed the unfinished " + out +
                             "/VIDEO_TS/VTS_01_1.VOB; run the command again with --resume to go "
                             "on\n");
        // The information file was complete before the VOB began, so it stays and --resume can
        // build on it. Only the unfinished file is gone, under both its final and its temporary
        // name.
        EXPECT_EQ(ListTree(out), (std::vector<std::string>{"VIDEO_TS/", "VIDEO_TS/VTS_01_0.IFO"}));
    }
}

}  // namespace
