// What the tool says when it refuses or fails: each message names the user's own files and the
// real cause, in the tool's words, and where an option or another command gets past the refusal,
// it names that. The tool runs with the real plug-in on recorder discs made by the test.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TitleSetImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// Replaces every "{dir}" in text by the test's folder.
std::string Expand(std::string text, const std::string& dir) {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
        text.replace(at, 5, dir);
    return text;
}

// A ddrescue mapfile of an image of sectors whose sectors [first, end) were not rescued.
void WriteMapFile(const std::string& path, uint64_t sectors, uint64_t first, uint64_t end) {
    std::ofstream(path) << "# Mapfile. Created by GNU ddrescue version 1.27\n0x0 + 1\n"
                        << "0x0 0x" << std::hex << first * kSector << " +\n0x" << first * kSector
                        << " 0x" << (end - first) * kSector << " -\n0x" << end * kSector << " 0x"
                        << (sectors - end) * kSector << " +\n";
}

// Writes bytes into the image from a sector on.
void Overwrite(const std::string& image, uint64_t sector, const std::vector<uint8_t>& bytes) {
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(sector * kSector));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A block device node of root's with the major number and mode, owned by the group; the
// minor number is 0.
void MakeNode(const std::string& path, unsigned majorNumber, mode_t mode, const char* group) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFBLK | mode, makedev(majorNumber, 0)), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const struct group* entry = ::getgrnam(group);
    ASSERT_NE(entry, nullptr) << group;
    ASSERT_EQ(::chown(path.c_str(), 0, entry->gr_gid), 0);
}

// How a row runs the tool.
enum class How {
    Bare,       // with the arguments alone
    Plugin,     // with the plug-in this build made
    Alone,      // a copy of the tool in a prefix of its own, with no plug-in beside it
    AsNobody,   // as the user nobody, with the plug-in this build made
    Interrupt,  // with the plug-in, and Ctrl-C once the tool writes its first video object
    ToFull,     // with the plug-in, standard output on a full device
    FakeDrive,  // the tool with a stand-in drive behind SG_IO, and the plug-in
};

class ToolMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        recorder::Disc disc = recorder::TwoTitleSets();
        disc.placement = recorder::Placement::Anchor704;
        const std::string image = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(disc, image));
        sectors = static_cast<uint64_t>(recorder::TrackSectors(disc));
        // Title set 1's information file and its backup, for the titles of export: title 1
        // plays sectors 2005-2024, title 2 2025-2044.
        titlesetimage::TitleSetLayout layout;
        layout.titles = {{{1, 1}}, {{2, 1}}};
        layout.chains = {{0x00000150, {1}, {{0x00000150, 0, 19}}, 1},
                         {0x00000150, {1}, {{0x00000150, 20, 39}}, 2}};
        layout.titleVobsSector = 5;
        const titlesetimage::Bytes ifo = titlesetimage::Make(layout);
        ASSERT_EQ(ifo.size(), 3 * kSector);
        Overwrite(image, 2000, ifo);
        Overwrite(image, 2045, ifo);
        // The same with title 1's sectors all zeros.
        const std::string zeros = folder.File("zeros.img");
        ASSERT_EQ(std::system(("cp '" + image + "' '" + zeros + "'").c_str()), 0);
        Overwrite(zeros, 2005, std::vector<uint8_t>(20 * kSector));
        WriteMapFile(folder.File("vob.map"), sectors, 2010, 2011);
        // The record's first copy cannot be read; its second is.
        disc.secondCopy = true;
        ASSERT_TRUE(recorder::WriteImage(disc, folder.File("copies.img")));
        WriteMapFile(folder.File("record.map"), sectors, 1248, 1249);
        // Fourteen title sets: more to print than stdio holds before it writes.
        recorder::Disc many = recorder::TwoTitleSets();
        for (uint32_t i = 0; i < 12; ++i)
            many.titleSets.push_back(recorder::TitleSet::BackToBack(2200 + 40 * i, 2, 0, 10));
        for (uint8_t i = 0; i < 12; ++i)
            many.titles.push_back({static_cast<uint8_t>(i + 3), 1, 0x3C, 1});
        ASSERT_TRUE(recorder::WriteImage(many, folder.File("many.img")));
        // A title video object of 64 MiB, which extract takes a while to copy.
        recorder::Disc big = recorder::TwoTitleSets();
        big.titleSets[0] = recorder::TitleSet::BackToBack(2000, 3, 2, 32768);
        big.titleSets[1] = recorder::TitleSet::BackToBack(40000, 2, 0, 25);
        ASSERT_TRUE(recorder::WriteImage(big, folder.File("big.img")));
    }

    ToolResult Run(How how, std::vector<std::string> args) {
        if (how == How::Alone) {
            const std::string bin = folder.File("prefix/bin");
            EXPECT_EQ(
                std::system(("mkdir -p '" + bin + "' && cp '" TEMPVMGI_TOOL_PATH "' '" + bin + "/'")
                                .c_str()),
                0);
            args.insert(args.begin(), bin + "/tempvmgi");
            return RunProgram(args);
        }
        if (how == How::Bare)
            return RunTool(args);
        args.insert(args.begin(),
                    how == How::FakeDrive ? TEMPVMGI_FAKE_DRIVE_TOOL_PATH : TEMPVMGI_TOOL_PATH);
        args.insert(args.end(), {"--plugin", TEMPVMGI_PLUGIN_PATH});
        if (how == How::AsNobody)
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (how == How::ToFull)
            args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full"});
        if (how != How::Interrupt)
            return RunProgram(args);
        ToolProcess process = SpawnProgram(args);
        const std::string out = args[3];
        for (int i = 0; i < 2000; ++i) {
            const std::vector<std::string> names = FolderNames(out + "/VIDEO_TS");
            if (std::any_of(names.begin(), names.end(), [](const std::string& name) {
                    return name.rfind(".VTS_01_1.VOB.part-", 0) == 0;
                }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(process.pid, SIGINT);
        return FinishTool(process);
    }

    TempFolder folder;
    uint64_t sectors = 0;
};

TEST_F(ToolMessages, EveryRefusalSaysWhatHappenedAndWhatGetsPastIt) {
    const std::string dir = folder.Path();
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        How how;
        std::function<void()> setUp;  // may be empty
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error, or with prefixOnly its first lines
        bool prefixOnly;
        std::vector<std::string> outAsOf = {};  // standard output is what these arguments print
    } rows[] = {
        // A failed read names the option that reads past it.
        {"extract stops at an unreadable sector",
         How::Plugin,
         {},
         {"extract", "{dir}/disc.img", "{dir}/x1", "--mapfile", "{dir}/vob.map"},
         1,
         "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: the sector is marked "
         "unreadable; run the command again with --skip-errors --resume to copy the rest with "
         "such sectors as zeros\n",
         false},
        {"the stopped extraction goes on as its message says",
         How::Plugin,
         {},
         {"extract", "{dir}/disc.img", "{dir}/x1", "--mapfile", "{dir}/vob.map", "--skip-errors",
          "--resume", "--progress", "never"},
         4,
         "tempvmgi: extracted ",
         true},
        {"a drive's disc is better copied into an image first",
         How::FakeDrive,
         [&] {
             std::ofstream(dir + "/drive")
                 << "image " << dir << "/disc.img\nprofile 0x12\ncapacity " << sectors - 1
                 << "\ntrack 0 " << sectors << " 0 - -\nmedium-error 2010\n";
         },
         {"extract", "fakedrive:{dir}/drive", "{dir}/x5", "--retries", "0"},
         1,
         "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: read error: READ of sector "
         "2010: sense 03/11/00 (unrecovered read error); run the command again with --skip-errors "
         "--resume to copy the rest with such sectors as zeros, or copy the disc into an image "
         "first with tempvmgi image, which retries them\n",
         false},
        {"cat has no --skip-errors: extract has",
         How::Plugin,
         {},
         {"cat", "{dir}/disc.img", "VIDEO_TS/VTS_01_1.VOB", "--mapfile", "{dir}/vob.map"},
         1,
         "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: the sector is marked "
         "unreadable; tempvmgi extract --skip-errors copies the file with such sectors as "
         "zeros\n",
         false},
        {"iso stops at an unreadable sector",
         How::Plugin,
         {},
         {"iso", "{dir}/disc.img", "{dir}/x.iso", "--mapfile", "{dir}/vob.map", "--no-mount"},
         1,
         "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: the sector is marked "
         "unreadable; add --skip-errors to copy the rest with such sectors as zeros\n",
         false},
        {"export stops at an unreadable sector",
         How::Plugin,
         {},
         {"export", "{dir}/disc.img", "{dir}/films", "--format", "mpg", "--titles", "1",
          "--mapfile", "{dir}/vob.map"},
         1,
         "tempvmgi: cannot export title 1 into Title 01.mpg: cannot read VIDEO_TS/VTS_01_1.VOB "
         "at sector 2010: the sector is marked unreadable; add --skip-errors to export the rest "
         "without such sectors\ntempvmgi: exported 0 of 1 title, ",
         true},
        // A destination that holds an earlier extraction: --resume goes on with it.
        {"extract into an earlier extraction",
         How::Plugin,
         [&] {
             ASSERT_EQ(Run(How::Plugin, {"extract", dir + "/disc.img", dir + "/x2"}).status, 0);
             ASSERT_EQ(::unlink((dir + "/x2/VIDEO_TS/VTS_02_1.VOB").c_str()), 0);
         },
         {"extract", "{dir}/disc.img", "{dir}/x2"},
         1,
         "tempvmgi: {dir}/x2/VIDEO_TS/VIDEO_TS.BUP already exists; use --resume to go on with "
         "the extraction there (it keeps the files already complete), or --force to start "
         "over\n",
         false},
        {"extract interrupted",
         How::Interrupt,
         {},
         {"extract", "{dir}/big.img", "{dir}/x3", "--progress", "never"},
         128 + SIGINT,
         "tempvmgi: interrupted; removed the unfinished {dir}/x3/VIDEO_TS/VTS_01_1.VOB; run the "
         "command again with --resume to go on\n",
         false},
        // A search that finds nothing names the options that look elsewhere.
        {"one search of the two",
         How::Plugin,
         {},
         {"info", "{dir}/disc.img", "--medium", "track-end"},
         3,
         "tempvmgi: no unfinalised recording found on {dir}/disc.img (searched with the "
         "track-end search: a record 16 sectors before the end of each track); --medium auto "
         "runs both searches; a record's signature lies at sector 1248 (byte 2555904), "
         "where the search does not look: --track 0:1264 --medium track-end would find it; a "
         "scan of all 2145 sectors found no title set's information file either\n",
         false},
        // Mistyped commands and numbers.
        {"a mistyped command",
         How::Bare,
         {},
         {"inf"},
         2,
         "tempvmgi: unknown subcommand 'inf'; did you mean 'info'?\nTry 'tempvmgi --help'.\n",
         false},
        {"a number that is not one",
         How::Bare,
         {},
         {"info", "{dir}/disc.img", "--retries", "x"},
         2,
         "tempvmgi: --retries: 'x' is not a whole number between 0 and 100\nTry 'tempvmgi info "
         "--help'.\n",
         false},
        {"the help of a command asked for before it",
         How::Bare,
         {},
         {"--help", "extract"},
         0,
         "",
         false,
         {"help", "extract"}},
        {"help of a mistyped command",
         How::Bare,
         {},
         {"help", "exract"},
         2,
         "tempvmgi: help: unknown subcommand 'exract'; did you mean 'extract'?\nTry 'tempvmgi "
         "--help'.\n",
         false},
        // Where the tool looked and why it cannot go on.
        {"no plug-in beside the tool",
         How::Alone,
         {},
         {"info", "{dir}/disc.img"},
         1,
         "tempvmgi: the plug-in is missing: there is no {dir}/prefix/lib/tempvmgi/"
         "libtarnfs_tempvmgi.so or {dir}/prefix/lib/libtarnfs_tempvmgi.so (use --plugin FILE to "
         "name the plug-in)\n",
         false},
        {"a destination where nothing can be created",
         How::Plugin,
         {},
         {"extract", "{dir}/disc.img", "/proc/x"},
         1,
         "tempvmgi: cannot write into /proc/x: /proc is on a file system that stores no files\n",
         false},
        {"a folder the user may not write into",
         How::AsNobody,
         [&] { ASSERT_EQ(::mkdir((dir + "/ro").c_str(), 0555), 0); },
         {"iso", "{dir}/disc.img", "{dir}/ro/disc.iso", "--no-mount"},
         1,
         "tempvmgi: cannot create {dir}/ro/disc.iso: Permission denied\n",
         false},
        {"standard output on a full device",
         How::ToFull,
         {},
         {"info", "{dir}/many.img", "--json"},
         1,
         "tempvmgi: standard output: No space left on device\n",
         false},
        // A title of zeros holds no MPEG data.
        {"export of a title of zeros",
         How::Plugin,
         {},
         {"export", "{dir}/zeros.img", "{dir}/zeros", "--titles", "1"},
         1,
         "tempvmgi: cannot export title 1 into Title 01.mkv: the title's program stream holds "
         "no MPEG data\ntempvmgi: exported 0 of 1 title, ",
         true},
        {"the picture of a title of zeros",
         How::Plugin,
         {},
         {"thumbnails", "{dir}/zeros.img", "{dir}/zeros.png", "--titles", "1"},
         1,
         "tempvmgi: warning: title 1 has no picture: the title's program stream holds no MPEG "
         "data\ntempvmgi: no picture of the title can be made; {dir}/zeros.png is not "
         "written\n",
         false},
        // Who may read a device node: a drive's group, another device's own.
        {"a disk the user may not read",
         How::AsNobody,
         [&] { MakeNode(dir + "/disk", 7, 0660, "disk"); },
         {"info", "{dir}/disk"},
         1,
         "tempvmgi: cannot open {dir}/disk: permission denied (reading it needs membership of "
         "its group, disk, or root)\n",
         false},
        {"a device only its owner may read",
         How::AsNobody,
         [&] { MakeNode(dir + "/own", 7, 0600, "disk"); },
         {"info", "{dir}/own", "--no-sgio"},
         1,
         "tempvmgi: cannot open {dir}/own: permission denied (only root may read it)\n",
         false},
        {"an optical drive the user may not read",
         How::AsNobody,
         [&] { MakeNode(dir + "/sr", 11, 0660, "cdrom"); },
         {"info", "{dir}/sr"},
         1,
         "tempvmgi: cannot open {dir}/sr: permission denied (reading a drive needs membership of "
         "its group, usually cdrom, or root)\n",
         false},
        {"the record's second copy read instead of the first",
         How::Plugin,
         {},
         {"extract", "{dir}/copies.img", "{dir}/x4", "--mapfile", "{dir}/record.map", "--progress",
          "never"},
         0,
         "tempvmgi: warning: the record's first copy at sector 1248 could not be read (sector "
         "1248 (the record's first copy): the sector is marked unreadable); its second copy at "
         "sector 1280 was read instead\ntempvmgi: extracted ",
         true},
    };
    const bool nobodyRunsTheBuild =
        root && ::access("/usr/bin/setpriv", X_OK) == 0 &&
        RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh",
                    "-c", "test -x \"$0\" && test -r \"$1\"", TEMPVMGI_TOOL_PATH,
                    TEMPVMGI_PLUGIN_PATH})
                .status == 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A user who may not write, and device nodes, are only to be had from root, and only
        // where that user may reach the build (not in a checkout under a private folder).
        if (row.how == How::AsNobody && !nobodyRunsTheBuild)
            continue;
        if (row.setUp)
            row.setUp();
        std::vector<std::string> args;
        for (const std::string& a : row.args)
            args.push_back(Expand(a, dir));
        const ToolResult r = Run(row.how, args);
        EXPECT_EQ(r.status, row.status) << r.err;
        const std::string err = Expand(row.err, dir);
        if (!row.outAsOf.empty()) {
            const ToolResult reference = RunTool(row.outAsOf);
            EXPECT_NE(reference.out, RunTool({"--help"}).out);
            EXPECT_EQ(r.out, reference.out);
        }
        if (row.prefixOnly) {
            EXPECT_EQ(r.err.substr(0, err.size()), err) << r.err;
        } else {
            EXPECT_EQ(r.err, err);
        }
    }
}

}  // namespace
