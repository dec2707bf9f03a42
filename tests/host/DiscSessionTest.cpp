// The session with a medium given to it: what the search read and found with the built plug-in
// (and the stand-in plug-in where a plug-in must misbehave), what the user is warned of, the
// second copy offered in place of a damaged record, and the sentence when nothing is found.
#include "host/session/DiscSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"
#include "tests/support/RecorderDisc.h"

namespace {

using Outcome = SearchOffer::Outcome;

// A recorder's disc whose record takes two sectors: the title-set table starts in the second.
recorder::Disc TwoSectorRecord(recorder::Placement placement) {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = placement;
    disc.vtsTableOffset = kTarnSectorSize;
    return disc;
}

// The medium's sectors as an image file.
std::vector<uint8_t> ImageOf(const FakeMedium& medium, uint64_t sectors) {
    std::vector<uint8_t> image;
    for (uint64_t s = 0; s < sectors; ++s) {
        const std::vector<uint8_t> bytes = medium.SectorBytes(s);
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

std::vector<uint8_t> ImageOf(const recorder::Disc& disc) {
    FakeMedium medium;
    recorder::LayOut(disc, medium);
    return ImageOf(medium, static_cast<uint64_t>(recorder::TrackSectors(disc)));
}

// A disc for the stand-in plug-in, which the track-end search accepts with a record at sectors
// 50 and 51 (read as a file in memory) and its second copy at 100, while the anchor search (the
// one the second offer makes) gets a volume without a root: a plug-in that misbehaves.
std::vector<uint8_t> NoRootForTheAnchorSearch() {
    const std::string manifest =
        "FAKE-TARN-PLUGIN\nnoroot anchor\nlocation 50 100 4096\nmem RECORD 50 4096\n";
    std::vector<uint8_t> image(200 * kTarnSectorSize, 0);
    std::copy(manifest.begin(), manifest.end(), image.begin());
    return image;
}

struct Damage {
    uint64_t sector;
    SearchRole role;
};

struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;  // sectors [first, end)
    SearchMode search = SearchMode::Auto;
    bool fakePlugin = false;

    // Where the record of the offer kept lies; 0: the open fails with NoRecordingError.
    uint64_t record = 0;
    std::vector<Damage> damage;
    std::vector<Outcome> offers;
    std::string story;                  // DescribeSearch
    std::vector<std::string> warnings;  // each warning, in order
    std::string notFound;  // what the NoRecordingError says after "... found on IMAGE "
};

class DiscSessionTest : public ::testing::Test {
protected:
    // Opens the session on the case's medium; null when it throws NoRecordingError, whose
    // message lands in notFound. Any other failure fails the case.
    std::unique_ptr<DiscSession> Open(const Case& c) {
        image = folder.Write("disc.img", c.image());
        auto medium = std::make_unique<ImageBlockAccess>(image);
        medium->SetUnreadable(c.unreadable);
        SessionOptions options;
        options.plugin = c.fakePlugin ? TEMPVMGI_FAKE_PLUGIN_PATH : TEMPVMGI_PLUGIN_PATH;
        options.search = c.search;
        options.warn = [this](const std::string& w) { warnings.push_back(w); };
        try {
            return std::make_unique<DiscSession>(std::move(medium), options);
        } catch (const NoRecordingError& e) {
            notFound = e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the open failed: " << e.what();
        }
        return nullptr;
    }

    TempFolder folder;
    std::string image;
    std::vector<std::string> warnings;
    std::string notFound;
};

TEST_F(DiscSessionTest, WhatTheSearchReadAndFound) {
    using recorder::Placement;
    const auto anchored = [] { return ImageOf(TwoSectorRecord(Placement::Anchor704)); };
    const auto withCopy = [] {
        recorder::Disc disc = TwoSectorRecord(Placement::Anchor704);
        disc.secondCopy = true;
        return ImageOf(disc);
    };
    const auto fallBack = [] {
        recorder::Disc disc = TwoSectorRecord(Placement::FallBack);
        return ImageOf(disc);
    };
    const auto strayRecord = [] {
        FakeMedium medium;
        medium.Write(3000, recorder::RecordHeaderSector(2047));
        return ImageOf(medium, 3100);
    };
    const std::string searched =
        "(searched with the anchor search: anchors at sectors 704 and 736, records at 32 fixed "
        "sectors; the track-end search: a record 16 sectors before the end of each track)";
    const std::string stray =
        "; a record's signature lies at sector 3000 (byte 6144000), where the search does not "
        "look: --track 0:3016 --medium track-end would find it";
    const std::string unreadable = "the sector is marked unreadable";
    // Without a record the whole medium is scanned for title sets, and the sentence says so.
    const auto scanned = [](int bad) {
        return "; a scan of all 3100 sectors" +
               (bad == 0 ? std::string() : " (" + std::to_string(bad) + " of them unreadable)") +
               " found no title set's information file either";
    };

    const Case cases[] = {
        {"a clean anchor",
         anchored,
         {},
         SearchMode::Auto,
         false,
         1248,
         {},
         {Outcome::Kept},
         "anchor at sector 704",
         {},
         {}},
        {"an anchor that cannot be read: the fixed sectors",
         fallBack,
         {{704, 705}},
         SearchMode::Auto,
         false,
         1248,
         {{704, SearchRole::Anchor}},
         {Outcome::Kept},
         "fall-back sector 1248 (no anchor record at sector 704 or 736)",
         {},
         {}},
        {"the first copy cannot be read: the second is read, with a warning",
         withCopy,
         {{1248, 1249}},
         SearchMode::Auto,
         false,
         1280,
         {},
         {Outcome::Kept},
         "anchor at sector 704 (the first copy it names could not be read; the second, at "
         "sector 1280, was used)",
         {"the record's first copy at sector 1248 could not be read (sector 1248 (the record's "
          "first copy): " +
          unreadable + "); its second copy at sector 1280 was read instead"},
         {}},
        {"the record is hit: the medium is offered again for its second copy",
         withCopy,
         {{1249, 1250}},
         SearchMode::Auto,
         false,
         1280,
         {},
         {Outcome::Replaced, Outcome::Kept},
         "anchor at sector 704 (the first copy it names holds no record; the second, at sector "
         "1280, was used)",
         {"the record at sector 1248 could not be read in full (sector 1249 (the record): " +
          unreadable + "); read its second copy at sector 1280 instead"},
         {}},
        {"the second copy is hit too: the first offer stands with its damage",
         withCopy,
         {{1249, 1250}, {1281, 1282}},
         SearchMode::Auto,
         false,
         1248,
         {{1249, SearchRole::Record}},
         {Outcome::Kept, Outcome::Dropped},
         "anchor at sector 704",
         {},
         {}},
        {"the second offer fails: the first offer stands with its damage",
         NoRootForTheAnchorSearch,
         {{51, 52}},
         SearchMode::TrackEnd,
         true,
         50,
         {{51, SearchRole::Record}},
         {Outcome::Kept, Outcome::Failed},
         "track-end",
         {},
         {}},
        {"no record, but a signature where the search does not look",
         strayRecord,
         {},
         SearchMode::Auto,
         false,
         0,
         {},
         {},
         "",
         {},
         searched + stray + scanned(0)},
        {"no record, and search reads that failed",
         strayRecord,
         {{704, 705}, {1760, 1761}},
         SearchMode::Auto,
         false,
         0,
         {},
         {},
         "",
         {},
         searched + "; the search could not read sector 704 (the anchor): " + unreadable +
             "; sector 1760 (a fixed sector where the record may lie): " + unreadable +
             ": re-read these sectors (ddrescue retries them) and try again" + stray + scanned(2)},
        {"no record, and the signature lies on an unreadable sector",
         strayRecord,
         {{3000, 3001}},
         SearchMode::Auto,
         false,
         0,
         {},
         {},
         "",
         {},
         searched + scanned(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        notFound.clear();
        const std::unique_ptr<DiscSession> disc = Open(c);
        if (c.record == 0) {
            EXPECT_TRUE(disc == nullptr);
            EXPECT_EQ(notFound, "no unfinalised recording found on " + image + " " + c.notFound);
            continue;
        }
        if (disc == nullptr)
            continue;
        const SearchReport& report = disc->Search();
        ASSERT_TRUE(report.record.has_value());
        EXPECT_EQ(report.record->first, c.record);
        EXPECT_EQ(disc->Offer().Location()->GetStartSector(), c.record)
            << "the offer kept is the one reported";
        ASSERT_EQ(disc->Damage().size(), c.damage.size()) << disc->DamageSummary();
        for (size_t i = 0; i < c.damage.size(); ++i) {
            EXPECT_EQ(disc->Damage()[i].failure.sector, c.damage[i].sector);
            EXPECT_EQ(disc->Damage()[i].role, c.damage[i].role);
        }
        EXPECT_EQ(disc->DamageSummary().empty(), c.damage.empty());
        ASSERT_EQ(report.offers.size(), c.offers.size());
        for (size_t i = 0; i < c.offers.size(); ++i) {
            EXPECT_EQ(report.offers[i].outcome, c.offers[i]) << "offer " << i;
            EXPECT_EQ(report.offers[i].firstCopyHidden, i > 0) << "offer " << i;
        }
        EXPECT_EQ(DescribeSearch(report), c.story);
        EXPECT_EQ(warnings, c.warnings);

        // However the offers ended, nothing stays hidden and no refusal is noted any more.
        HostBlockAccess& medium = disc->Medium();
        std::vector<uint8_t> bytes;
        for (uint64_t s = 0; s < medium.SizeBytes() / kTarnSectorSize; ++s) {
            const bool bad =
                std::any_of(c.unreadable.begin(), c.unreadable.end(),
                            [&](const auto& r) { return s >= r.first && s < r.second; });
            EXPECT_EQ(ReadDataSectors(medium, s, 1, bytes), !bad) << "sector " << s;
        }
        EXPECT_TRUE(medium.TakeRefusals().empty());
    }
}

// The offer that failed says why, so that a plug-in that misbehaves on the second copy can be
// told from one that finds nothing there.
TEST_F(DiscSessionTest, ASecondOfferThatFailsSaysWhy) {
    Case c{};
    c.image = NoRootForTheAnchorSearch;
    c.unreadable = {{51, 52}};
    c.search = SearchMode::TrackEnd;
    c.fakePlugin = true;
    const std::unique_ptr<DiscSession> disc = Open(c);
    ASSERT_NE(disc, nullptr);
    const SearchReport& report = disc->Search();
    ASSERT_EQ(report.offers.size(), 2u);
    EXPECT_EQ(report.offers[1].search, SearchMode::Anchor);
    EXPECT_EQ(report.offers[1].problem,
              "the plug-in accepted " + image + " but offers no volume with content");
    // The first offer's volume is the one the session walks.
    ASSERT_NE(disc->Find("RECORD"), nullptr);
    EXPECT_EQ(disc->Find("RECORD")->size, 4096u);
}

// The volume read from the second copy holds everything the record describes.
TEST_F(DiscSessionTest, TheSecondCopyGivesTheWholeTree) {
    recorder::Disc disc = TwoSectorRecord(recorder::Placement::Anchor704);
    disc.secondCopy = true;
    Case c{};
    c.image = [&] { return ImageOf(disc); };
    c.unreadable = {{1249, 1250}};
    const std::unique_ptr<DiscSession> session = Open(c);
    ASSERT_NE(session, nullptr);
    std::vector<std::string> paths;
    for (const TreeNode& node : session->Tree())
        paths.push_back(node.path);
    std::vector<std::string> expected;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc))
        expected.push_back(e.path);
    EXPECT_EQ(paths, expected);
}

TEST(SearchRoles, NamesAsTheDamageSaysThem) {
    const std::pair<SearchRole, const char*> cases[] = {
        {SearchRole::Anchor, "the anchor"},
        {SearchRole::Record, "the record"},
        {SearchRole::SecondCopy, "the record's second copy"},
        {SearchRole::FirstCopy, "the record's first copy"},
        {SearchRole::FixedSector, "a fixed sector where the record may lie"},
        {SearchRole::TrackEnd, "16 sectors before a track's end, where the record may lie"},
        {SearchRole::Other, "read by the search"},
    };
    for (const auto& [role, name] : cases)
        EXPECT_EQ(RoleName(role), name);
}

}  // namespace
