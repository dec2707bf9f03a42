// extract --rebuild's folder judged by libdvdread and a player: on the sample disc with a
// recording appended behind its title sets (with the record, and without it), libdvdread
// lists one title per unlisted recording with a chapter per cell, and libdvdnav plays it from
// first play into title 1 and finds every title and its last chapter by number.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/AppendedDisc.h"
#include "tests/cli/ToolRunner.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/Playback.h"
#include "tests/host/TempImage.h"

namespace {

using appended::Damage;

class RebuiltDvd : public testing::TestWithParam<Damage> {};

TEST_P(RebuiltDvd, ListsAndPlaysEachUnlistedRecordingAsATitle) {
    // command is a shell builtin, so sh has to run it. A non-zero status means dvdauthor cannot be
    // found on the PATH, and the test is then skipped, not failed.
    if (RunProgram({"sh", "-c", "command -v dvdauthor"}).status != 0)
        GTEST_SKIP() << "dvdauthor is not installed";
    TempFolder folder;
    const appended::Disc disc = appended::MakeDisc(folder, GetParam());
    const ToolResult info = RunWithPlugin({"info", "--json", disc.image});
    ASSERT_EQ(info.status, 0) << info.err;
    // What info reports supplies the expected values for everything below. If the key is absent,
    // the lookup gives a null value of size 0, so the count check that follows fails.
    const nlohmann::json unlisted = nlohmann::json::parse(info.out)["unlisted"];
    ASSERT_EQ(unlisted.size(), 2u);
    const std::string out = folder.File("out");
    const ToolResult r =
        RunWithPlugin({"extract", "--rebuild", disc.image, out, "--progress", "never"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rebuilt = out + "/REBUILT";

    conformance::MessageLog log;
    // The lambda captures nothing, so it converts to the plain function pointer the C struct
    // needs. The log reaches it as priv, the first argument of DVDOpen2, and therefore has to
    // outlive the reader.
    static const dvd_logger_cb logger = {
        [](void* priv, dvd_logger_level_t level, const char* format, va_list args) {
            conformance::MessageLog::Log(priv, level, format, args);
        }};
    dvd_reader_t* dvd = nullptr;
    {
        conformance::StreamCapture capture;
        dvd = DVDOpen2(&log, &logger, rebuilt.c_str());
        capture.Stop();
    }
    ASSERT_NE(dvd, nullptr) << log.Joined();
    // Number 0 asks for the Video Manager, whose title table lists the titles of the whole disc.
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr) << log.Joined();
    ASSERT_NE(vmg->tt_srpt, nullptr);
    EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, unlisted.size());
    // The count check above does not end the test, so the loop is bounded by both lists to keep
    // unlisted[t] in range.
    for (size_t t = 0; t < vmg->tt_srpt->nr_of_srpts && t < unlisted.size(); ++t) {
        const title_info_t& title = vmg->tt_srpt->title[t];
        EXPECT_EQ(title.nr_of_ptts, unlisted[t]["cells"].size()) << "title " << t + 1;
        // Each recording must sit in a title set of its own, in the order info lists them: title 2
        // in set 2.
        EXPECT_EQ(title.title_set_nr, t + 1) << "title " << t + 1;
    }
    // The IFO handle was opened through the reader, so it is closed first.
    ifoClose(vmg);
    DVDClose(dvd);

    conformance::ExpectPlaysTitleOne(rebuilt);
    const conformance::TitleSearch search = conformance::SearchEveryTitle(rebuilt);
    ASSERT_EQ(search.error, "") << search.trace;
    // Fatal on a different count, because the loop below uses the visit's index to look up the
    // recording.
    ASSERT_EQ(search.titles, static_cast<int32_t>(unlisted.size())) << search.trace;
    for (size_t i = 0; i < search.visits.size(); ++i) {
        const conformance::TitleVisit& v = search.visits[i];
        const int32_t t = static_cast<int32_t>(i + 1);
        SCOPED_TRACE("title " + std::to_string(t));
        EXPECT_EQ(v.parts, static_cast<int32_t>(unlisted[i]["cells"].size()));
        EXPECT_EQ(v.title, t) << search.trace;
        EXPECT_EQ(v.part, 1) << search.trace;
        EXPECT_EQ(v.lastPartTitle, t) << search.trace;
        // Choosing the last chapter must land on it: a recording of three cells gives parts 3 and
        // lastPart 3.
        EXPECT_EQ(v.lastPart, v.parts) << search.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, RebuiltDvd, testing::Values(Damage::None, Damage::NoRecord),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return info.param == Damage::None ? "AfterTheRecordsTitleSets"
                                                               : "WithoutTheRecord";
                         });

}  // namespace
