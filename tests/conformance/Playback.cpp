/*
 * Drives libdvdnav over the disc at a path, one block or event at a time, and records what the
 * player did, so that tests can judge the record afterwards. One routine follows first play until
 * enough blocks have come, another jumps to each title in turn, and the last turns the first one's
 * record into expectations. Still frames and waits are skipped here because libdvdnav does not go
 * on by itself. Loops that fetch blocks have a step limit, so a disc that loops cannot hang a
 * test.
 */
#include "tests/conformance/Playback.h"

#include <dvdnav/dvdnav.h>
#include <gtest/gtest.h>

namespace conformance {

Playback PlayFromFirstPlay(const std::string& path, int wantBlocks) {
    Playback result;
    static const dvdnav_logger_cb logger = {
        [](void* priv, dvdnav_logger_level_t level, const char* format, va_list args) {
            MessageLog::Log(priv, level, format, args);
        }};
    dvdnav_t* nav = nullptr;
    {
        StreamCapture capture;
        // The library keeps this pointer to result.log for its callback, so result has to stay in
        // place until dvdnav_close.
        const dvdnav_status_t status = dvdnav_open2(&nav, &result.log, &logger, path.c_str());
        // What was printed while opening joins the same log, and this capture ends before the next
        // one begins.
        result.log.messages.push_back(capture.Stop());
        if (status != DVDNAV_STATUS_OK) {
            result.error = "dvdnav_open2 failed";
            if (nav != nullptr)
                dvdnav_close(nav);
            return result;
        }
    }
    result.opened = true;
    dvdnav_set_PGC_positioning_flag(nav, 1);

    StreamCapture capture;
    uint8_t block[DVD_VIDEO_LB_LEN];
    // A disc whose first play loops without reaching a cell would never end by itself.
    for (int step = 0; step < 50000 && result.blocks < wantBlocks; ++step) {
        int32_t event = 0;
        int32_t length = 0;
        if (dvdnav_get_next_block(nav, block, &event, &length) != DVDNAV_STATUS_OK) {
            // The text belongs to the handle, so it is taken before dvdnav_close.
            result.error = dvdnav_err_to_string(nav);
            break;
        }
        if (event == DVDNAV_BLOCK_OK) {
            // Blocks ahead of the first cell are not counted, though they use up steps.
            if (!result.reachedCell)
                continue;
            ++result.blocks;
            // A pack starts with 00 00 01 BA. If 00 00 01 E0 (MPEG video) follows at byte 14, the
            // block counts in both packs and videoPacks; with 00 00 01 BD there, only in packs.
            if (length == DVD_VIDEO_LB_LEN && block[0] == 0 && block[1] == 0 && block[2] == 1 &&
                block[3] == 0xBA) {
                ++result.packs;
                // The first packet behind the 14-byte pack header.
                if (block[14] == 0 && block[15] == 0 && block[16] == 1 && block[17] == 0xE0)
                    ++result.videoPacks;
            }
            continue;
        }
        result.trace += std::to_string(event) + " ";
        if (event == DVDNAV_CELL_CHANGE) {
            int32_t title = 0, part = 0;
            dvdnav_current_title_info(nav, &title, &part);
            result.trace +=
                "(title " + std::to_string(title) + " part " + std::to_string(part) + ") ";
            // The first cell fixes the title and part reported. Later cells may change the part,
            // but another title ends the run, so the counted blocks belong to one title.
            if (!result.reachedCell) {
                result.reachedCell = true;
                result.inTitleDomain = dvdnav_is_domain_vts(nav) != 0;
                result.title = title;
                result.part = part;
            } else if (title != result.title) {
                break;
            }
        } else if (event == DVDNAV_STILL_FRAME) {
            dvdnav_still_skip(nav);
        } else if (event == DVDNAV_WAIT) {
            dvdnav_wait_skip(nav);
        } else if (event == DVDNAV_STOP) {
            result.stopped = true;
            break;
        }
    }
    dvdnav_close(nav);
    // Stopped after the close, so that anything printed while closing is kept too.
    result.log.messages.push_back(capture.Stop());
    return result;
}

namespace {

// Reads blocks until the next cell starts; false when playback stopped or failed first.
bool NextCell(dvdnav_t* nav, int32_t* title, int32_t* part) {
    uint8_t block[DVD_VIDEO_LB_LEN];
    for (int step = 0; step < 20000; ++step) {
        int32_t event = 0;
        int32_t length = 0;
        if (dvdnav_get_next_block(nav, block, &event, &length) != DVDNAV_STATUS_OK)
            return false;
        if (event == DVDNAV_CELL_CHANGE) {
            dvdnav_current_title_info(nav, title, part);
            return true;
        }
        if (event == DVDNAV_STILL_FRAME)
            dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT)
            dvdnav_wait_skip(nav);
        if (event == DVDNAV_STOP)
            return false;
    }
    // Running out of steps counts as failure as well; title and part are then left untouched.
    return false;
}

}  // namespace

TitleSearch SearchEveryTitle(const std::string& path) {
    TitleSearch result;
    MessageLog log;
    static const dvdnav_logger_cb logger = {
        [](void* priv, dvdnav_logger_level_t level, const char* format, va_list args) {
            MessageLog::Log(priv, level, format, args);
        }};
    StreamCapture capture;
    dvdnav_t* nav = nullptr;
    if (dvdnav_open2(&nav, &log, &logger, path.c_str()) != DVDNAV_STATUS_OK) {
        if (nav != nullptr)
            dvdnav_close(nav);
        capture.Stop();
        result.error = "dvdnav_open2 failed";
        return result;
    }
    dvdnav_set_PGC_positioning_flag(nav, 1);
    int32_t title = 0, part = 0;
    // The machine starts with the first block; a title is chosen from wherever first play led.
    if (!NextCell(nav, &title, &part))
        result.error = "first play reached no cell";
    if (result.error.empty() &&
        dvdnav_get_number_of_titles(nav, &result.titles) != DVDNAV_STATUS_OK)
        result.error = dvdnav_err_to_string(nav);
    // An earlier error leaves visits empty. Otherwise visits[t - 1] belongs to title t, even when
    // a jump failed.
    for (int32_t t = 1; result.error.empty() && t <= result.titles; ++t) {
        TitleVisit v;
        dvdnav_get_number_of_parts(nav, t, &v.parts);
        if (dvdnav_title_play(nav, t) == DVDNAV_STATUS_OK && NextCell(nav, &title, &part)) {
            v.title = title;
            v.part = part;
        }
        // For title 2 with 5 parts this jumps to part 5 of title 2. The position stored is the one
        // libdvdnav reports at the next cell, not the one asked for.
        if (v.parts > 0 && dvdnav_part_play(nav, t, v.parts) == DVDNAV_STATUS_OK &&
            NextCell(nav, &title, &part)) {
            v.lastPartTitle = title;
            v.lastPart = part;
        }
        result.visits.push_back(v);
    }
    dvdnav_close(nav);
    result.trace = log.Joined() + capture.Stop();
    return result;
}

void ExpectPlaysTitleOne(const std::string& path) {
    const Playback p = PlayFromFirstPlay(path, kBlocks);
    const std::string said = "events: " + p.trace + "\nlibdvdnav said:\n" + p.log.Joined();
    ASSERT_TRUE(p.opened) << said;
    EXPECT_EQ(p.error, "") << said;
    // Without a cell the title, part and counts below mean nothing, hence the assertion.
    ASSERT_TRUE(p.reachedCell) << "first play reached no cell; " << said;
    EXPECT_TRUE(p.inTitleDomain) << said;
    EXPECT_EQ(p.title, 1) << said;
    EXPECT_EQ(p.part, 1) << said;
    EXPECT_FALSE(p.stopped) << said;
    EXPECT_EQ(p.blocks, kBlocks) << said;
    EXPECT_EQ(p.packs, p.blocks) << "blocks that are no MPEG-2 pack; " << said;
    // Of 100 blocks, 51 must start with video; 50 would fail.
    EXPECT_GT(p.videoPacks, p.blocks / 2) << said;
}

}  // namespace conformance
