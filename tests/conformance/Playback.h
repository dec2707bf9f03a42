#pragma once
// Plays a DVD-Video folder or image with libdvdnav from first play, as a player does.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/conformance/Conformance.h"

namespace conformance {

struct Playback {
    bool opened = false;
    std::string error;  // libdvdnav's error text when a call failed
    bool reachedCell = false;
    bool inTitleDomain = false;  // the first cell lies in a title, not a menu
    int32_t title = -1;          // of the first cell
    int32_t part = -1;
    int blocks = 0;        // blocks read in that title after its first cell
    int packs = 0;         // of them, MPEG-2 packs
    int videoPacks = 0;    // of them, packs carrying video
    bool stopped = false;  // playback ended before the run of blocks was read
    MessageLog log;        // what libdvdnav and libdvdread said
    std::string trace;     // the events, for messages
};

// Plays path (a folder holding VIDEO_TS, or an image) from first play until wantBlocks blocks of
// the first title reached have been read, the title changes, playback stops or fails, or a
// bound of steps is exhausted. Still frames and waits are skipped as a player's user would.
Playback PlayFromFirstPlay(const std::string& path, int wantBlocks);

// A player's title search: each title chosen by number, and the last chapter of each.
struct TitleVisit {
    int32_t parts = -1;  // chapters libdvdnav counts for the title
    // Where playback went when the title, and then its last chapter, was chosen; -1: it went
    // nowhere (the call failed, or no cell came).
    int32_t title = -1;
    int32_t part = -1;
    int32_t lastPartTitle = -1;
    int32_t lastPart = -1;
};
struct TitleSearch {
    std::string error;  // when playback could not be started
    int32_t titles = -1;
    std::vector<TitleVisit> visits;  // [t - 1] for title t
    std::string trace;
};
TitleSearch SearchEveryTitle(const std::string& path);

// 64 blocks: 128 KiB, most of the shortest first title of our discs (one second, 72 blocks).
constexpr int kBlocks = 64;

// GoogleTest expectations: played from first play, path starts title 1, part 1, in the title
// domain, and gives kBlocks blocks of MPEG-2 packs, most of them video.
void ExpectPlaysTitleOne(const std::string& path);

}  // namespace conformance
