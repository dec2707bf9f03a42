// The files that image writes beside its image: the mapfile is never the image or one of them,
// by whatever name it is given; a track layout that is not one is named with its line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

// Runs the tool as a program on images built in a temporary folder and compares its exit status
// and error text with what the cases expect. One test first makes a finished run, then asks for
// mapfiles that lead to the new image, to its track layout or to the finished run's files, and
// looks for anything written or changed. The other puts a bad track layout beside an image and
// lets info read it. The fixture supplies a fresh folder and a source image.
constexpr uint64_t kSector = kTarnSectorSize;

class ToolSideFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        source = folder.Write("source.img", PatternImage(100 * kSector));
        ASSERT_EQ(::mkdir(folder.File("sub").c_str(), 0755), 0);
    }

    TempFolder folder;
    std::string source;
};

TEST_F(ToolSideFiles, AMapfileThatIsTheImageOrItsTrackLayoutIsRefused) {
    // An earlier run whose files a clash would destroy.
    const std::string done = folder.File("done.img");
    const ToolResult earlier = RunTool({"image", source, done});
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    // The default mapfile replaces the image's extension while the track layout adds to the full
    // name: done.img goes with done.map and done.img.tracks.
    const std::vector<std::string> doneFiles = {done, folder.File("done.map"), done + ".tracks"};
    std::vector<std::string> doneBytes;
    for (const std::string& f : doneFiles)
        doneBytes.push_back(ReadFileBytes(f));
    // A hard link has a name of its own, so this clash shows only in the identity of the file.
    // link() fails when its target is missing, so this line also proves that the earlier run left
    // a layout.
    ASSERT_EQ(::link((done + ".tracks").c_str(), folder.File("linked.map").c_str()), 0);
    ASSERT_EQ(::symlink(done.c_str(), folder.File("symlinked.map").c_str()), 0);

    const std::string fresh = folder.File("fresh.img");
    const struct {
        const char* name;
        std::string output;
        std::string mapfile;  // empty: the default
        std::string what;     // what the mapfile would be
        std::string clash;
    } cases[] = {
        {"the track layout", fresh, fresh + ".tracks", "the track layout", fresh + ".tracks"},
        {"the track layout through another folder", fresh, folder.File("sub/../fresh.img.tracks"),
         "the track layout", fresh + ".tracks"},
        {"the image by another spelling", fresh, folder.Path() + "/./fresh.img", "the image",
         fresh},
        {"the image, as the default mapfile of an image named .map", folder.File("fresh.map"), "",
         "the image", folder.File("fresh.map")},
        {"a hard link to an earlier run's track layout", done, folder.File("linked.map"),
         "the track layout", done + ".tracks"},
        {"a symbolic link to an earlier run's image", done, folder.File("symlinked.map"),
         "the image", done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"image", source, c.output};
        if (!c.mapfile.empty())
            args.insert(args.end(), {"--mapfile", c.mapfile});
        // With .map as the output's extension the default mapfile gets the very name of the
        // output, so the message names that path twice.
        const std::string mapfile = c.mapfile.empty() ? c.output : c.mapfile;
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "tempvmgi: the mapfile " + mapfile + " and " + c.what + " " + c.clash +
                             " cannot be one file (choose another --mapfile)\n"
                             "Try 'tempvmgi image --help'.\n");
        // lstat also finds a dangling symbolic link, which stat would report as missing.
        struct stat st {};
        EXPECT_NE(::lstat(fresh.c_str(), &st), 0) << "an image was written";
        EXPECT_NE(::lstat((fresh + ".tracks").c_str(), &st), 0) << "a track layout was written";
        for (size_t i = 0; i < doneFiles.size(); ++i)
            EXPECT_EQ(ReadFileBytes(doneFiles[i]), doneBytes[i]) << doneFiles[i];
    }
}

TEST_F(ToolSideFiles, ATrackLayoutThatIsNotOneIsNamedWithItsLine) {
    const std::string image = folder.Write("disc.img", PatternImage(100 * kSector));
    // 4503599627370496 is 2 to the 52nd; times the 2048 on the same line it gives 2 to the 63rd,
    // one more than a signed 64-bit number can hold. The comment line counts too, hence :2: in the
    // second case.
    const struct {
        const char* name;
        std::string text;
        std::string message;  // after the layout's path
    } cases[] = {
        {"a track past every address", "track 4503599627370496 1 2048\n",
         ":1: the track lies beyond any image"},
        {"a count past every address", "# by hand\ntrack 0 4503599627370496 2048\n",
         ":2: the track lies beyond any image"},
        {"a block size too large", "track 0 10 65537\n",
         ":1: expected 'track FIRST COUNT BLOCKSIZE'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(image + ".tracks", std::ios::trunc) << c.text;
        // Not a usage error: nothing on the command line is wrong, the file beside the image is.
        const ToolResult r = RunTool({"info", image});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tempvmgi: " + image + ".tracks" + c.message + "\n");
    }
}

}  // namespace
