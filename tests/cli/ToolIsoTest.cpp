// tempvmgi iso on the sample discs: the image it writes is a finalised DVD-Video disc that a
// DVD reader opens, holding exactly the files extract gives, in DVD-Video order; from the mount
// and from a temporary extraction alike, leaving nothing else behind. On a damaged disc (a
// sample disc with a ddrescue mapfile): unreadable sectors end the run, or with --skip-errors
// are written as zeros and reported.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/cli/Files.h"
#include "tests/cli/MountSupport.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeMedium.h"

namespace {

const std::string kSample = TEMPVMGI_SAMPLE_DIR;

struct IsoFile {
    uint64_t size;
    uint64_t extent;
};

// The files of one folder of an ISO image as isoinfo -l lists them: name (without ";1") ->
// size and first sector.
std::map<std::string, IsoFile> IsoFolder(const std::string& iso, const std::string& folder) {
    const ToolResult r = mounttest::RunProgram({"isoinfo", "-l", "-i", iso});
    std::map<std::string, IsoFile> files;
    std::istringstream lines(r.out);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            inside = line == "Directory listing of " + folder;
            continue;
        }
        const size_t open = line.find('[');
        if (!inside || line.empty() || line[0] != '-' || open == std::string::npos)
            continue;
        // "----------   0    0    0            6144 Dec 22 2026 [    281 00]  VIDEO_TS.IFO;1 "
        std::istringstream fields(line);
        std::string mode, links, uid, gid;
        uint64_t size = 0;
        fields >> mode >> links >> uid >> gid >> size;
        const uint64_t extent = std::stoull(line.substr(open + 1));
        std::string name = line.substr(line.find(']') + 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find(';'));
        files[name] = {size, extent};
    }
    return files;
}

std::string VolumeId(const std::string& iso) {
    const ToolResult r = mounttest::RunProgram({"isoinfo", "-d", "-i", iso});
    const size_t at = r.out.find("Volume id: ");
    if (at == std::string::npos)
        return "(none)";
    return r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
}

// iso's last line on standard error: "tempvmgi: wrote disc.iso, 3.0 MiB, in 0.05 s (60.1 MiB/s)",
// the size that of the image written.
std::regex SummaryOf(const std::string& iso) {
    const uint64_t bytes = ReadFileBytes(iso).size();
    const std::string size = std::to_string(bytes / 1048576) + "\\." +
                             std::to_string(bytes % 1048576 * 10 / 1048576) + "[0-9]* MiB";
    std::string escaped;
    for (const char c : iso) {
        if (std::string(".[]()*+?^$\\|{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return std::regex("tempvmgi: wrote " + escaped + ", " + size +
                      ", in [0-9]+\\.[0-9]+ s \\([0-9.]+ (B|KiB|MiB|GiB)/s\\)\n");
}

class ToolIso : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"genisoimage", "isoinfo", "lsdvd"})
            if (mounttest::FindProgram(program).empty())
                GTEST_SKIP() << program << " is not installed (packages genisoimage, lsdvd)";
    }
    TempFolder folder;
};

// Whether the files come from the mount or from a temporary extraction.
class ToolIsoSource : public ToolIso, public ::testing::WithParamInterface<bool> {};

TEST_P(ToolIsoSource, WritesAFinalisedDiscHoldingTheExtractedFilesInDvdVideoOrder) {
    const bool fromMount = GetParam();
    if (fromMount) {
        const std::string why = mounttest::FuseUnusableReason();
        if (!why.empty())
            GTEST_SKIP() << "FUSE cannot be used here, so iso cannot read from a mount: " << why;
    }
    const std::string image = kSample + "/sample-anchor.img";
    const std::string out = folder.File("out");
    const ToolResult extracted = RunWithPlugin({"extract", image, out});
    ASSERT_EQ(extracted.status, 0) << extracted.err;

    const std::string iso = folder.File("disc.iso");
    std::vector<std::string> args{"iso", image, iso};
    if (!fromMount)
        args.push_back("--no-mount");
    const ToolResult r = RunWithPlugin(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // A DVD reader opens the image as a finalised disc: the three titles of the sample.
    const ToolResult dvd = mounttest::RunProgram({"lsdvd", iso});
    EXPECT_EQ(dvd.status, 0) << dvd.err;
    EXPECT_NE(dvd.out.find("Disc Title: SAMPLE_ANCHOR"), std::string::npos) << dvd.out;
    size_t titles = 0;
    for (size_t at = dvd.out.find("\nTitle: "); at != std::string::npos;
         at = dvd.out.find("\nTitle: ", at + 1))
        ++titles;
    EXPECT_EQ(titles, 3u) << dvd.out;

    const std::map<std::string, IsoFile> files = IsoFolder(iso, "/VIDEO_TS/");
    const std::vector<std::string> names = FolderNames(out + "/VIDEO_TS");
    ASSERT_EQ(files.size(), names.size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(files.count(name), 1u);
        const std::string bytes = ReadFileBytes(out + "/VIDEO_TS/" + name);
        EXPECT_EQ(files.at(name).size, bytes.size());
        const ToolResult x =
            mounttest::RunProgram({"isoinfo", "-i", iso, "-x", "/VIDEO_TS/" + name + ";1"});
        EXPECT_TRUE(x.out == bytes) << "differs from the extracted file";
    }
    EXPECT_TRUE(IsoFolder(iso, "/AUDIO_TS/").empty());
    // DVD-Video order: the Video Manager first, then each title set's IFO, VOBs and BUP.
    const std::vector<std::string> order{"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                         "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_0.BUP",
                                         "VTS_02_0.IFO", "VTS_02_1.VOB", "VTS_02_0.BUP"};
    for (size_t i = 1; i < order.size(); ++i) {
        ASSERT_EQ(files.count(order[i]), 1u) << order[i];
        EXPECT_LT(files.at(order[i - 1]).extent, files.at(order[i]).extent) << order[i];
    }

    // Nothing but the image and the test's own copy is left: no temporary file, folder or mount.
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"disc.iso", "out"}));
}

TEST_P(ToolIsoSource, UnreadableSectorFailsWithoutLeavingAnything) {
    const bool fromMount = GetParam();
    if (fromMount) {
        const std::string why = mounttest::FuseUnusableReason();
        if (!why.empty())
            GTEST_SKIP() << "FUSE cannot be used here, so iso cannot read from a mount: " << why;
    }
    // The image ends 64 sectors early, inside the last title set's files; the record lies at
    // its start.
    const std::string image = folder.File("short.img");
    {
        std::ifstream in(kSample + "/sample-anchor.img", std::ios::binary);
        std::ofstream(image, std::ios::binary) << in.rdbuf();
    }
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    ASSERT_EQ(::truncate(image.c_str(), st.st_size - 64 * kTarnSectorSize), 0);

    std::vector<std::string> args{"iso", image, folder.File("disc.iso")};
    if (!fromMount)
        args.push_back("--no-mount");
    const ToolResult r = RunWithPlugin(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tempvmgi: cannot read VIDEO_TS/VTS_02_"), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"short.img"});
}

// --- a damaged disc ------------------------------------------------------------------------

// A copy of the anchor sample, and ddrescue mapfiles of it. genisoimage -dvd-video parses the
// information files, so the disc fixture of the other tool tests, whose files hold a pattern,
// does not serve here.
class ToolIsoDamaged : public ToolIso {
protected:
    void SetUp() override {
        ToolIso::SetUp();
        if (IsSkipped())
            return;
        bytes = ReadFileBytes(kSample + "/sample-anchor.img");
        ASSERT_FALSE(bytes.empty());
        image = folder.Write("disc.img", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A mapfile whose unrescued blocks are the sector ranges [first, end).
    std::string MapFile(const std::vector<std::pair<uint64_t, uint64_t>>& bad) {
        const uint64_t sectors = bytes.size() / kTarnSectorSize;
        std::ostringstream text;
        text << std::hex << "# Mapfile. Created by GNU ddrescue version 1.27\n0x0 + 1\n";
        uint64_t next = 0;
        for (const auto& [first, end] : bad) {
            text << "0x" << next * kTarnSectorSize << " 0x" << (first - next) * kTarnSectorSize
                 << " +\n0x" << first * kTarnSectorSize << " 0x" << (end - first) * kTarnSectorSize
                 << " -\n";
            next = end;
        }
        text << "0x" << next * kTarnSectorSize << " 0x" << (sectors - next) * kTarnSectorSize
             << " +\n";
        const std::string t = text.str();
        return folder.Write("disc.map", std::vector<uint8_t>(t.begin(), t.end()));
    }
    std::string ImageBytes(uint64_t sector, uint64_t size) const {
        return bytes.substr(sector * kTarnSectorSize, size);
    }

    std::string image;
    std::string bytes;
};

class ToolIsoDamagedSource : public ToolIsoDamaged, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ToolIsoDamaged::SetUp();
        if (IsSkipped() || !GetParam())
            return;
        const std::string why = mounttest::FuseUnusableReason();
        if (!why.empty())
            GTEST_SKIP() << "FUSE cannot be used here, so iso cannot read from a mount: " << why;
    }
    ToolResult Iso(std::vector<std::string> args) {
        if (!GetParam())
            args.push_back("--no-mount");
        return RunWithPlugin(args);
    }
};

// The private folder genisoimage reads from and the temporary image are named after the
// output, ".disc.iso.PID...": no message may show them.
void ExpectNoPrivateName(const std::string& err) {
    EXPECT_EQ(err.find(".disc.iso."), std::string::npos) << err;
}

TEST_P(ToolIsoDamagedSource, SkipErrorsWritesUnreadableSectorsAsZerosAndReportsThem) {
    // VTS_01_1.VOB lies at sectors 2087-2961 of the sample, VTS_01_0.IFO at 2048-2056.
    const std::string map = MapFile({{2100, 2102}, {2200, 2201}});
    const std::string iso = folder.File("disc.iso");
    const ToolResult r = Iso({"iso", image, iso, "--mapfile", map, "--skip-errors"});
    EXPECT_EQ(r.status, 4) << r.err;

    std::string vob = ImageBytes(2087, 1792000);
    for (const uint64_t s : {2100u, 2101u, 2200u})
        vob.replace((s - 2087) * kTarnSectorSize, kTarnSectorSize,
                    std::string(kTarnSectorSize, '\0'));
    const ToolResult x =
        mounttest::RunProgram({"isoinfo", "-i", iso, "-x", "/VIDEO_TS/VTS_01_1.VOB;1"});
    EXPECT_TRUE(x.out == vob) << "VTS_01_1.VOB differs from the image with zeros in the holes";
    const ToolResult ifo =
        mounttest::RunProgram({"isoinfo", "-i", iso, "-x", "/VIDEO_TS/VTS_01_0.IFO;1"});
    EXPECT_TRUE(ifo.out == ImageBytes(2048, 18432));

    const std::string report =
        "Unreadable sectors, written as zeros (3 sectors):\n"
        "  VIDEO_TS/VTS_01_1.VOB  bytes 26624-30719  sectors 2100-2101: marked unreadable\n"
        "  VIDEO_TS/VTS_01_1.VOB  bytes 231424-233471  sector 2200: marked unreadable\n";
    EXPECT_EQ(ReadFileBytes(iso + ".recovery-report.txt"), report);
    EXPECT_NE(r.err.find("tempvmgi: u" + report.substr(1)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("listed in " + iso + ".recovery-report.txt\n"), std::string::npos)
        << r.err;
    ExpectNoPrivateName(r.err);
    EXPECT_EQ(FolderNames(folder.Path()),
              (std::vector<std::string>{"disc.img", "disc.iso", "disc.iso.recovery-report.txt",
                                        "disc.map"}));

    // The report is an output like the image: not replaced without --force.
    ASSERT_EQ(::unlink(iso.c_str()), 0);
    const ToolResult again = Iso({"iso", image, iso, "--mapfile", map, "--skip-errors"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tempvmgi: " + iso +
                             ".recovery-report.txt already exists; use --force to overwrite it\n");
}

TEST_P(ToolIsoDamagedSource, WithoutSkipErrorsTheFirstUnreadableSectorEndsTheRun) {
    const std::string map = MapFile({{2100, 2102}});
    const ToolResult r = Iso({"iso", image, folder.File("disc.iso"), "--mapfile", map});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector 2100: the sector "
                         "is marked unreadable; add --skip-errors to copy the rest with such "
                         "sectors as zeros\n"),
              std::string::npos)
        << r.err;
    ExpectNoPrivateName(r.err);
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"disc.img", "disc.map"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, ToolIsoDamagedSource, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromTheMount" : "FromAnExtraction");
                         });

// A symbolic link at an output path is refused before anything is read, with --force too: the
// image is never written through a link, nor is the link replaced.
TEST_F(ToolIsoDamaged, SymbolicLinkAtAnOutputIsRefused) {
    const std::string iso = folder.File("disc.iso");
    const std::string report = iso + ".recovery-report.txt";
    const std::string kept = folder.File("kept");
    { std::ofstream(kept) << "keep"; }
    const struct {
        const char* name;
        std::string link;
        std::string target;
        bool skipErrors;
    } cases[] = {
        {"dangling link at the image", iso, folder.File("nowhere.iso"), false},
        {"link to a file at the image", iso, kept, false},
        {"dangling link at the report", report, folder.File("nowhere.txt"), true},
    };
    for (const auto& c : cases) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (force ? ", --force" : ""));
            ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0);
            std::vector<std::string> args{"iso", image, iso, "--no-mount"};
            if (force)
                args.push_back("--force");
            if (c.skipErrors)
                args.push_back("--skip-errors");
            const ToolResult r = RunWithPlugin(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "tempvmgi: " + c.link +
                                 " is a symbolic link; iso does not write through links (remove "
                                 "it, or name another file)\n");
            struct stat st {};
            EXPECT_EQ(::lstat(c.link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(ReadFileBytes(kept), "keep");
            EXPECT_EQ(FolderNames(folder.Path()).size(), 3u);  // the image, kept and the link
            ASSERT_EQ(::unlink(c.link.c_str()), 0);
        }
    }
}

// A tmpfs of a given size, mounted for the test; skipped where mounting is not allowed.
class SmallFolder {
public:
    SmallFolder(const std::string& path, const std::string& size) : m_path(path) {
        ::mkdir(path.c_str(), 0755);
        m_mounted =
            mounttest::RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path})
                .status == 0;
    }
    ~SmallFolder() {
        if (m_mounted)
            mounttest::RunProgram({"umount", m_path});
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST_F(ToolIsoDamaged, NotEnoughFreeSpaceIsSaidBeforeGenisoimageStarts) {
    for (const bool fromMount : {true, false}) {
        SCOPED_TRACE(fromMount ? "from the mount" : "from an extraction");
        if (fromMount && !mounttest::FuseUnusableReason().empty())
            continue;
        const std::string small = folder.File("small");
        SmallFolder room(small, "1m");
        if (!room.Mounted())
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        std::vector<std::string> args{"iso", image, small + "/disc.iso"};
        if (!fromMount)
            args.push_back("--no-mount");
        const ToolResult r = RunWithPlugin(args);
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        const std::string what =
            fromMount ? "the ISO needs" : "the ISO and the temporary copy of the disc's files need";
        ASSERT_TRUE(std::regex_match(
            r.err, m,
            std::regex("tempvmgi: not enough free space in " + small + ": " + what +
                       " about [0-9.]+ [KM]iB \\(([0-9]+) bytes\\), [0-9.]+ [KM]iB "
                       "\\(([0-9]+) bytes\\) are available\n")))
            << r.err;
        EXPECT_GT(std::stoull(m[1]), std::stoull(m[2]));
        EXPECT_LE(std::stoull(m[2]), 1u << 20);
        EXPECT_TRUE(FolderNames(small).empty());
    }
    // With room enough the same runs succeed: the estimate is not far off.
    const std::string large = folder.File("large");
    SmallFolder room(large, "16m");
    ASSERT_TRUE(room.Mounted());
    const ToolResult r = RunWithPlugin({"iso", image, large + "/disc.iso", "--no-mount"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// iso ends as extract does: with --progress always a bar whose last frame is complete, and in
// every case one summary line naming the image, its size, the time and the rate; its copy of
// the files shows extract's bar, but no summary of its own.
TEST_P(ToolIsoSource, EndsWithItsSummaryLineAndACompleteBar) {
    const bool fromMount = GetParam();
    if (fromMount) {
        const std::string why = mounttest::FuseUnusableReason();
        if (!why.empty())
            GTEST_SKIP() << "FUSE cannot be used here, so iso cannot read from a mount: " << why;
    }
    const std::string image = kSample + "/sample-anchor.img";
    for (const char* progress : {"never", "auto", "always"}) {
        SCOPED_TRACE(progress);
        const std::string iso = folder.File(std::string("disc-") + progress + ".iso");
        std::vector<std::string> args{"iso", image, iso, "--progress", progress};
        if (!fromMount)
            args.push_back("--no-mount");
        const ToolResult r = RunWithPlugin(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const size_t lastLine = r.err.rfind('\n', r.err.size() - 2);
        const std::string summary = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        EXPECT_TRUE(std::regex_match(summary, SummaryOf(iso))) << r.err;
        if (std::string(progress) != "always") {
            EXPECT_EQ(r.err, summary) << "a bar was drawn";
            continue;
        }
        // The frames before the summary: the last one is the whole image, 100 %.
        const std::string bar = r.err.substr(0, r.err.size() - summary.size());
        ASSERT_EQ(bar.substr(0, 1), "\r") << r.err;
        const std::string last = bar.substr(bar.rfind('\r') + 1);
        EXPECT_EQ(last.rfind("done ", 0), 0u) << last;
        EXPECT_NE(last.find("] 100%  "), std::string::npos) << last;
        EXPECT_NE(last.find(" 0:00 left\n"), std::string::npos) << last;
        // From an extraction the copy draws its bar first, as extract does, complete before
        // genisoimage's begins; from the mount there is no copy.
        const size_t copy = bar.find("\rVTS_01_1.VOB ");
        const size_t genisoimage = bar.find("\rgenisoimage ");
        ASSERT_NE(genisoimage, std::string::npos) << bar;
        if (fromMount) {
            EXPECT_EQ(copy, std::string::npos) << bar;
        } else {
            const size_t copied = bar.rfind("\rdone ", genisoimage);
            ASSERT_NE(copied, std::string::npos) << bar;
            EXPECT_LT(copy, copied) << bar;
            EXPECT_NE(bar.find("] 100%  ", copied), std::string::npos) << bar;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ToolIsoSource, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromTheMount" : "FromAnExtraction");
                         });

// The extraction goes through the command's own session: the medium is opened once, so what
// opening it warns about is said once.
TEST_F(ToolIso, FromAnExtractionTheMediumIsOpenedOnce) {
    const std::string image = folder.File("odd.img");
    {
        std::ifstream in(kSample + "/sample-trackend.img", std::ios::binary);
        std::ofstream out(image, std::ios::binary);
        out << in.rdbuf() << std::string(300, '\0');
    }
    const std::string iso = folder.File("disc.iso");
    const ToolResult r = RunWithPlugin({"iso", image, iso, "--no-mount"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "tempvmgi: warning: " + image +
                                " ends with 300 bytes that do not fill a 2048-byte sector; they "
                                "are ignored\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning);
    EXPECT_TRUE(
        std::regex_match(r.err.substr(std::min(warning.size(), r.err.size())), SummaryOf(iso)))
        << r.err;
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"disc.iso", "odd.img"}));
}

TEST_F(ToolIso, DoesNotOverwriteWithoutForce) {
    const std::string image = kSample + "/sample-trackend.img";
    const std::string iso = folder.File("disc.iso");
    { std::ofstream(iso) << "keep"; }
    const ToolResult refused = RunWithPlugin({"iso", image, iso});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tempvmgi: " + iso + " already exists; use --force to overwrite it\n");
    EXPECT_EQ(ReadFileBytes(iso), "keep");

    const ToolResult forced = RunWithPlugin({"iso", image, iso, "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(iso).substr(32769, 5), "CD001");
    EXPECT_EQ(VolumeId(iso), "SAMPLE_TRACKEND");
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"disc.iso"});
}

TEST_F(ToolIso, VolumeLabel) {
    const struct {
        const char* imageName;
        const char* label;  // -V, or null
        int status;
        const char* volumeId;
    } cases[] = {
        {"my disc.2026-12-22.img", nullptr, 0, "MY_DISC_2026_12_22"},
        {"a-very-long-name-of-a-recording-from-the-recorder.img", nullptr, 0,
         "A_VERY_LONG_NAME_OF_A_RECORDING_"},
        {".img", nullptr, 0, "_IMG"},
        {"x.img", "Holiday 2026", 0, "Holiday 2026"},
        {"x.img", "-V", 0, "-V"},
        {"Österreich.img", nullptr, 0, "OSTERREICH"},
        {"x.img", "Österreich", 0, "Osterreich"},
        {"x.img", "", 2, nullptr},
        {"x.img", " ", 2, nullptr},
        {"x.img", "Москва", 2, nullptr},
        {"x.img", "0123456789012345678901234567890123", 2, nullptr},
        {"x.img", "tab\there", 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.imageName) + " " + (c.label ? c.label : "(default)"));
        const std::string image = folder.File(c.imageName);
        ::unlink(image.c_str());
        ASSERT_EQ(::symlink((kSample + "/sample-trackend.img").c_str(), image.c_str()), 0);
        const std::string iso = folder.File("disc.iso");
        std::vector<std::string> args{"iso", image, iso, "--force", "--no-mount"};
        if (c.label != nullptr) {
            args.push_back("-V");
            args.push_back(c.label);
        }
        ::unlink(iso.c_str());
        const ToolResult r = RunWithPlugin(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.volumeId != nullptr)
            EXPECT_EQ(VolumeId(iso), c.volumeId);
        else
            EXPECT_NE(::access(iso.c_str(), F_OK), 0) << "an image was written";
        ::unlink(image.c_str());
    }
}

// A device's name says nothing about its disc: the label is the date of its newest file.
TEST_F(ToolIso, DefaultLabelOfADeviceIsTheDateOfTheDisc) {
    const std::string image = kSample + "/sample-trackend.img";
    const ToolResult attached =
        mounttest::RunProgram({"losetup", "--find", "--show", "--read-only", image});
    if (attached.status != 0)
        GTEST_SKIP() << "no loop device to read the sample through: " << attached.err;
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    const std::string iso = folder.File("disc.iso");
    const ToolResult r = RunWithPlugin({"iso", device, iso, "--no-mount"});
    mounttest::RunProgram({"losetup", "--detach", device});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newest time of the sample's files, as ls -l shows it.
    const ToolResult listed = RunWithPlugin({"ls", "-l", image});
    std::string newest;
    std::istringstream lines(listed.out);
    std::string kind, size, sector, date;
    while (lines >> kind >> size >> sector >> date) {
        std::string rest;
        std::getline(lines, rest);
        if (kind == "-")
            newest = std::max(newest, date);
    }
    ASSERT_EQ(newest.size(), 10u) << listed.out;
    EXPECT_EQ(VolumeId(iso),
              "DVD_" + newest.substr(0, 4) + newest.substr(5, 2) + newest.substr(8, 2));
}

TEST_F(ToolIso, OutputInAMissingFolderFailsBeforeAnythingIsDone) {
    const std::string iso = folder.File("missing/disc.iso");
    const ToolResult r = RunWithPlugin({"iso", kSample + "/sample-trackend.img", iso});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tempvmgi: cannot write " + iso + ": there is no folder " +
                         folder.File("missing") + "\n");
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
}

TEST_F(ToolIso, MediumWithoutRecordFailsWithStatus3AndWritesNothing) {
    const std::string image = folder.Write("blank.img", PatternImage(4000 * kTarnSectorSize));
    const ToolResult r = RunWithPlugin({"iso", image, folder.File("disc.iso")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, RunWithPlugin({"info", image}).err);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"blank.img"});
}

}  // namespace
