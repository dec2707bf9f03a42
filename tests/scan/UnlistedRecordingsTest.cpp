// Recordings that no information file names, grouped from navigation packs given as tables, and
// the streams found in a recording's first packs.
#include "host/scan/UnlistedRecordings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/TarnBlockAccess.h"

namespace {

// A row of a test table, filled in field order from bare braces, so a moved field silently changes
// the meaning of all the rows below. The pack's sector minus its lbn gives the start of its VOB
// set: sectors 110 and 120 with lbn 10 and 20 both lead back to 100.
struct Pack {
    uint32_t sector;
    uint32_t lbn;
    // Counted from the pack itself, so a VOBU at 110 with 9 here runs to 119 and the next can
    // start at 120.
    uint32_t ea;  // the VOBU's last sector, from the pack
    uint32_t startPts;
    uint32_t endPts;
    uint16_t vobId;
    uint8_t cellId;
};

std::vector<NavPackRecord> Records(const std::vector<Pack>& packs) {
    std::vector<NavPackRecord> records;
    for (const Pack& p : packs) {
        NavPackRecord r;
        r.sector = p.sector;
        r.lbn = p.lbn;
        r.endOffset = p.ea;
        r.startPts = p.startPts;
        r.endPts = p.endPts;
        r.vobId = p.vobId;
        r.cellId = p.cellId;
        records.push_back(r);
    }
    return records;
}

// What a case wants of one recording. The end is exclusive: a last pack at 120 with ea 4 gives
// 125. Durations are in 90 kHz ticks.
struct Expected {
    uint32_t first;
    uint32_t end;
    uint32_t vobus;
    uint64_t durationPts;
    size_t cells;
    bool torn;
};

// Runs a table of small discs through GroupUnlisted. Consecutive rows stay in one recording while
// the VOB set start and VOB id hold and each start time meets the previous end time; the cases
// break one of these at a time, then try gaps and cut ends.
TEST(UnlistedRecordings, GroupedByVobSetVobIdAndClock) {
    struct Case {
        const char* name;
        std::vector<Pack> packs;
        std::vector<SectorRun> listed;
        // These matter in two ways. Inside a recording they explain a jump in the clock, so it
        // stays whole; within its last VOBU they make that VOBU cut, so it is left out and the
        // recording is marked torn.
        std::vector<SectorRun> unreadable;
        std::vector<Expected> want;
    };
    // The recorded end is exclusive. A VOBU at 9990 with ea 9 ends at 10000 and is kept, while one
    // with ea 19 would reach 10010 and is left out, which ends the recording at 9990.
    const uint64_t kEnd = 10000;
    const std::vector<Case> cases = {
        {"one recording of two cells",
         {{100, 0, 9, 0, 900, 1, 1}, {110, 10, 9, 900, 1800, 1, 1}, {120, 20, 4, 1800, 2700, 1, 2}},
         {},
         {},
         {{100, 125, 3, 2700, 2, false}}},
        {"packs inside a title set's files are listed",
         {{100, 0, 9, 0, 900, 1, 1}, {200, 0, 9, 0, 900, 1, 1}, {210, 10, 9, 900, 1800, 1, 1}},
         {{50, 150}},
         {},
         {{200, 220, 2, 1800, 1, false}}},
        {"a new VOB set start begins a recording",
         {{100, 0, 9, 0, 900, 1, 1}, {110, 0, 9, 900, 1800, 1, 1}},
         {},
         {},
         {{100, 110, 1, 900, 1, false}, {110, 120, 1, 900, 1, false}}},
        {"a new VOB id begins a recording",
         {{100, 0, 9, 0, 900, 1, 1}, {110, 10, 9, 900, 1800, 2, 1}},
         {},
         {},
         {{100, 110, 1, 900, 1, false}, {110, 120, 1, 900, 1, false}}},
        {"a clock that restarts begins a recording",
         {{100, 0, 9, 0, 900, 1, 1}, {110, 10, 9, 0, 900, 1, 1}},
         {},
         {},
         {{100, 110, 1, 900, 1, false}, {110, 120, 1, 900, 1, false}}},
        {"a VOBU lost to unreadable sectors keeps the recording whole",
         {{100, 0, 9, 0, 900, 1, 1}, {120, 20, 9, 1800, 2700, 1, 1}},
         {},
         {{112, 114}},
         {{100, 130, 2, 1800, 1, false}}},
        {"a gap in the clock without unreadable sectors is a new recording",
         {{100, 0, 9, 0, 900, 1, 1}, {120, 20, 9, 1800, 2700, 1, 1}},
         {},
         {},
         {{100, 110, 1, 900, 1, false}, {120, 130, 1, 900, 1, false}}},
        {"a last VOBU past the recorded end is cut",
         {{9980, 0, 9, 0, 900, 1, 1}, {9990, 10, 19, 900, 1800, 1, 2}},
         {},
         {},
         {{9980, 9990, 1, 900, 1, true}}},
        {"a last VOBU ending exactly at the recorded end is whole",
         {{9980, 0, 9, 0, 900, 1, 1}, {9990, 10, 9, 900, 1800, 1, 2}},
         {},
         {},
         {{9980, 10000, 2, 1800, 2, false}}},
        {"a last VOBU with unreadable sectors is cut",
         {{100, 0, 9, 0, 900, 1, 1}, {110, 10, 9, 900, 1800, 1, 1}},
         {},
         {{118, 119}},
         {{100, 110, 1, 900, 1, true}}},
        {"a recording of one torn VOBU is dropped", {{9995, 0, 9, 0, 900, 1, 1}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<UnlistedRecording> got =
            GroupUnlisted(Records(c.packs), c.listed, kEnd, c.unreadable);
        // Stops the whole test on a wrong count, since the loop below indexes both lists with the
        // same i. The later cases are then not run.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const Expected& w = c.want[i];
            EXPECT_EQ(got[i].firstSector, w.first) << c.name << " #" << i;
            EXPECT_EQ(got[i].endSector, w.end) << c.name << " #" << i;
            EXPECT_EQ(got[i].vobus, w.vobus) << c.name << " #" << i;
            EXPECT_EQ(got[i].durationPts, w.durationPts) << c.name << " #" << i;
            EXPECT_EQ(got[i].cells.size(), w.cells) << c.name << " #" << i;
            EXPECT_EQ(got[i].torn, w.torn) << c.name << " #" << i;
        }
    }
}

// Follows one recording into its cells and on into a title. The first two VOBUs share cell id 1
// and merge into sectors 1000 to 1029 with 45000 + 45000 ticks; the third has id 2 and opens a
// second cell at 1030.
TEST(UnlistedRecordings, CellsAndTitleFollowTheCellIds) {
    const std::vector<UnlistedRecording> got =
        GroupUnlisted(Records({{1000, 0, 9, 0, 45000, 3, 1},
                               {1010, 10, 19, 45000, 90000, 3, 1},
                               {1030, 30, 9, 90000, 180000, 3, 2}}),
                      {}, 100000, {});
    ASSERT_EQ(got.size(), 1u);
    const UnlistedRecording& r = got[0];
    EXPECT_EQ(r.vobSetStart, 1000u);
    EXPECT_EQ(r.vobId, 3u);
    ASSERT_EQ(r.cells.size(), 2u);
    EXPECT_EQ(r.cells[0].cellId, 1u);
    EXPECT_EQ(r.cells[0].firstSector, 1000u);
    EXPECT_EQ(r.cells[0].endSector, 1030u);
    EXPECT_EQ(r.cells[0].durationPts, 90000u);
    EXPECT_EQ(r.cells[1].firstSector, 1030u);
    EXPECT_EQ(r.cells[1].endSector, 1040u);

    // Only the video standard is set, as the checks below look at times, sectors and chapters and
    // not at streams.
    RecordingStreams streams;
    streams.video.standard = dvdtitles::VideoStandard::Pal;
    const dvdtitles::Title title = TitleOfRecording(r, streams, 1);
    // 180000 ticks at 90 per millisecond.
    EXPECT_EQ(title.durationMs, 2000u);
    ASSERT_EQ(title.cells.size(), 2u);
    // Sectors from the recording's first, as a title's count from its title video objects.
    EXPECT_EQ(title.cells[0].firstSector, 0u);
    // A title's last sector is inclusive, unlike a recording's end: 1030 - 1000 - 1 = 29.
    EXPECT_EQ(title.cells[0].lastSector, 29u);
    EXPECT_EQ(title.cells[1].firstSector, 30u);
    EXPECT_EQ(title.cells[1].lastSector, 39u);
    EXPECT_EQ(title.cells[1].startMs, 1000u);
    EXPECT_EQ(title.cells[1].playbackTime.Milliseconds(), 1000u);
    ASSERT_EQ(title.chapters.size(), 2u);
    EXPECT_EQ(title.chapters[1].startMs, 1000u);
    // Cells are numbered from 1 here, so the chapter at index 1, which starts with the second
    // cell, names cell 2.
    EXPECT_EQ(title.chapters[1].firstCell, 2u);
}

// A pack with the given packets, each (stream id, PES data after the header).
std::vector<uint8_t> PackWith(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& pes) {
    std::vector<uint8_t> s(kTarnSectorSize, 0);
    // The low three bits of the last byte are the stuffing length. They are zero, so the first
    // packet follows these 14 bytes directly.
    const uint8_t header[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    std::memcpy(s.data(), header, sizeof header);
    size_t at = sizeof header;
    for (const auto& [id, data] : pes) {
        // A PES length counts what follows the length field: the three header bytes 0x81, 0x00,
        // 0x00 and the data. Eight bytes of data give 11. The last header byte says that no
        // optional fields follow, so the data starts at once.
        const size_t length = 3 + data.size();
        const uint8_t packet[] = {
            0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            0x81, 0x00, 0x00};
        std::memcpy(s.data() + at, packet, sizeof packet);
        std::memcpy(s.data() + at + sizeof packet, data.data(), data.size());
        at += sizeof packet + data.size();
    }
    // The rest is padding.
    const size_t rest = kTarnSectorSize - at - 6;
    const uint8_t padding[] = {
        0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(rest >> 8), static_cast<uint8_t>(rest)};
    std::memcpy(s.data() + at, padding, sizeof padding);
    return s;
}

// Builds two packs and a sector of 0xFF and checks what LookAtStreams finds in them. Private
// stream 1 (0xBD) carries AC-3, LPCM and sub-pictures alike, so there the first data byte tells
// the kind and the number apart: 0x81 is AC-3 stream 1, 0xA2 LPCM stream 2 and 0x23 sub-picture
// stream 3.
TEST(UnlistedRecordings, StreamsFromThePacketsStreamIds) {
    // A PAL 16:9 sequence header; AC-3 at 48 kHz in 3/2 mode; LPCM 24-bit 96 kHz 2 channels;
    // MPEG-1 layer II stereo 48 kHz; a sub-picture stream.
    std::vector<uint8_t> sectors = PackWith({
        {0xE0, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33}},
        {0xBD, {0x81, 0x01, 0x00, 0x01, 0x0B, 0x77, 0x00, 0x00, 0x0E, 0x40, 0xE0}},
    });
    // The last packet repeats AC-3 stream 1 without a sync word. It must neither add a second
    // entry nor disturb what the first pack gave.
    const std::vector<uint8_t> second = PackWith({
        {0xBD, {0xA2, 0x01, 0x00, 0x04, 0x00, 0x91}},
        {0xC1, {0xFF, 0xFD, 0x84, 0x04}},
        {0xBD, {0x23, 0x00}},
        {0xBD, {0x81, 0x01, 0x00, 0x01}},
    });
    sectors.insert(sectors.end(), second.begin(), second.end());
    // Something that is no pack is passed over.
    sectors.insert(sectors.end(), kTarnSectorSize, 0xFF);

    const RecordingStreams got = LookAtStreams(sectors);
    EXPECT_EQ(got.video.coding, dvdtitles::VideoCoding::Mpeg2);
    EXPECT_EQ(got.video.standard, dvdtitles::VideoStandard::Pal);
    EXPECT_EQ(got.video.aspect, dvdtitles::AspectRatio::SixteenByNine);
    // The sequence header holds both sizes as 12-bit fields: the bytes 2D 02 40 split into 0x2D0 =
    // 720 and 0x240 = 576.
    EXPECT_EQ(got.video.width, 720u);
    EXPECT_EQ(got.video.height, 576u);
    struct Want {
        dvdtitles::AudioFormat format;
        int stream;
        unsigned channels;
        unsigned rate;
        unsigned bits;
    };
    // Not the order of arrival: the LPCM packet comes before the MPEG one in its pack but is
    // wanted last. The bit depth is zero for the two compressed formats.
    const std::vector<Want> want = {{dvdtitles::AudioFormat::Ac3, 1, 5, 48000, 0},
                                    {dvdtitles::AudioFormat::Mpeg1, 1, 2, 48000, 0},
                                    {dvdtitles::AudioFormat::Lpcm, 2, 2, 96000, 24}};
    ASSERT_EQ(got.audio.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.audio[i].format, want[i].format) << i;
        EXPECT_EQ(got.audio[i].vobStream, want[i].stream) << i;
        EXPECT_EQ(got.audio[i].channels, want[i].channels) << i;
        EXPECT_EQ(got.audio[i].sampleRate, want[i].rate) << i;
        EXPECT_EQ(got.audio[i].bitsPerSample, want[i].bits) << i;
    }
    ASSERT_EQ(got.subpictures.size(), 1u);
    EXPECT_EQ(got.subpictures[0].vobStream, 3);
}

}  // namespace
