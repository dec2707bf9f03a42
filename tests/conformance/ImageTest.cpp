// A burnt copy: genisoimage's image of the extracted folder. libdvdnav plays it from first play
// into title 1, libdvdread reads its Video Manager without a complaint, and the title sets lie
// in the image where the Video Manager says they start, as a player that goes by sectors needs.
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/conformance/Playback.h"

namespace {

using conformance::Disc;

class BurntImage : public testing::TestWithParam<Disc> {};

TEST_P(BurntImage, PlaysFromFirstPlayIntoTitleOne) {
    conformance::ExpectPlaysTitleOne(conformance::BurntImage(GetParam()));
}

TEST_P(BurntImage, HoldsTheTitleSetsWhereTheVideoManagerSaysTheyStart) {
    static const dvd_logger_cb logger = {
        [](void* priv, dvd_logger_level_t level, const char* format, va_list args) {
            conformance::MessageLog::Log(priv, level, format, args);
        }};
    conformance::MessageLog log;
    dvd_reader_t* dvd = DVDOpen2(&log, &logger, conformance::BurntImage(GetParam()).c_str());
    ASSERT_NE(dvd, nullptr) << log.Joined();
    log.messages.clear();
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    EXPECT_EQ(log.Joined(), "");
    if (vmg == nullptr)
        DVDClose(dvd);
    ASSERT_NE(vmg, nullptr);

    uint32_t size = 0;
    const uint32_t vmgSector = UDFFindFile(dvd, "/VIDEO_TS/VIDEO_TS.IFO", &size);
    ASSERT_NE(vmgSector, 0u);
    EXPECT_EQ(size, 2048 * (vmg->vmgi_mat->vmgi_last_sector + 1));
    // The backup follows the information file; the Video Manager ends with it.
    const uint32_t bupSector = UDFFindFile(dvd, "/VIDEO_TS/VIDEO_TS.BUP", &size);
    EXPECT_EQ(bupSector, vmgSector + vmg->vmgi_mat->vmgi_last_sector + 1);
    EXPECT_EQ(bupSector + size / 2048 - 1, vmgSector + vmg->vmgi_mat->vmg_last_sector);
    for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
        const title_info_t& t = vmg->tt_srpt->title[i];
        char name[32];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", t.title_set_nr);
        const uint32_t sector = UDFFindFile(dvd, name, &size);
        EXPECT_NE(sector, 0u) << name;
        EXPECT_EQ(sector - vmgSector, t.title_set_sector) << "title " << i + 1 << ", " << name;
    }
    ifoClose(vmg);
    DVDClose(dvd);
}

INSTANTIATE_TEST_SUITE_P(Discs, BurntImage, testing::ValuesIn(conformance::AllDiscs()),
                         [](const auto& info) { return conformance::CaseName(info.param); });

}  // namespace
