/*
 * Turns the bytes of a title set's information file into titles with chapters, cells and stream
 * descriptions. ReadTitleSet reads the management table first, because it holds the sectors at
 * which ReadTableAt finds the other two tables. For each disc title in the set, ReadTitle then
 * walks the title's parts, and CheckPart vets each part before its numbers are used as indexes.
 * Failures travel upwards as text: an empty string means success, and each level puts its own
 * context in front, so the final error reads as one sentence.
 */
#include "DVDVideoStructures/Titles/TitleSet.h"

#include <cstring>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PGCIT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PTT_SRPT.h"
#include "DVDVideoStructures/include/DVDMemoryAccess.h"

namespace dvdtitles {

namespace {

constexpr uint64_t kSectorSize = 2048;
constexpr std::size_t kMostParts = 999;

// One decimal digit per half byte: 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not rejected, so
// 0x1F gives 25.
unsigned FromBCDByte(unsigned byte) {
    return (byte >> 4) * 10 + (byte & 0x0F);
}

// Language type 1 means that the code holds two letters, high byte first: 0x656E and 0x454E both
// give "en". One byte that is not a letter empties the whole result, so a caller gets two letters
// or none; the raw code stays available in languageCode.
std::string Language(unsigned languageType, uint16_t code) {
    if (languageType != 1)
        return {};
    std::string letters;
    for (const unsigned c : {unsigned(code >> 8), unsigned(code & 0xFF)}) {
        if (c >= 'A' && c <= 'Z')
            letters += char(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            letters += char(c);
        else
            return {};
    }
    return letters;
}

VideoFormat Video(const DVDVideo::V_ATR& attributes) {
    VideoFormat video;
    const unsigned coding = attributes.CodingMode().Get();
    video.coding = coding == 0   ? VideoCoding::Mpeg1
                   : coding == 1 ? VideoCoding::Mpeg2
                                 : VideoCoding::Unknown;
    const unsigned system = attributes.TVSystem().Get();
    video.standard = system == 0   ? VideoStandard::Ntsc
                     : system == 1 ? VideoStandard::Pal
                                   : VideoStandard::Unknown;
    const unsigned aspect = attributes.AspectRatio().Get();
    video.aspect = aspect == 0   ? AspectRatio::FourByThree
                   : aspect == 3 ? AspectRatio::SixteenByNine
                                 : AspectRatio::Unknown;
    // The picture size code means different heights in the two standards, so without a known
    // standard both dimensions stay 0.
    if (video.standard != VideoStandard::Unknown) {
        static const unsigned kWidths[4] = {720, 704, 352, 352};
        const unsigned size = attributes.PictureSize().Get();
        const unsigned fullHeight = video.standard == VideoStandard::Ntsc ? 480 : 576;
        video.width = kWidths[size];
        // Size code 3 is the one with half the lines: 352x240 for NTSC and 352x288 for PAL. Code 2
        // has the same width at full height.
        video.height = size == 3 ? fullHeight / 2 : fullHeight;
    }
    return video;
}

AudioStream Audio(const DVDVideo::AST_ATR& attributes) {
    // Indexed by the coding mode as stored, so the order of the entries matters; codes 1 and 7
    // have no format here.
    static const AudioFormat kFormats[8] = {
        AudioFormat::Ac3,  AudioFormat::Unknown, AudioFormat::Mpeg1, AudioFormat::Mpeg2,
        AudioFormat::Lpcm, AudioFormat::Sdds,    AudioFormat::Dts,   AudioFormat::Unknown};
    AudioStream audio;
    audio.format = kFormats[attributes.CodingMode().Get()];
    // The field holds the channel count less one: 5 stands for six channels.
    audio.channels = attributes.Channels().Get() + 1u;
    const unsigned frequency = attributes.SampleFrequency().Get();
    audio.sampleRate = frequency == 0 ? 48000 : frequency == 1 ? 96000 : 0;
    // The quantization field is read as a sample size for LPCM alone; for other formats
    // bitsPerSample keeps its default 0.
    if (audio.format == AudioFormat::Lpcm) {
        static const unsigned kBits[4] = {16, 20, 24, 0};
        audio.bitsPerSample = kBits[attributes.Quantization().Get()];
    }
    audio.languageCode = attributes.LANG_CODE.Get();
    audio.language = Language(attributes.LanguageType().Get(), audio.languageCode);
    return audio;
}

SubpictureStream Subpicture(const DVDVideo::SPST_ATR& attributes) {
    SubpictureStream subpicture;
    subpicture.languageCode = attributes.LANG_CODE.Get();
    subpicture.language = Language(attributes.LanguageType().Get(), subpicture.languageCode);
    return subpicture;
}

// Names the step at which a table's read failed. The line is the fixed value from the result,
// which is why the text calls it a step.
std::string Where(const CDVDResult& failure) {
    return " (" + failure.file + ", step " + std::to_string(failure.line) + ")";
}

// Reads the table that starts at the given sector of the file. On failure returns the sentence
// that says why.
std::string ReadTableAt(const std::vector<uint8_t>& ifo, uint32_t sector, const char* name,
                        IDVDTable& table) {
    // kSectorSize is 64 bits wide, so the product cannot wrap, even for the largest 32-bit sector
    // number.
    const uint64_t offset = sector * kSectorSize;
    // Sector 0 is refused because the management table itself starts there. The size check must
    // precede the pointer arithmetic below.
    if (sector == 0 || offset >= ifo.size()) {
        // The sector count is rounded up, so that a partly filled last sector counts: 5000 bytes
        // are reported as 3 sectors.
        return std::string("its ") + name + " would start at sector " + std::to_string(sector) +
               ", outside the file's " +
               std::to_string((ifo.size() + kSectorSize - 1) / kSectorSize) + " sectors";
    }
    // The table sees the file from its own first byte to the file's end, so its internal offsets
    // need no adjustment for the sector.
    CDVDMemoryAccess access(ifo.data() + offset, ifo.size() - offset);
    const CDVDResult result = table.Read(access);
    if (result.Failed()) {
        return std::string("its ") + name + " at sector " + std::to_string(sector) +
               " is cut short or points outside itself" + Where(result);
    }
    return {};
}

// The title set's tables, read.
struct Tables {
    DVDVideo::VTSI_MAT mat;
    DVDVideo::VTS_PTT_SRPT parts;
    DVDVideo::VTS_PGCIT chains;
};

// Checks that part of a title names a program and cells that exist. On failure returns why.
std::string CheckPart(const Tables& tables, const DVDVideo::PTT_SRP& part) {
    // The checks build on each other: the chain number must hold before ProgramChain is called,
    // and the program number before programMap is indexed. ReadTitle relies on all of them and
    // indexes without further tests. The texts returned continue a sentence that begins "its
    // chapter N".
    const unsigned pgcn = part.PGCN.Get();
    const unsigned pgn = part.PGN.Get();
    const std::size_t chains = tables.chains.searchPointers.size();
    if (pgcn == 0 || pgcn > chains) {
        return "names program chain " + std::to_string(pgcn) + " of " + std::to_string(chains);
    }
    const DVDVideo::PGCI& chain = tables.chains.ProgramChain(pgcn - 1);
    const unsigned programs = chain.generalInformation.ProgramCount().Get();
    const unsigned cells = chain.generalInformation.CellCount().Get();
    // The program must lie within both the declared count and the map actually read, because the
    // map is indexed below.
    if (pgn == 0 || pgn > programs || pgn > chain.programMap.size()) {
        return "names program " + std::to_string(pgn) + " of program chain " +
               std::to_string(pgcn) + ", which has " + std::to_string(chain.programMap.size());
    }
    // ReadTitle visits every declared cell in both tables, so each must hold at least that many
    // entries.
    if (chain.cellPlaybackTable.size() < cells || chain.cellPositionTable.size() < cells) {
        return "lies in program chain " + std::to_string(pgcn) + ", which holds " +
               std::to_string(chain.cellPlaybackTable.size()) + " cells of its " +
               std::to_string(cells);
    }
    // The map gives a cell number that counts from 1, hence the test for 0 and, in ReadTitle, the
    // comparison with c + 1.
    const unsigned firstCell = chain.programMap[pgn - 1];
    if (firstCell == 0 || firstCell > cells) {
        return "starts at cell " + std::to_string(firstCell) + " of program chain " +
               std::to_string(pgcn) + ", which has " + std::to_string(cells);
    }
    return {};
}

// Fills the title's chapters, cells and duration from its parts. On failure returns why.
std::string ReadTitle(const Tables& tables, const DVDVideo::VTS_PTT& parts, Title& title) {
    // Refusing an empty list here guarantees that a title which succeeds has a first chapter;
    // ReadTitleSet depends on that when it calls chapters.front().
    if (parts.parts.empty())
        return "it has no parts in the title set's part-of-title table";
    // The limit keeps a title's cells (at most 255 per chain) within a few megabytes whatever
    // the file says.
    if (parts.parts.size() > kMostParts) {
        return "it has " + std::to_string(parts.parts.size()) + " parts, more than the " +
               std::to_string(kMostParts) + " a title can have";
    }
    // The title's program chains in the order its parts reach them, each with the time at which
    // it starts within the title.
    std::vector<unsigned> chainOrder;
    // Parallel to chainOrder: entry k is the start of the chain at chainOrder[k]. Both grow
    // together.
    std::vector<uint64_t> chainStart;
    // The sum of the cell times so far, in milliseconds. It moves on when a new chain's cells are
    // added, not with each chapter.
    uint64_t elapsed = 0;
    for (std::size_t p = 0; p < parts.parts.size(); ++p) {
        const DVDVideo::PTT_SRP& part = parts.parts[p];
        const std::string wrong = CheckPart(tables, part);
        if (!wrong.empty())
            return "its chapter " + std::to_string(p + 1) + " " + wrong;
        const unsigned pgcn = part.PGCN.Get();
        // Looks for the chain among those already reached; k ends at the list's size when it is
        // new.
        std::size_t k = 0;
        while (k < chainOrder.size() && chainOrder[k] != pgcn)
            ++k;
        const DVDVideo::PGCI& chain = tables.chains.ProgramChain(pgcn - 1);
        const unsigned cells = chain.generalInformation.CellCount().Get();
        // A chain's cells and time are added on its first appearance only. Parts in chains 1, 1,
        // 2, 1 add chains 1 and 2 once each, and the last part is timed from the start of chain 1.
        if (k == chainOrder.size()) {
            chainOrder.push_back(pgcn);
            chainStart.push_back(elapsed);
            const PlaybackTime chainTime =
                PlaybackTime::FromBCD(chain.generalInformation.PGC_PB_TM.Get());
            if (k == 0)
                title.playbackTime = chainTime;
            // The duration adds up the times that the chains state for themselves, while cell and
            // chapter starts add up cell times. The two can differ when a chain's stated time is
            // not the sum of its cells.
            title.durationMs += chainTime.Milliseconds();
            for (unsigned c = 0; c < cells; ++c) {
                const DVDVideo::C_PBI& playback = chain.cellPlaybackTable[c];
                const DVDVideo::C_POSI& position = chain.cellPositionTable[c];
                Cell cell;
                cell.programChain = pgcn;
                cell.cell = c + 1;
                cell.vobId = position.C_VOB_IDN.Get();
                cell.cellId = position.C_IDN;
                cell.firstSector = playback.C_FVOBU_SA.Get();
                cell.lastSector = playback.C_LVOBU_EA.Get();
                cell.playbackTime = PlaybackTime::FromBCD(playback.C_PBTM.Get());
                // Taken before elapsed grows by this cell's own time, so the title's first cell
                // starts at 0.
                cell.startMs = elapsed;
                elapsed += cell.playbackTime.Milliseconds();
                title.cells.push_back(cell);
            }
        }
        Chapter chapter;
        chapter.programChain = pgcn;
        chapter.program = part.PGN.Get();
        chapter.firstCell = chain.programMap[chapter.program - 1];
        // The chapter starts where its chain does, plus the cells ahead of its first cell. If the
        // chain starts at 60000 ms, its first two cells last 10 s and 20 s and firstCell is 3, the
        // loop adds cells 1 and 2 and gives 90000 ms.
        chapter.startMs = chainStart[k];
        for (unsigned c = 0; c + 1 < chapter.firstCell; ++c)
            chapter.startMs +=
                PlaybackTime::FromBCD(chain.cellPlaybackTable[c].C_PBTM.Get()).Milliseconds();
        title.chapters.push_back(chapter);
    }
    return {};
}

}  // namespace

// For example, 0x01023052 is 1 h 2 min 30 s; its last byte 0x52 holds rate code 1 in the top two
// bits and 0x12, 12 frames, below them.
PlaybackTime PlaybackTime::FromBCD(uint32_t bcd) {
    PlaybackTime time;
    time.hours = FromBCDByte(bcd >> 24);
    time.minutes = FromBCDByte((bcd >> 16) & 0xFF);
    time.seconds = FromBCDByte((bcd >> 8) & 0xFF);
    // The mask removes the rate bits, which would otherwise be read as part of the tens digit.
    time.frames = FromBCDByte(bcd & 0x3F);
    const unsigned rate = (bcd >> 6) & 3;
    // Codes 0 and 2 name no rate; Milliseconds then leaves the frames out.
    time.rate = rate == 1 ? FrameRate::Fps25 : rate == 3 ? FrameRate::Fps29_97 : FrameRate::Unknown;
    return time;
}

uint64_t PlaybackTime::Milliseconds() const {
    // The first operand is widened to 64 bits, so the sum is not limited to the range of unsigned.
    // 1 h 2 min 30 s and 12 frames at 25 per second give 3720000 + 30000 + 480 = 3750480. At the
    // other rate a frame lasts 1001/30 ms, multiplied before dividing to keep the fraction: 15
    // frames give 15015 / 30 = 500.
    uint64_t ms = (uint64_t{hours} * 60 + minutes) * 60000 + uint64_t{seconds} * 1000;
    if (rate == FrameRate::Fps25)
        ms += uint64_t{frames} * 40;
    else if (rate == FrameRate::Fps29_97)
        ms += uint64_t{frames} * 1001 / 30;
    return ms;
}

// Stops at the first problem and reports that one. Until the tables have been read, a failure
// returns an untouched titleSet; after that, the failing branches reset it, so an error never
// comes with some of the titles.
TitleSetResult ReadTitleSet(const std::vector<uint8_t>& ifo, unsigned titleSetNumber,
                            const std::vector<DVDVideo::TT_SRP>& discTitles) {
    TitleSetResult result;
    const std::string set = "title set " + std::to_string(titleSetNumber) + ": ";
    Tables tables;
    {
        CDVDMemoryAccess access(ifo.data(), ifo.size());
        const CDVDResult read = tables.mat.Read(access);
        if (read.Failed()) {
            result.error = set + "its information file holds " + std::to_string(ifo.size()) +
                           " bytes, fewer than the 1024 of its management table";
            return result;
        }
    }
    const DVDVideo::VTSI_MATImage& mat = tables.mat.image;
    if (std::memcmp(mat.VTS_ID, "DVDVIDEO-VTS", sizeof mat.VTS_ID) != 0) {
        result.error = set + "its information file does not begin with DVDVIDEO-VTS";
        return result;
    }
    const unsigned audioCount = mat.VTS_AST_Ns.Get();
    const unsigned subpictureCount = mat.VTS_SPST_Ns.Get();
    // Both counts come from the file and bound the loops over the attribute arrays below, so they
    // are checked before any entry is read.
    if (audioCount > 8) {
        result.error = set + "it claims " + std::to_string(audioCount) +
                       " audio streams, more than the 8 a title set can have";
        return result;
    }
    if (subpictureCount > 32) {
        result.error = set + "it claims " + std::to_string(subpictureCount) +
                       " sub-picture streams, more than the 32 a title set can have";
        return result;
    }
    std::string wrong =
        ReadTableAt(ifo, mat.VTS_PTT_SRPT_SA.Get(), "part-of-title table", tables.parts);
    if (wrong.empty())
        wrong = ReadTableAt(ifo, mat.VTS_PGCIT_SA.Get(), "program chain table", tables.chains);
    if (!wrong.empty()) {
        result.error = set + wrong;
        return result;
    }

    TitleSet& titleSet = result.titleSet;
    titleSet.number = titleSetNumber;
    titleSet.lastSector = mat.VTS_LSN.Get();
    titleSet.informationLastSector = mat.VTSI_LSN.Get();
    titleSet.menuVobsSector = mat.VTSM_VOBS_SA.Get();
    titleSet.titleVobsSector = mat.VTSTT_VOBS_SA.Get();
    // The stream attributes belong to the set, so they are decoded once and copied into each
    // title.
    const VideoFormat video = Video(mat.VTS_V_ATR);
    std::vector<AudioStream> audio;
    for (unsigned i = 0; i < audioCount; ++i)
        audio.push_back(Audio(mat.VTS_AST_ATR[i]));
    std::vector<SubpictureStream> subpictures;
    for (unsigned i = 0; i < subpictureCount; ++i)
        subpictures.push_back(Subpicture(mat.VTS_SPST_ATR[i]));

    const std::size_t titlesInSet = tables.parts.titles.size();
    for (std::size_t t = 0; t < discTitles.size(); ++t) {
        const DVDVideo::TT_SRP& entry = discTitles[t];
        // Titles of other sets are skipped, but t still counts them, because t + 1 is the title's
        // number on the disc.
        if (entry.VTSN != titleSetNumber)
            continue;
        const std::string which = set + "title " + std::to_string(t + 1) + ": ";
        // VTS_TTN counts from 1 and becomes an index into the part-of-title table below, so 0 has
        // to be refused as well.
        if (entry.VTS_TTN == 0 || entry.VTS_TTN > titlesInSet) {
            result.error = which + "it is title " + std::to_string(entry.VTS_TTN) +
                           " of the set, which has " + std::to_string(titlesInSet);
            result.titleSet = TitleSet{};
            return result;
        }
        Title title;
        title.number = static_cast<unsigned>(t + 1);
        title.titleInSet = entry.VTS_TTN;
        wrong = ReadTitle(tables, tables.parts.titles[entry.VTS_TTN - 1], title);
        if (!wrong.empty()) {
            result.error = which + wrong;
            result.titleSet = TitleSet{};
            return result;
        }
        title.video = video;
        // Each title needs its own copy, because vobStream is filled in below from that title's
        // first program chain.
        title.audio = audio;
        title.subpictures = subpictures;
        // Stream controls and palette come from the chain of the first chapter. If a title spans
        // several chains, those of the later ones are not consulted.
        const DVDVideo::PGC_GI& first =
            tables.chains.ProgramChain(title.chapters.front().programChain - 1).generalInformation;
        for (std::size_t i = 0; i < title.audio.size(); ++i) {
            const unsigned control = first.PGC_AST_CTL[i].Get();
            // The top bit marks the stream as available and bits 8 to 10 hold its number: 0x8200
            // gives 2. Without that bit vobStream stays -1.
            if (control & 0x8000)
                title.audio[i].vobStream = static_cast<int>((control >> 8) & 0x07);
        }
        // The top byte is not part of the colour and is cleared, which leaves the three component
        // bytes.
        for (std::size_t i = 0; i < title.palette.size(); ++i)
            title.palette[i] = first.PGC_SP_PLT[i].Get() & 0x00FFFFFFu;
        for (std::size_t i = 0; i < title.subpictures.size(); ++i) {
            const uint32_t control = first.PGC_SPST_CTL[i].Get();
            // One control word holds a stream number per display form: bits 24 to 28 for 4:3, bits
            // 16 to 20 for wide. 0x81020304 gives stream 1 in a 4:3 set and 2 in a 16:9 set. An
            // unknown aspect ratio is treated as 4:3.
            const unsigned shift = video.aspect == AspectRatio::SixteenByNine ? 16 : 24;
            if (control & 0x80000000u)
                title.subpictures[i].vobStream = static_cast<int>((control >> shift) & 0x1F);
        }
        titleSet.titles.push_back(std::move(title));
    }
    return result;
}

// The Name functions return string literals, which the caller must not free. Unknown leaves the
// switch and shares the final return with any value that has no case.
const char* Name(VideoCoding coding) {
    switch (coding) {
        case VideoCoding::Mpeg1:
            return "MPEG-1";
        case VideoCoding::Mpeg2:
            return "MPEG-2";
        case VideoCoding::Unknown:
            break;
    }
    return "unknown";
}

const char* Name(VideoStandard standard) {
    switch (standard) {
        case VideoStandard::Ntsc:
            return "NTSC";
        case VideoStandard::Pal:
            return "PAL";
        case VideoStandard::Unknown:
            break;
    }
    return "unknown";
}

const char* Name(AspectRatio aspect) {
    switch (aspect) {
        case AspectRatio::FourByThree:
            return "4:3";
        case AspectRatio::SixteenByNine:
            return "16:9";
        case AspectRatio::Unknown:
            break;
    }
    return "unknown";
}

// The MPEG formats share their texts with the video codings, so the text alone does not tell audio
// from video.
const char* Name(AudioFormat format) {
    switch (format) {
        case AudioFormat::Ac3:
            return "AC-3";
        case AudioFormat::Mpeg1:
            return "MPEG-1";
        case AudioFormat::Mpeg2:
            return "MPEG-2";
        case AudioFormat::Lpcm:
            return "LPCM";
        case AudioFormat::Sdds:
            return "SDDS";
        case AudioFormat::Dts:
            return "DTS";
        case AudioFormat::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace dvdtitles
