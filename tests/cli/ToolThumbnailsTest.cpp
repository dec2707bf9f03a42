// tempvmgi thumbnails on the sample discs: one PNG, as ffprobe and ffmpeg read it, with a cell
// for each title holding its picture and its label; export --thumbnails beside the titles; and
// what goes wrong: no export module, a title without video, an output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "export/ContactSheet.h"
#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

using pictures::kCellWidth;
using pictures::kLabelHeight;
using pictures::kSheetMargin;
using pictures::kThumbnailHeight;

// Runs the thumbnails and export commands on sample discs and measures the pictures they write.
// ReadPng turns a PNG into raw RGB by way of ffprobe and ffmpeg, Mean and Lit measure rectangles
// of it, and Left and Top place a cell from the layout constants of the export code; ExpectSheet
// joins these into a check of a whole sheet. The tests then compare exit status, messages and
// folder listings, so that a stray or partial file shows up as well. The fixture skips them where
// ffprobe or ffmpeg is not installed.
const std::string kSample = TEMPVMGI_SAMPLE_DIR;
const std::string kConformance = TEMPVMGI_CONFORMANCE_DIR;

// A disc image with what its sheet must show. The medium is handed to --medium, titles is the
// number of cells expected, and wide counts titles from 1, as the tool does.
struct Disc {
    std::string image;
    const char* medium;
    size_t titles;
    std::vector<size_t> wide;  // the titles of 16:9 title sets
};

// Stays below kSample: strings of one file are initialised in the order they are defined, and this
// one is built from kSample.
const Disc kTwoSets = {kSample + "/sample-trackend.img", "track-end", 3, {}};

std::vector<Disc> Discs() {
    return {
        kTwoSets,
        {kSample + "/sample-anchor.img", "anchor", 3, {}},
        {kConformance + "/discs/one-set/sample-trackend.img", "track-end", 12, {}},
        {kConformance + "/discs/many-sets/sample-anchor.img", "anchor", 8, {2, 3, 5}},
    };
}

// A PNG file as ffmpeg decodes it.
struct Png {
    unsigned width = 0;
    unsigned height = 0;
    std::string rgb;  // three bytes a pixel
    // Rows follow each other without padding, so in a picture 240 wide the pixel (2, 1) starts at
    // byte (240 + 2) * 3 = 726. Nothing checks the range here: the caller makes sure that rgb is
    // filled and that the point lies inside.
    const uint8_t* At(unsigned x, unsigned y) const {
        return reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t{y} * width + x) * 3;
    }
};

// Reads the size with ffprobe first, then the pixels with ffmpeg. A failure is recorded but does
// not end the calling test; rgb is then empty, so callers test it before they measure.
Png ReadPng(const std::string& path) {
    Png png;
    const ToolResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name,width,height", "-of", "csv=p=0", path});
    // The literal "png," in the format also checks the codec: for any other one sscanf stops
    // before the numbers and does not return 2.
    if (probe.status != 0 ||
        std::sscanf(probe.out.c_str(), "png,%u,%u", &png.width, &png.height) != 2) {
        ADD_FAILURE() << "ffprobe does not see a PNG picture in " << path << ": " << probe.out
                      << probe.err;
        return png;
    }
    const ToolResult decoded = RunProgram(
        {"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out.size(), size_t{png.width} * png.height * 3);
    // Pixels are kept only when their number fits the size, 240 x 180 x 3 = 129600 bytes for a
    // single 4:3 picture, so that At cannot run past the end.
    if (decoded.out.size() == size_t{png.width} * png.height * 3)
        png.rgb = decoded.out;
    return png;
}

// Average over the three channels of each pixel in the rectangle, from 0 for black to 255 for
// white. The rectangle must not be empty and must lie inside the picture.
double Mean(const Png& png, unsigned x, unsigned y, unsigned w, unsigned h) {
    double sum = 0;
    for (unsigned row = y; row < y + h; ++row)
        for (unsigned column = x; column < x + w; ++column)
            for (int c = 0; c < 3; ++c)
                sum += png.At(column, row)[c];
    return sum / (3.0 * w * h);
}

// Pixels of the rectangle in the colour of the labels.
size_t Lit(const Png& png, unsigned x, unsigned y, unsigned w, unsigned h) {
    size_t n = 0;
    for (unsigned row = y; row < y + h; ++row)
        for (unsigned column = x; column < x + w; ++column) {
            const uint8_t* p = png.At(column, row);
            // Adds 1 for an exact match in all three channels. PNG loses nothing, so the label
            // colour comes back unchanged and needs no tolerance.
            n += p[0] == pictures::kLabelColour.r && p[1] == pictures::kLabelColour.g &&
                 p[2] == pictures::kLabelColour.b;
        }
    return n;
}

// The grid as ContactSheet.h lays it out: four cells a row, each a picture box and a label.
constexpr unsigned kColumn = kCellWidth + kSheetMargin;
// A step down covers the picture, its label and the one margin that follows them.
constexpr unsigned kRow = kThumbnailHeight + kLabelHeight + kSheetMargin;
// Cells count from 0, four to a row: cell 5 is in column 5 % 4 = 1 and row 5 / 4 = 1, so it lies
// one kColumn right of and one kRow below cell 0.
unsigned Left(size_t cell) {
    return static_cast<unsigned>(kSheetMargin + cell % 4 * kColumn);
}
unsigned Top(size_t cell) {
    return static_cast<unsigned>(kSheetMargin + cell / 4 * kRow);
}

// Checks that the sheet holds exactly titles cells, each a picture that is not black with its
// label below; the wide titles fill their box, the others leave bars of black beside it.
void ExpectSheet(const Png& png, size_t titles, const std::vector<size_t>& wide,
                 const std::vector<size_t>& withoutPicture = {}) {
    // A sheet of fewer than four titles is only as wide as it needs to be, and rows are rounded
    // up: 3 titles give 3 columns and 1 row, 8 give 4 and 2, 12 give 4 and 3.
    const size_t columns = std::min<size_t>(titles, 4), rows = (titles + 3) / 4;
    // kColumn and kRow already contain the margin after a cell, so just the one before the first
    // is added. A wrong size ends this check at once, as the cells below would be measured in the
    // wrong places or outside the pixels.
    ASSERT_EQ(png.width, kSheetMargin + columns * kColumn);
    ASSERT_EQ(png.height, kSheetMargin + rows * kRow);
    ASSERT_FALSE(png.rgb.empty());
    // Walks the slots of full rows rather than the titles, so that unused slots of the last row
    // are looked at too: 6 titles make 8 slots, and slots 7 and 8 must be background.
    for (size_t cell = 0; cell < rows * 4; ++cell) {
        const size_t title = cell + 1;
        SCOPED_TRACE("title " + std::to_string(title));
        // Slots to the right of a narrow sheet lie outside the picture and must not be read: with
        // 3 titles the fourth slot is passed over.
        if (cell % 4 >= columns)
            continue;
        const unsigned x = Left(cell), y = Top(cell);
        if (title > titles) {
            // No cell: the background only.
            EXPECT_NEAR(Mean(png, x, y, kCellWidth, kThumbnailHeight + kLabelHeight),
                        pictures::kSheetBackground.r, 0.01);
            continue;
        }
        // Checked before the cases part, since a title without a picture has its label as well.
        EXPECT_GT(Lit(png, x, y + kThumbnailHeight, kCellWidth, kLabelHeight), 100u) << "a label";
        const bool none =
            std::find(withoutPicture.begin(), withoutPicture.end(), title) != withoutPicture.end();
        if (none) {
            // The cell says so on grey.
            EXPECT_GT(Lit(png, x, y, kCellWidth, kThumbnailHeight), 100u);
            // Measures a strip at the left edge that the lettering has to leave free; lit pixels
            // in it would move the mean away from the plain colour.
            EXPECT_NEAR(Mean(png, x, y, 40, kThumbnailHeight), pictures::kNoPictureColour.r, 0.01);
            continue;
        }
        // The rectangle covers columns 60 to 259, inside the 40 to 279 that a 4:3 picture takes
        // up, so black bars cannot pull the mean down.
        EXPECT_GT(Mean(png, x + 60, y + 20, 200, 140), 60) << "a picture, not black";
        const bool isWide = std::find(wide.begin(), wide.end(), title) != wide.end();
        // 4:3 is 240 pixels wide: 40 of black on either side of it.
        const double left = Mean(png, x, y, 40, kThumbnailHeight);
        const double right = Mean(png, x + kCellWidth - 40, y, 40, kThumbnailHeight);
        if (isWide) {
            // The sum of both sides, so that a scene dark at one edge still passes.
            EXPECT_GT(left + right, 20) << "16:9 fills the box";
        } else {
            EXPECT_EQ(left, 0) << "4:3 leaves the box's sides black";
            EXPECT_EQ(right, 0) << "4:3 leaves the box's sides black";
        }
    }
}

class ToolThumbnails : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test's body from running. The shell's own command -v does the
    // search, so the programs are looked up on the PATH.
    void SetUp() override {
        for (const char* program : {"ffprobe", "ffmpeg"})
            if (FinishTool(SpawnProgram({"sh", "-c", std::string("command -v ") + program}))
                    .status != 0)
                GTEST_SKIP() << program << " is not installed (package ffmpeg)";
    }

    static ToolResult Thumbnails(const Disc& disc, const std::string& out,
                                 std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"thumbnails", disc.image, out, "--medium", disc.medium};
        args.insert(args.end(), more.begin(), more.end());
        return RunWithPlugin(args);
    }

    // A copy of the two-set disc whose third title's video objects are zeros: no video.
    std::string WithoutVideoInTitle3() const {
        const std::string image = folder.File("no-video.img");
        std::string bytes = ReadFileBytes(kTwoSets.image);
        // VTS_02_1.VOB of the track-end layout (manifest.json): 158 sectors from 1969.
        EXPECT_GE(bytes.size(), (1969u + 158u) * 2048u);
        // Zeros 323584 bytes from byte 4032512 on. The file keeps its length and the other sectors
        // their places, so the disc still lists three titles and just the third has nothing to
        // decode.
        std::fill_n(bytes.begin() + 1969 * 2048, 158 * 2048, '\0');
        std::ofstream(image, std::ios::binary) << bytes;
        return image;
    }

    TempFolder folder;
};

TEST_F(ToolThumbnails, EachSampleDiscGivesOneSheetWithAPicturePerTitle) {
    for (const Disc& disc : Discs()) {
        SCOPED_TRACE(disc.image);
        // The discs share one output name, so the last sheet has to go first: the tool refuses an
        // existing output without --force.
        const std::string out = folder.File("sheet.png");
        ::unlink(out.c_str());
        const ToolResult r = Thumbnails(disc, out);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string titles = std::to_string(disc.titles);
        // rfind with position 0 tests for a prefix; the text after "in " is left out of the
        // comparison.
        EXPECT_EQ(r.err.rfind("tempvmgi: wrote the pictures of " + titles + " of " + titles +
                                  " titles to " + out + " in ",
                              0),
                  0u)
            << r.err;
        ExpectSheet(ReadPng(out), disc.titles, disc.wide);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"sheet.png"});
    }
}

TEST_F(ToolThumbnails, TheChosenTitlesAtTheTimeAsked) {
    // Title 1 is testsrc, whose pictures change every second; 6 s long.
    const std::string out = folder.File("one.png");
    ToolResult r = Thumbnails(kTwoSets, out, {"--titles", "1", "--at", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png early = ReadPng(out);
    ExpectSheet(early, 1, {});
    r = Thumbnails(kTwoSets, out, {"--titles", "1", "--at", "4.5", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png late = ReadPng(out);
    ExpectSheet(late, 1, {});
    // 1.5 s and 4.5 s fall into different seconds of the test picture, so equal pixels would mean
    // that --at had no effect.
    EXPECT_NE(early.rgb, late.rgb);
    // Two of three, in the sheet's order.
    r = Thumbnails(kTwoSets, out, {"--titles", "3,1", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSheet(ReadPng(out), 2, {});

    const struct {
        std::vector<std::string> args;
        std::string error;
    } usage[] = {
        {{"--titles", "4"}, "--titles 4: no title 4; the disc has titles 1 to 3"},
        {{"--at", "-1"}, "--at: '-1' is no time into a title; expected seconds such as 90 or 2.5"},
        {{"--at", "soon"},
         "--at: 'soon' is no time into a title; expected seconds such as 90 or 2.5"},
    };
    for (const auto& u : usage) {
        SCOPED_TRACE(u.args[0] + " " + u.args[1]);
        const std::string never = folder.File("never.png");
        r = Thumbnails(kTwoSets, never, u.args);
        EXPECT_EQ(r.status, 2) << r.err;
        // Compares the first line alone. Without any newline find gives npos, npos + 1 wraps to 0,
        // and the empty string fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "tempvmgi: " + u.error + "\n");
        EXPECT_FALSE(ReadFileBytes(never).size());
    }
}

TEST_F(ToolThumbnails, ATitleWithoutVideoHasACellThatSaysSo) {
    const Disc disc = {WithoutVideoInTitle3(), "track-end", 3, {}};
    const std::string out = folder.File("sheet.png");
    ToolResult r = Thumbnails(disc, out);
    // One missing picture is a warning and not a failure as long as another title has one; the
    // count then reads 2 of 3.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "tempvmgi: warning: title 3 has no picture: the title's program stream holds no "
              "MPEG data\n");
    EXPECT_NE(r.err.find("tempvmgi: wrote the pictures of 2 of 3 titles to " + out),
              std::string::npos)
        << r.err;
    ExpectSheet(ReadPng(out), 3, {}, {3});

    // That title alone: nothing to show, nothing written.
    const std::string alone = folder.File("alone.png");
    r = Thumbnails(disc, alone, {"--titles", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tempvmgi: warning: title 3 has no picture: the title's program stream holds no "
              "MPEG data\ntempvmgi: no picture of the title can be made; " +
                  alone + " is not written\n");
    EXPECT_FALSE(ReadFileBytes(alone).size());

    // export goes on without the picture, and says which one it left out.
    const std::string films = folder.File("films");
    // The mpg export still writes a file for title 3 although its video is gone, so the listing
    // below lacks nothing but Title 03.png.
    r = RunWithPlugin({"export", disc.image, films, "--format", "mpg", "--thumbnails"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tempvmgi: warning: " + films +
                         "/Title 03.png is not written: title 3 has no picture: the title's "
                         "program stream holds no MPEG data\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderNames(films),
              (std::vector<std::string>{"Title 01.mpg", "Title 01.png", "Title 02.mpg",
                                        "Title 02.png", "Title 03.mpg"}));
}

TEST_F(ToolThumbnails, ExportWritesEachTitlesPictureBesideItsFile) {
    const std::string films = folder.File("films");
    ToolResult r = RunWithPlugin({"export", kTwoSets.image, films, "--thumbnails"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FolderNames(films),
              (std::vector<std::string>{"Title 01.mkv", "Title 01.png", "Title 02.mkv",
                                        "Title 02.png", "Title 03.mkv", "Title 03.png"}));
    std::vector<std::string> pictures;
    for (const char* name : {"Title 01.png", "Title 02.png", "Title 03.png"}) {
        SCOPED_TRACE(name);
        // Beside a title stands the bare picture, without margin, label or bars: 240 x 180 for
        // 4:3.
        const Png png = ReadPng(films + "/" + name);
        EXPECT_EQ(png.width, 240u);
        EXPECT_EQ(png.height, 180u);
        if (!png.rgb.empty()) {
            EXPECT_GT(Mean(png, 0, 0, png.width, png.height), 60);
        }
        pictures.push_back(png.rgb);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);

    // A picture that exists is not overwritten without --force, and nothing is written then.
    const std::string other = folder.File("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    // Only the second title's picture is in the way. Title 01 comes before it, so the tool has to
    // look at every output name before it writes the first file.
    std::ofstream(other + "/Title 02.png") << "mine";
    r = RunWithPlugin({"export", kTwoSets.image, other, "--thumbnails", "--format", "mpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tempvmgi: " + other + "/Title 02.png already exists; use --force to overwrite it\n");
    EXPECT_EQ(FolderNames(other), std::vector<std::string>{"Title 02.png"});
    EXPECT_EQ(ReadFileBytes(other + "/Title 02.png"), "mine");
    r = RunWithPlugin(
        {"export", kTwoSets.image, other, "--thumbnails", "--format", "mpg", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The same pixels as from the Matroska export: the picture does not depend on the format
    // chosen.
    EXPECT_EQ(ReadPng(other + "/Title 02.png").rgb, pictures[1]);
}

TEST_F(ToolThumbnails, WithoutTheExportModuleTheMessageSaysWhereItWasLookedFor) {
    // The tool alone in a prefix of its own: no module beside it.
    const std::string bin = folder.File("prefix/bin");
    // The tool is copied rather than run in place because the message names paths relative to its
    // own folder: prefix/bin leads to prefix/lib/tempvmgi and then prefix/lib.
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + bin + "' && cp '" TEMPVMGI_TOOL_PATH "' '" + bin + "/'").c_str()),
              0);
    const std::string tool = bin + "/tempvmgi";
    const std::string missing = "the export module is missing: there is no " +
                                folder.File("prefix/lib/tempvmgi/libtempvmgi_export.so") + " or " +
                                folder.File("prefix/lib/libtempvmgi_export.so");
    const std::string out = folder.File("sheet.png"), films = folder.File("films");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"thumbnails", kTwoSets.image, out}, missing},
        {{"export", kTwoSets.image, films, "--format", "mpg", "--thumbnails"}, missing},
        {{"export", kTwoSets.image, films, "--thumbnails"}, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The plugin is named outright, so that the export module is the one thing that can be
        // missing here.
        argv.insert(argv.end(), {"--plugin", TEMPVMGI_PLUGIN_PATH});
        const ToolResult r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tempvmgi: " + c.error + "\n");
        EXPECT_FALSE(ReadFileBytes(out).size());
        EXPECT_TRUE(FolderNames(films).empty());
    }
    // The Matroska export without pictures is the tool's own, and needs no module.
    const ToolResult r =
        RunProgram({tool, "export", kTwoSets.image, films, "--plugin", TEMPVMGI_PLUGIN_PATH});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FolderNames(films),
              (std::vector<std::string>{"Title 01.mkv", "Title 02.mkv", "Title 03.mkv"}));
}

TEST_F(ToolThumbnails, AnOutputThatCannotBeWrittenLeavesNothingUnderItsName) {
    const std::string out = folder.File("sheet.png");
    // Exists: kept without --force, replaced with it.
    std::ofstream(out) << "mine";
    ToolResult r = Thumbnails(kTwoSets, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tempvmgi: " + out + " already exists; use --force to overwrite it\n");
    EXPECT_EQ(ReadFileBytes(out), "mine");
    r = Thumbnails(kTwoSets, out, {"--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectSheet(ReadPng(out), 3, {});

    // A folder by that name.
    const std::string dir = folder.File("dir.png");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // --force replaces a file, but not a folder.
    r = Thumbnails(kTwoSets, dir, {"--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tempvmgi: " + dir + " exists and is a folder\n");

    // In a folder that does not exist.
    r = Thumbnails(kTwoSets, folder.File("missing/sheet.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tempvmgi: cannot create ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(std::strerror(ENOENT)), std::string::npos) << r.err;

    // The write fails halfway (files limited to 16 KiB in dash's 512-byte blocks, 32 KiB in
    // bash's): no partial file, under the final name or any other.
    const std::string limited = folder.File("limited");
    ASSERT_EQ(::mkdir(limited.c_str(), 0755), 0);
    const std::string target = limited + "/sheet.png";
    // An ignored signal stays ignored across exec, so going over the limit makes the write fail
    // with EFBIG instead of killing the tool. The first argument after the script becomes $0, the
    // tool's path, and exec hands on the tool's own exit status.
    r = FinishTool(SpawnProgram({"sh", "-c", "trap '' XFSZ; ulimit -f 32 && exec \"$0\" \"$@\"",
                                 TEMPVMGI_TOOL_PATH, "thumbnails", kTwoSets.image, target,
                                 "--plugin", TEMPVMGI_PLUGIN_PATH}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tempvmgi: cannot write " + target + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_TRUE(FolderNames(limited).empty());
}

}  // namespace
