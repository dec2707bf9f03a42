// A player plays the extracted folder: libdvdnav starts at first play, as a player does, and the
// first cell it reaches must be title 1, part 1, from which it reads a run of video blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/conformance/MountedDisc.h"
#include "tests/conformance/Playback.h"

namespace {

using conformance::Disc;

class PlayerOnExtractedFolder : public testing::TestWithParam<Disc> {};

TEST_P(PlayerOnExtractedFolder, StartsTitleOnePartOneAndReadsVideo) {
    conformance::ExpectPlaysTitleOne(conformance::Extracted(GetParam()));
}

// Chosen by number, every title plays from its first chapter, and its last chapter can be
// chosen too, as on dvdauthor's finalised folder of the same title sets.
TEST_P(PlayerOnExtractedFolder, FindsEveryTitleAndChapterByNumber) {
    const conformance::TitleSearch ours =
        conformance::SearchEveryTitle(conformance::Extracted(GetParam()));
    const conformance::TitleSearch ref =
        conformance::SearchEveryTitle(conformance::Reference(GetParam()));
    ASSERT_EQ(ours.error, "") << ours.trace;
    ASSERT_EQ(ref.error, "") << ref.trace;
    ASSERT_GT(ref.titles, 1);
    ASSERT_EQ(ours.titles, ref.titles);
    ASSERT_EQ(ours.visits.size(), ref.visits.size());
    for (size_t i = 0; i < ours.visits.size(); ++i) {
        const conformance::TitleVisit& o = ours.visits[i];
        const int32_t t = static_cast<int32_t>(i + 1);
        SCOPED_TRACE("title " + std::to_string(t));
        EXPECT_EQ(o.parts, ref.visits[i].parts);
        EXPECT_EQ(o.title, t) << ours.trace;
        EXPECT_EQ(o.part, 1) << ours.trace;
        EXPECT_EQ(o.lastPartTitle, t) << ours.trace;
        EXPECT_EQ(o.lastPart, o.parts) << ours.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, PlayerOnExtractedFolder, testing::ValuesIn(conformance::AllDiscs()),
                         [](const auto& info) { return conformance::CaseName(info.param); });

// A player on the folder as tempvmgi mount presents it, as one would play a disc mounted so.
// The image is not changed by mounting and playing it.
class PlayerOnMountedDisc : public testing::TestWithParam<Disc> {};

TEST_P(PlayerOnMountedDisc, StartsTitleOnePartOneAndReadsVideo) {
    const std::string why = conformance::MountedDisc::Unusable();
    if (!why.empty())
        GTEST_SKIP() << "FUSE cannot be used here, so nothing can be mounted: " << why;
    const std::string image = conformance::ImageOf(GetParam());
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0) << image;
    {
        conformance::MountedDisc mounted(GetParam());
        ASSERT_TRUE(mounted.Mounted()) << image;
        conformance::ExpectPlaysTitleOne(mounted.Folder());
    }
    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(Discs, PlayerOnMountedDisc, testing::ValuesIn(conformance::AllDiscs()),
                         [](const auto& info) { return conformance::CaseName(info.param); });

// The player follows our first-play chain: with its jump turned to title 2 it starts there.
TEST(PlayerFollowsFirstPlay, IntoTheTitleItsCommandNames) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testing::TempDir()) / "first-play-title-2";
    fs::remove_all(folder);
    fs::copy(conformance::Extracted(conformance::AllDiscs().front()), folder,
             fs::copy_options::recursive);
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        std::fstream f(folder / "VIDEO_TS" / name, std::ios::binary | std::ios::in | std::ios::out);
        // Byte 5 of the pre-command (JumpTT 1) at image byte 1268.
        f.seekg(1268);
        char command[8];
        f.read(command, 8);
        ASSERT_EQ(command[0], 0x30);
        ASSERT_EQ(command[5], 0x01);
        f.seekp(1273);
        f.put(0x02);
        ASSERT_TRUE(f.good());
    }
    const conformance::Playback p =
        conformance::PlayFromFirstPlay(folder.string(), conformance::kBlocks);
    EXPECT_EQ(p.title, 2) << p.trace;
    EXPECT_EQ(p.part, 1) << p.trace;
    fs::remove_all(folder);
}

}  // namespace
