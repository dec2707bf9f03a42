// libdvdread judges our title set tables and the titles read with them: every VTS_xx_0.IFO of
// dvdauthor's folders and of the folders extracted through the plug-in, read by both, field by
// field; then each title's duration, chapters, cells and streams as libdvdread's records give
// them.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PGCIT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PTT_SRPT.h"
#include "DVDVideoStructures/Titles/TitleSet.h"
#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "tests/conformance/AttributeText.h"
#include "tests/conformance/Conformance.h"

namespace {

using conformance::Disc;

std::vector<uint8_t> FileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, not an error; ReadAt then fails on it,
    // since even offset 0 is not below size 0.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A folder: dvdauthor's, or one extracted through the plug-in.
struct Folder {
    // The same disc can appear twice in the list, once for each value of reference, which picks
    // the folder to judge.
    Disc disc;
    bool reference;
    std::string Path() const {
        return reference ? conformance::Reference(disc) : conformance::Extracted(disc);
    }
};

// GoogleTest finds this by argument-dependent lookup and prints the folder's path for a failing
// parameter, where it would otherwise dump the struct's bytes.
void PrintTo(const Folder& f, std::ostream* out) {
    *out << f.Path();
}

// The reference folders come from OneLayoutEach and the extracted ones from AllDiscs, so the two
// groups need not have the same length.
std::vector<Folder> AllFolders() {
    std::vector<Folder> folders;
    for (const Disc& d : conformance::OneLayoutEach())
        folders.push_back({d, true});
    for (const Disc& d : conformance::AllDiscs())
        folders.push_back({d, false});
    return folders;
}

// GoogleTest requires unique names within a suite; the suffix keeps a reference folder apart from
// the extracted folder of the same disc.
std::string FolderName(const Folder& f) {
    return f.reference ? conformance::DiscName(f.disc) + "_reference"
                       : conformance::CaseName(f.disc);
}

// The folder opened with libdvdread, its Video Manager and every title set loaded; what it says
// while doing so goes to the log.
struct Opened {
    conformance::MessageLog log;
    dvd_reader_t* dvd = nullptr;
    ifo_handle_t* vmg = nullptr;
    std::vector<ifo_handle_t*> titleSets;  // [n - 1]: ifoOpen(dvd, n), null when it failed

    // A failed open leaves the later members null or empty instead of throwing, so a test must
    // check vmg before using it, and each title set before reading its tables.
    explicit Opened(const std::string& folder) {
        static const dvd_logger_cb logger = {
            [](void* priv, dvd_logger_level_t level, const char* format, va_list args) {
                conformance::MessageLog::Log(priv, level, format, args);
            }};
        dvd = DVDOpen2(&log, &logger, folder.c_str());
        if (dvd == nullptr)
            return;
        vmg = ifoOpen(dvd, 0);
        // Sets are numbered from 1, as 0 is the Video Manager. A failed set is stored as null, not
        // left out, so that set n stays at index n - 1.
        if (vmg != nullptr)
            for (int n = 1; n <= vmg->vmgi_mat->vmg_nr_of_title_sets; ++n)
                titleSets.push_back(ifoOpen(dvd, n));
    }
    // The IFO handles are closed before the reader they were opened through. The log is a member,
    // destroyed only after this body has run, so it can still take messages during the closing.
    ~Opened() {
        for (ifo_handle_t* ts : titleSets)
            if (ts != nullptr)
                ifoClose(ts);
        if (vmg != nullptr)
            ifoClose(vmg);
        if (dvd != nullptr)
            DVDClose(dvd);
    }
    // A copy would hold the same handles and close them a second time.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

std::string IfoName(const std::string& folder, int titleSet) {
    char name[32];
    // Two digits with a leading zero: set 1 gives /VIDEO_TS/VTS_01_0.IFO, 22 characters and the
    // terminator, well within the buffer.
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", titleSet);
    return folder + name;
}

// Attributes as text, field by field, the same way for libdvdread's records and ours.
using conformance::AudioText;
using conformance::SubpictureText;
using conformance::VideoText;

std::string Text(const video_attr_t& v) {
    return VideoText(v);
}

// Our fields are taken out one at a time and go through the same formatter as libdvdread's record,
// so a mismatch shows as two readable texts.
std::string Text(const DVDVideo::V_ATR& v) {
    return VideoText(v.CodingMode().Get(), v.TVSystem().Get(), v.AspectRatio().Get(),
                     v.DisplayMode().Get(), v.Line21Field1().Get(), v.Line21Field2().Get(),
                     v.BitRate().Get(), v.PictureSize().Get(), v.Letterboxed().Get(),
                     v.FilmMode().Get());
}

std::string Text(const audio_attr_t& a) {
    return AudioText(a);
}

std::string Text(const DVDVideo::AST_ATR& a) {
    return AudioText(a.CodingMode().Get(), a.MultichannelExtension().Get(), a.LanguageType().Get(),
                     a.ApplicationMode().Get(), a.Quantization().Get(), a.SampleFrequency().Get(),
                     a.Channels().Get(), a.LANG_CODE.Get(), a.LANG_EXTENSION, a.CODE_EXTENSION);
}

std::string Text(const subp_attr_t& s) {
    return SubpictureText(s);
}

std::string Text(const DVDVideo::SPST_ATR& s) {
    return SubpictureText(s.CodingMode().Get(), s.LanguageType().Get(), s.LANG_CODE.Get(),
                          s.LANG_EXTENSION, s.CODE_EXTENSION);
}

// libdvdread unpacks the prohibited user operations into bit fields; the word they came from,
// bit 0 title_or_time_play, as its header numbers them.
uint32_t Word(const user_ops_t& u) {
    // The position in this array is the bit number, so the order of the entries is the mapping
    // itself: stop, at index 3, contributes 0x8. Moving an entry would change the word.
    const unsigned bits[] = {u.title_or_time_play,
                             u.chapter_search_or_play,
                             u.title_play,
                             u.stop,
                             u.go_up,
                             u.time_or_chapter_search,
                             u.prev_or_top_pg_search,
                             u.next_pg_search,
                             u.forward_scan,
                             u.backward_scan,
                             u.title_menu_call,
                             u.root_menu_call,
                             u.subpic_menu_call,
                             u.audio_menu_call,
                             u.angle_menu_call,
                             u.chapter_menu_call,
                             u.resume,
                             u.button_select_or_activate,
                             u.still_off,
                             u.pause_on,
                             u.audio_stream_change,
                             u.subpic_stream_change,
                             u.angle_change,
                             u.karaoke_audio_pres_mode_change,
                             u.video_pres_mode_change};
    // The 25 named operations fill bits 0 to 24, and the reserved bits go back above them, so a
    // stray reserved bit on the disc is compared too.
    uint32_t word = uint32_t{u.zero} << 25;
    for (unsigned i = 0; i < sizeof bits / sizeof bits[0]; ++i)
        word |= uint32_t{bits[i]} << i;
    return word;
}

// Packs the four bytes in disc order without decoding them: 01:02:03 with frame byte 0x40 becomes
// 0x01020340. The rate bits in the frame byte are thus compared along with the digits.
uint32_t Word(const dvd_time_t& t) {
    return uint32_t{t.hour} << 24 | uint32_t{t.minute} << 16 | uint32_t{t.second} << 8 | t.frame_u;
}

// A playback time in milliseconds from libdvdread's record, computed as lsdvd does (frames at
// 25 or 29.97 per second, none for the other rate codes).
uint64_t Milliseconds(const dvd_time_t& t) {
    // Indexed by the top two bits of the frame byte: 1 is 25 and 3 is 29.97 frames per second. The
    // negative entries mark codes without a rate, for which the frames are left out below.
    const double fps[4] = {-1.0, 25.00, -1.0, 29.97};
    const double rate = fps[(t.frame_u & 0xC0) >> 6];
    // The digits are binary-coded decimal, one per four bits: 0x59 gives 5 * 10 + 9 = 59.
    auto bcd = [](unsigned b) { return (b >> 4) * 10 + (b & 0x0F); };
    double ms = (bcd(t.hour) * 3600.0 + bcd(t.minute) * 60.0 + bcd(t.second)) * 1000.0;
    // The rate bits are masked off before decoding. One second with frame byte 0x52 is 12 frames
    // at 25 per second, 480 ms, so 1480 ms in all.
    if (rate > 0)
        ms += bcd(t.frame_u & 0x3F) * 1000.0 / rate;
    // The fraction is cut off, not rounded: a single frame at 29.97 per second, 33.37 ms, counts
    // as 33. Our title model has to cut in the same way to match.
    return static_cast<uint64_t>(ms);
}

// Reads a table at the given sector of the file; the read must succeed.
template <typename Table>
void ReadAt(const std::vector<uint8_t>& file, uint32_t sector, Table& table, const char* what) {
    // Widened before the multiplication, so a large sector number from the disc cannot wrap around
    // in 32 bits and point back into the file.
    const size_t offset = size_t{sector} * 2048;
    ASSERT_LT(offset, file.size()) << what;
    // The table is given everything from its first byte to the end of the file, as its length is
    // known only from its own header.
    CDVDMemoryAccess in(file.data() + offset, file.size() - offset);
    const CDVDResult read = table.Read(in);
    ASSERT_EQ(read.code, 0u) << what << " read failed at " << read.file << ":" << read.line;
}

// The checks here are non-fatal, so one run reports every differing field. libdvdread converts
// multi-byte fields to host order while loading, which is why ours are compared through Get() and
// not as stored bytes.
void ExpectSameManagementTable(const DVDVideo::VTSI_MATImage& ours, const vtsi_mat_t& lib) {
    // The identifier is 12 characters with no terminator, so the length must be given for both
    // strings.
    EXPECT_EQ(std::string(ours.VTS_ID, 12), std::string(lib.vts_identifier, 12));
    EXPECT_EQ(ours.VTS_LSN.Get(), lib.vts_last_sector);
    EXPECT_EQ(ours.VTSI_LSN.Get(), lib.vtsi_last_sector);
    EXPECT_EQ(ours.VERN().Get(), lib.specification_version);
    EXPECT_EQ(ours.VTS_CAT.Get(), lib.vts_category);
    EXPECT_EQ(ours.VTSI_MAT_EA.Get(), lib.vtsi_last_byte);
    EXPECT_EQ(ours.VTSM_VOBS_SA.Get(), lib.vtsm_vobs);
    EXPECT_EQ(ours.VTSTT_VOBS_SA.Get(), lib.vtstt_vobs);
    EXPECT_EQ(ours.VTS_PTT_SRPT_SA.Get(), lib.vts_ptt_srpt);
    EXPECT_EQ(ours.VTS_PGCIT_SA.Get(), lib.vts_pgcit);
    EXPECT_EQ(ours.VTSM_PGCI_UT_SA.Get(), lib.vtsm_pgci_ut);
    EXPECT_EQ(ours.VTS_TMAPT_SA.Get(), lib.vts_tmapt);
    EXPECT_EQ(ours.VTSM_C_ADT_SA.Get(), lib.vtsm_c_adt);
    EXPECT_EQ(ours.VTSM_VOBU_ADMAP_SA.Get(), lib.vtsm_vobu_admap);
    EXPECT_EQ(ours.VTS_C_ADT_SA.Get(), lib.vts_c_adt);
    EXPECT_EQ(ours.VTS_VOBU_ADMAP_SA.Get(), lib.vts_vobu_admap);

    EXPECT_EQ(Text(ours.VTSM_V_ATR), Text(lib.vtsm_video_attr));
    EXPECT_EQ(ours.VTSM_AST_Ns.Get(), lib.nr_of_vtsm_audio_streams);
    // libdvdread keeps one audio record for the menu where ours is an array, so only the first
    // element has a counterpart.
    EXPECT_EQ(Text(ours.VTSM_AST_ATR[0]), Text(lib.vtsm_audio_attr));
    EXPECT_EQ(ours.VTSM_SPST_Ns.Get(), lib.nr_of_vtsm_subp_streams);
    EXPECT_EQ(Text(ours.VTSM_SPST_ATR), Text(lib.vtsm_subp_attr));

    EXPECT_EQ(Text(ours.VTS_V_ATR), Text(lib.vts_video_attr));
    EXPECT_EQ(ours.VTS_AST_Ns.Get(), lib.nr_of_vts_audio_streams);
    // All eight slots are compared, not just those the stream count covers, so unused slots must
    // agree as well.
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(Text(ours.VTS_AST_ATR[s]), Text(lib.vts_audio_attr[s])) << "audio stream " << s;
    EXPECT_EQ(ours.VTS_SPST_Ns.Get(), lib.nr_of_vts_subp_streams);
    for (int s = 0; s < 32; ++s)
        EXPECT_EQ(Text(ours.VTS_SPST_ATR[s]), Text(lib.vts_subp_attr[s]))
            << "sub-picture stream " << s;
    // libdvdread leaves the multichannel extension as the bytes stand.
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(0, std::memcmp(&ours.VTS_MU_AST_ATR[s], &lib.vts_mu_audio_attr[s], 24))
            << "multichannel extension " << s;
}

// The counts are fatal because the loops index both sides by them. A fatal failure ends only this
// function; the caller goes on to its next table.
void ExpectSamePartsOfTitle(const DVDVideo::VTS_PTT_SRPT& ours, const vts_ptt_srpt_t& lib) {
    EXPECT_EQ(ours.header.VTS_PTT_SRPT_EA.Get(), lib.last_byte);
    ASSERT_EQ(ours.header.VTS_TTU_Ns.Get(), lib.nr_of_srpts);
    ASSERT_EQ(ours.titles.size(), lib.nr_of_srpts);
    for (int t = 0; t < lib.nr_of_srpts; ++t) {
        SCOPED_TRACE("title " + std::to_string(t + 1) + " of the set");
        EXPECT_EQ(ours.searchPointers[t].Get(), lib.ttu_offset[t]);
        const ttu_t& title = lib.title[t];
        ASSERT_EQ(ours.titles[t].parts.size(), title.nr_of_ptts);
        for (int p = 0; p < title.nr_of_ptts; ++p) {
            // A part is a pair of numbers, the program chain and the program within it, and both
            // must agree.
            EXPECT_EQ(ours.titles[t].parts[p].PGCN.Get(), title.ptt[p].pgcn) << "part " << p + 1;
            EXPECT_EQ(ours.titles[t].parts[p].PGN.Get(), title.ptt[p].pgn) << "part " << p + 1;
        }
    }
}

// Compares the fixed header first and then the four tables that its offsets lead to. Each table's
// size is settled by a fatal check before its entries are indexed.
void ExpectSameProgramChain(const DVDVideo::PGCI& ours, const pgc_t& lib) {
    const DVDVideo::PGC_GI& gi = ours.generalInformation;
    EXPECT_EQ(gi.ProgramCount().Get(), lib.nr_of_programs);
    EXPECT_EQ(gi.CellCount().Get(), lib.nr_of_cells);
    // libdvdread splits the time and the prohibited operations into fields, so Word packs them
    // again to compare with our undivided words.
    EXPECT_EQ(gi.PGC_PB_TM.Get(), Word(lib.playback_time));
    EXPECT_EQ(gi.PGC_UOP_CTL.Get(), Word(lib.prohibited_ops));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gi.PGC_AST_CTL[i].Get(), lib.audio_control[i]) << "audio control " << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(gi.PGC_SPST_CTL[i].Get(), lib.subp_control[i]) << "sub-picture control " << i;
    EXPECT_EQ(gi.NEXT_PGCN.Get(), lib.next_pgc_nr);
    EXPECT_EQ(gi.PREV_PGCN.Get(), lib.prev_pgc_nr);
    EXPECT_EQ(gi.GOUP_PGCN.Get(), lib.goup_pgc_nr);
    EXPECT_EQ(gi.PG_PB_MODE, lib.pg_playback_mode);
    EXPECT_EQ(gi.PGC_STILL_TM, lib.still_time);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gi.PGC_SP_PLT[i].Get(), lib.palette[i]) << "palette " << i;
    EXPECT_EQ(gi.PGC_CMDT_SA.Get(), lib.command_tbl_offset);
    EXPECT_EQ(gi.PGC_PGMAP_SA.Get(), lib.program_map_offset);
    EXPECT_EQ(gi.C_PBIT_SA.Get(), lib.cell_playback_offset);
    EXPECT_EQ(gi.C_POSIT_SA.Get(), lib.cell_position_offset);

    // The command table.
    ASSERT_EQ(lib.command_tbl != nullptr, gi.PGC_CMDT_SA.Get() != 0);
    // Both sides agree by now on whether a command table exists, so a chain without one skips this
    // block and a null pointer is not followed.
    if (lib.command_tbl != nullptr) {
        const DVDVideo::PGC_CMDT& c = ours.commandTable;
        const pgc_command_tbl_t& l = *lib.command_tbl;
        EXPECT_EQ(c.header.PGC_CMDT_EA.Get(), l.last_byte);
        ASSERT_EQ(c.preCommands.size(), l.nr_of_pre);
        ASSERT_EQ(c.postCommands.size(), l.nr_of_post);
        ASSERT_EQ(c.cellCommands.size(), l.nr_of_cell);
        // A command is 8 bytes with no byte order to convert, so the raw bytes are compared. The
        // same holds for the post and cell commands.
        for (int i = 0; i < l.nr_of_pre; ++i)
            EXPECT_EQ(0, std::memcmp(&c.preCommands[i], &l.pre_cmds[i], 8)) << "pre " << i;
        for (int i = 0; i < l.nr_of_post; ++i)
            EXPECT_EQ(0, std::memcmp(&c.postCommands[i], &l.post_cmds[i], 8)) << "post " << i;
        for (int i = 0; i < l.nr_of_cell; ++i)
            EXPECT_EQ(0, std::memcmp(&c.cellCommands[i], &l.cell_cmds[i], 8)) << "cell " << i;
    }

    // The program map.
    ASSERT_EQ(ours.programMap.size(), lib.program_map != nullptr ? lib.nr_of_programs : 0);
    // When libdvdread has no map, ours was required to be empty, so the loop does not run and the
    // null pointer is not read. The two cell tables below rely on the same rule.
    for (size_t i = 0; i < ours.programMap.size(); ++i)
        EXPECT_EQ(ours.programMap[i], lib.program_map[i]) << "program " << i + 1;

    // The cell playback and position tables.
    ASSERT_EQ(ours.cellPlaybackTable.size(), lib.cell_playback != nullptr ? lib.nr_of_cells : 0);
    for (size_t i = 0; i < ours.cellPlaybackTable.size(); ++i) {
        SCOPED_TRACE("cell " + std::to_string(i + 1));
        const DVDVideo::C_PBI& o = ours.cellPlaybackTable[i];
        const cell_playback_t& l = lib.cell_playback[i];
        EXPECT_EQ(o.BlockMode().Get(), l.block_mode);
        EXPECT_EQ(o.BlockType().Get(), l.block_type);
        EXPECT_EQ(o.SeamlessPlay().Get(), l.seamless_play);
        EXPECT_EQ(o.Interleaved().Get(), l.interleaved);
        EXPECT_EQ(o.STCDiscontinuity().Get(), l.stc_discontinuity);
        EXPECT_EQ(o.SeamlessAngle().Get(), l.seamless_angle);
        EXPECT_EQ(o.PlaybackMode().Get(), l.playback_mode);
        EXPECT_EQ(o.Restricted().Get(), l.restricted);
        EXPECT_EQ(o.CellType().Get(), l.cell_type);
        EXPECT_EQ(o.StillTime().Get(), l.still_time);
        EXPECT_EQ(o.CellCommand().Get(), l.cell_cmd_nr);
        // The whole time word is compared, including the frame rate bits, and not just the
        // duration it stands for.
        EXPECT_EQ(o.C_PBTM.Get(), Word(l.playback_time));
        EXPECT_EQ(o.C_FVOBU_SA.Get(), l.first_sector);
        EXPECT_EQ(o.C_FILVU_EA.Get(), l.first_ilvu_end_sector);
        EXPECT_EQ(o.C_LVOBU_SA.Get(), l.last_vobu_start_sector);
        EXPECT_EQ(o.C_LVOBU_EA.Get(), l.last_sector);
    }
    ASSERT_EQ(ours.cellPositionTable.size(), lib.cell_position != nullptr ? lib.nr_of_cells : 0);
    for (size_t i = 0; i < ours.cellPositionTable.size(); ++i) {
        EXPECT_EQ(ours.cellPositionTable[i].C_VOB_IDN.Get(), lib.cell_position[i].vob_id_nr)
            << "cell " << i + 1;
        EXPECT_EQ(ours.cellPositionTable[i].C_IDN, lib.cell_position[i].cell_nr)
            << "cell " << i + 1;
    }
}

// Each search pointer is compared and then the program chain it leads to. A fatal mismatch inside
// one chain returns to this loop, so the remaining chains are still compared.
void ExpectSameProgramChains(const DVDVideo::VTS_PGCIT& ours, const pgcit_t& lib) {
    EXPECT_EQ(ours.header.VTS_PGCIT_EA.Get(), lib.last_byte);
    ASSERT_EQ(ours.header.VTS_PGCI_SRP_Ns.Get(), lib.nr_of_pgci_srp);
    ASSERT_EQ(ours.chainOfPointer.size(), lib.nr_of_pgci_srp);
    for (int i = 0; i < lib.nr_of_pgci_srp; ++i) {
        SCOPED_TRACE("program chain " + std::to_string(i + 1));
        const DVDVideo::VTS_PGCI_SRP& o = ours.searchPointers[i];
        const pgci_srp_t& l = lib.pgci_srp[i];
        // libdvdread leaves this byte whole while ours is split into the entry flag in bit 7 and
        // the title number below it. An entry chain of title 1 joins to 1 << 7 | 1 = 0x81.
        EXPECT_EQ(o.EntryType().Get() << 7 | o.TitleNumber().Get(), l.entry_id);
        EXPECT_EQ(o.BlockMode().Get(), l.block_mode);
        EXPECT_EQ(o.BlockType().Get(), l.block_type);
        EXPECT_EQ(o.ParentalMask().Get(), l.ptl_id_mask);
        EXPECT_EQ(o.VTS_PGCI_SA.Get(), l.pgc_start_byte);
        ASSERT_NE(l.pgc, nullptr);
        ExpectSameProgramChain(ours.ProgramChain(i), *l.pgc);
    }
}

class TitleSetTablesAgainstLibdvdread : public testing::TestWithParam<Folder> {};

// Both readers work on the same file: libdvdread through its handle, ours from the raw bytes. The
// management table has to be read first, since it holds the sectors at which the other two tables
// start.
TEST_P(TitleSetTablesAgainstLibdvdread, EveryInformationFileFieldByField) {
    const std::string folder = GetParam().Path();
    Opened lib(folder);
    ASSERT_NE(lib.vmg, nullptr) << lib.log.Joined();
    ASSERT_FALSE(lib.titleSets.empty());
    for (size_t n = 1; n <= lib.titleSets.size(); ++n) {
        SCOPED_TRACE(IfoName(folder, int(n)));
        const ifo_handle_t* ts = lib.titleSets[n - 1];
        // A set that libdvdread could not open ends the test here, with its messages shown.
        ASSERT_NE(ts, nullptr) << lib.log.Joined();
        ASSERT_NE(ts->vtsi_mat, nullptr);
        ASSERT_NE(ts->vts_ptt_srpt, nullptr);
        ASSERT_NE(ts->vts_pgcit, nullptr);
        const std::vector<uint8_t> file = FileBytes(IfoName(folder, int(n)));
        ASSERT_GE(file.size(), 2048u);

        DVDVideo::VTSI_MAT mat;
        // A fatal failure in ReadAt returns only from ReadAt. The wrapper ends the test as well,
        // so that the sectors below are not taken from a table that was not read.
        ASSERT_NO_FATAL_FAILURE(ReadAt(file, 0, mat, "VTSI_MAT"));
        EXPECT_EQ(mat.GetSize(0), 1024u);
        ExpectSameManagementTable(mat.image, *ts->vtsi_mat);

        DVDVideo::VTS_PTT_SRPT parts;
        ASSERT_NO_FATAL_FAILURE(ReadAt(file, mat.image.VTS_PTT_SRPT_SA.Get(), parts, "PTT"));
        // The end address is that of the last byte, counted from the start of the table, so the
        // size is one more: an end address of 15 means 16 bytes.
        EXPECT_EQ(parts.GetSize(0), parts.header.VTS_PTT_SRPT_EA.Get() + 1);
        ExpectSamePartsOfTitle(parts, *ts->vts_ptt_srpt);

        DVDVideo::VTS_PGCIT chains;
        ASSERT_NO_FATAL_FAILURE(ReadAt(file, mat.image.VTS_PGCIT_SA.Get(), chains, "PGCIT"));
        EXPECT_EQ(chains.GetSize(0), chains.header.VTS_PGCIT_EA.Get() + 1);
        ExpectSameProgramChains(chains, *ts->vts_pgcit);
    }
}

// The titles as our title model reads them equal what libdvdread's records say of them.
TEST_P(TitleSetTablesAgainstLibdvdread, TitlesAsLibdvdreadDescribesThem) {
    // Here the result of ReadTitleSet is judged, not the raw tables. The expected values are
    // worked out from libdvdread's records alone, so an error in our table library cannot cancel
    // itself out.
    const std::string folder = GetParam().Path();
    Opened lib(folder);
    ASSERT_NE(lib.vmg, nullptr) << lib.log.Joined();
    const tt_srpt_t& tt = *lib.vmg->tt_srpt;

    // The disc's titles as the tool has them: the Video Manager read with our table library.
    const std::vector<uint8_t> vmgFile = FileBytes(folder + "/VIDEO_TS/VIDEO_TS.IFO");
    DVDVideo::VMGI_MAT vmgMat;
    ASSERT_NO_FATAL_FAILURE(ReadAt(vmgFile, 0, vmgMat, "VMGI_MAT"));
    DVDVideo::TT_SRPT discTitles;
    ASSERT_NO_FATAL_FAILURE(ReadAt(vmgFile, vmgMat.image.TT_SRPT_SA.Get(), discTitles, "TT_SRPT"));
    // ReadTitleSet is given our entries while the loops below walk libdvdread's, so the two lists
    // must have the same length.
    ASSERT_EQ(discTitles.entries.size(), tt.nr_of_srpts);

    // Counts titles over all sets, to be compared with the disc's total at the end.
    size_t titlesSeen = 0;
    for (size_t n = 1; n <= lib.titleSets.size(); ++n) {
        SCOPED_TRACE(IfoName(folder, int(n)));
        const ifo_handle_t* ts = lib.titleSets[n - 1];
        ASSERT_NE(ts, nullptr);
        const dvdtitles::TitleSetResult ours = dvdtitles::ReadTitleSet(
            FileBytes(IfoName(folder, int(n))), unsigned(n), discTitles.entries);
        ASSERT_TRUE(ours.Ok()) << ours.error;
        EXPECT_EQ(ours.titleSet.titleVobsSector, ts->vtsi_mat->vtstt_vobs);
        EXPECT_EQ(ours.titleSet.menuVobsSector, ts->vtsi_mat->vtsm_vobs);
        EXPECT_EQ(ours.titleSet.lastSector, ts->vtsi_mat->vts_last_sector);

        // Index into our titles of this set, advanced only for disc titles that belong to it. If
        // disc titles 1, 2 and 3 lie in sets 1, 2 and 1, set 1 meets title 1 at t = 0 and title 3
        // at t = 1, so our list must keep disc order.
        size_t t = 0;
        for (int i = 0; i < tt.nr_of_srpts; ++i) {
            const title_info_t& info = tt.title[i];
            if (info.title_set_nr != n)
                continue;
            SCOPED_TRACE("title " + std::to_string(i + 1));
            ASSERT_LT(t, ours.titleSet.titles.size());
            const dvdtitles::Title& title = ours.titleSet.titles[t++];
            ++titlesSeen;
            // number counts over the whole disc and titleInSet within the set, both from 1.
            EXPECT_EQ(title.number, unsigned(i + 1));
            EXPECT_EQ(title.titleInSet, info.vts_ttn);

            // lsdvd's program chain of a title: the one its first part names.
            const ttu_t& ttu = ts->vts_ptt_srpt->title[info.vts_ttn - 1];
            // The first part is used to find the program chain, so there must be one.
            ASSERT_GT(ttu.nr_of_ptts, 0);
            // Chain numbers start at 1 and the array at 0.
            const pgc_t& pgc = *ts->vts_pgcit->pgci_srp[ttu.ptt[0].pgcn - 1].pgc;
            EXPECT_EQ(title.durationMs, Milliseconds(pgc.playback_time));
            EXPECT_EQ(title.playbackTime.Milliseconds(), Milliseconds(pgc.playback_time));

            // Chapters: as many as the Video Manager and the title set say, each starting after
            // the cells before its program's first cell.
            EXPECT_EQ(title.chapters.size(), info.nr_of_ptts);
            // Repeated against the title set's own count, and fatal, because that count bounds the
            // loop over the chapters.
            ASSERT_EQ(title.chapters.size(), ttu.nr_of_ptts);
            for (int p = 0; p < ttu.nr_of_ptts; ++p) {
                SCOPED_TRACE("chapter " + std::to_string(p + 1));
                // Our discs play each title from one program chain.
                ASSERT_EQ(ttu.ptt[p].pgcn, ttu.ptt[0].pgcn);
                // Program numbers and the cell numbers in the map both start at 1, so only the
                // program number is reduced for indexing; firstCell remains a cell number.
                const int firstCell = pgc.program_map[ttu.ptt[p].pgn - 1];
                uint64_t start = 0;
                // Adds the cells before firstCell: for cell 3 those at index 0 and 1, for cell 1
                // none, so that chapter starts at 0. Each cell is cut to whole milliseconds before
                // adding: three cells of one frame at 29.97 per second give 99, not 100.
                for (int c = 0; c + 1 < firstCell; ++c)
                    start += Milliseconds(pgc.cell_playback[c].playback_time);
                EXPECT_EQ(title.chapters[p].firstCell, unsigned(firstCell));
                EXPECT_EQ(title.chapters[p].startMs, start);
            }

            // Cells and their sectors.
            ASSERT_EQ(title.cells.size(), pgc.nr_of_cells);
            for (int c = 0; c < pgc.nr_of_cells; ++c) {
                EXPECT_EQ(title.cells[c].firstSector, pgc.cell_playback[c].first_sector);
                EXPECT_EQ(title.cells[c].lastSector, pgc.cell_playback[c].last_sector);
                // The position table runs parallel to the playback table, so the same index
                // describes the same cell.
                EXPECT_EQ(title.cells[c].vobId, pgc.cell_position[c].vob_id_nr);
                EXPECT_EQ(title.cells[c].cellId, pgc.cell_position[c].cell_nr);
            }

            // Streams.
            const vtsi_mat_t& m = *ts->vtsi_mat;
            const video_attr_t& v = m.vts_video_attr;
            // The numeric values of our enumerators must equal the codes in the attribute field,
            // here and for the standard.
            EXPECT_EQ(int(title.video.coding), int(v.mpeg_version));
            EXPECT_EQ(int(title.video.standard), int(v.video_format));
            EXPECT_EQ(title.video.aspect == dvdtitles::AspectRatio::SixteenByNine,
                      v.display_aspect_ratio == 3);
            ASSERT_EQ(title.audio.size(), m.nr_of_vts_audio_streams);
            for (size_t s = 0; s < title.audio.size(); ++s) {
                const audio_attr_t& a = m.vts_audio_attr[s];
                EXPECT_EQ(title.audio[s].languageCode, a.lang_code) << "audio " << s;
                // The code holds two letters, the first in the high byte: 0x656E gives "en". Lower
                // case is expected whatever case the disc uses.
                const std::string letters = {char(std::tolower(a.lang_code >> 8)),
                                             char(std::tolower(a.lang_code & 0xFF))};
                // The letters count only when the language type is 1. Otherwise our language must
                // be empty, though languageCode above still carries the stored value.
                EXPECT_EQ(title.audio[s].language, a.lang_type == 1 ? letters : "")
                    << "audio " << s;
                // The field stores one less than the number of channels: 1 is stereo and 5 is six
                // channels.
                EXPECT_EQ(title.audio[s].channels, a.channels + 1u) << "audio " << s;
                // Indexed by the three-bit coding field, so the eight entries cover every value it
                // can take; codes 1 and 7 have no format here.
                static const dvdtitles::AudioFormat kFormats[8] = {
                    dvdtitles::AudioFormat::Ac3,   dvdtitles::AudioFormat::Unknown,
                    dvdtitles::AudioFormat::Mpeg1, dvdtitles::AudioFormat::Mpeg2,
                    dvdtitles::AudioFormat::Lpcm,  dvdtitles::AudioFormat::Sdds,
                    dvdtitles::AudioFormat::Dts,   dvdtitles::AudioFormat::Unknown};
                EXPECT_EQ(title.audio[s].format, kFormats[a.audio_format]) << "audio " << s;
                // The stream in the video objects, from the first program chain's control.
                const uint16_t control = pgc.audio_control[s];
                // Bit 15 says the stream is present in this chain and bits 8 to 10 give its
                // number: 0x8100 is stream 1, 0x8000 is stream 0, and a clear top bit means -1.
                EXPECT_EQ(title.audio[s].vobStream, control & 0x8000 ? (control >> 8) & 7 : -1)
                    << "audio " << s;
            }
            ASSERT_EQ(title.subpictures.size(), m.nr_of_vts_subp_streams);
            for (size_t s = 0; s < title.subpictures.size(); ++s) {
                EXPECT_EQ(title.subpictures[s].languageCode, m.vts_subp_attr[s].lang_code)
                    << "sub-picture " << s;
                const uint32_t control = pgc.subp_control[s];
                // The control word holds a separate stream number for each display form: the 4:3
                // one in bits 24 to 28 and the wide one in bits 16 to 20. For 0x81020000 a 4:3
                // title expects stream 1 and a 16:9 title stream 2.
                const int shift = v.display_aspect_ratio == 3 ? 16 : 24;
                EXPECT_EQ(title.subpictures[s].vobStream,
                          control & 0x80000000u ? int((control >> shift) & 0x1F) : -1)
                    << "sub-picture " << s;
            }
        }
        // Our set must not hold titles beyond those the Video Manager assigns to it.
        EXPECT_EQ(t, ours.titleSet.titles.size());
    }
    // A title assigned to a set number that was not opened is met in no pass of the outer loop and
    // would leave this count short.
    EXPECT_EQ(titlesSeen, size_t{tt.nr_of_srpts});
}

INSTANTIATE_TEST_SUITE_P(Folders, TitleSetTablesAgainstLibdvdread, testing::ValuesIn(AllFolders()),
                         [](const auto& info) { return FolderName(info.param); });

}  // namespace
