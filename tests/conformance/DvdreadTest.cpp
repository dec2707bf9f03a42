// libdvdread judges two things: our table library reading dvdauthor's Video Manager, and the
// Video Manager that the plug-in synthesises, which must load without a complaint and describe
// the same titles, title sets, chapters and attributes as dvdauthor's own finalised one.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_ATRT.h"
#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "tests/conformance/AttributeText.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/MountedDisc.h"
#include "vmg/VMGDumper.h"

namespace {

using conformance::Disc;
using conformance::MessageLog;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using conformance::AudioText;
using conformance::SubpictureText;
using conformance::VideoText;

// Our bytes as the same text, from the DVD-Video layout of the attribute bytes.
std::string VideoText(const uint8_t* b) {
    return VideoText(b[0] >> 6, (b[0] >> 4) & 3, (b[0] >> 2) & 3, b[0] & 3, b[1] >> 7,
                     (b[1] >> 6) & 1, (b[1] >> 4) & 1, (b[1] >> 2) & 3, (b[1] >> 1) & 1, b[1] & 1);
}

std::string AudioText(const uint8_t* b) {
    return AudioText(b[0] >> 5, (b[0] >> 4) & 1, (b[0] >> 2) & 3, b[0] & 3, b[1] >> 6,
                     (b[1] >> 4) & 3, b[1] & 7, unsigned(b[2]) << 8 | b[3], b[4], b[5]);
}

std::string SubpictureText(const uint8_t* b) {
    return SubpictureText(b[0] >> 5, b[0] & 3, unsigned(b[2]) << 8 | b[3], b[4], b[5]);
}

template <typename T>
std::string Hex(const T& value) {
    std::ostringstream out;
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    for (size_t i = 0; i < sizeof value; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out << b;
    }
    return out.str();
}

// A folder opened with libdvdread and its Video Manager and title sets loaded. What libdvdread
// says while it opens the folder (that it has no decryption library, that the folder is no
// device) is kept apart from what it says while it reads the information files: the latter
// must be nothing, whether it went to our logger or straight to a standard stream.
struct Opened {
    MessageLog log;
    std::vector<std::string> opening;  // what it said while opening the folder
    std::string printed;               // written to standard output or standard error while reading
    dvd_reader_t* dvd = nullptr;
    ifo_handle_t* vmg = nullptr;
    std::vector<ifo_handle_t*> titleSets;  // [n - 1]: ifoOpen(dvd, n), null when it failed

    explicit Opened(const std::string& folder) {
        static const dvd_logger_cb logger = {
            [](void* priv, dvd_logger_level_t level, const char* format, va_list args) {
                MessageLog::Log(priv, level, format, args);
            }};
        {
            conformance::StreamCapture capture;
            dvd = DVDOpen2(&log, &logger, folder.c_str());
            log.messages.push_back(capture.Stop());
        }
        opening.swap(log.messages);
        if (dvd == nullptr)
            return;
        conformance::StreamCapture capture;
        vmg = ifoOpen(dvd, 0);
        if (vmg != nullptr)
            for (int n = 1; n <= vmg->vmgi_mat->vmg_nr_of_title_sets; ++n)
                titleSets.push_back(ifoOpen(dvd, n));
        printed = capture.Stop();
    }
    ~Opened() {
        for (ifo_handle_t* ts : titleSets)
            if (ts != nullptr)
                ifoClose(ts);
        if (vmg != nullptr)
            ifoClose(vmg);
        if (dvd != nullptr)
            DVDClose(dvd);
    }
    // What it said while reading the information files.
    std::string Said() const { return log.Joined() + printed; }
};

// --- Our table library on dvdauthor's VIDEO_TS.IFO -------------------------------------------

class TableLibraryOnDvdauthor : public testing::TestWithParam<Disc> {};

// Reads a table at byte offset of the file and writes it back; the written bytes must be the
// file's bytes from offset on.
template <typename Table>
void ReadAndWriteBack(const std::vector<uint8_t>& file, size_t offset, Table& table,
                      const char* what) {
    ASSERT_LT(offset, file.size()) << what;
    CDVDMemoryAccess in(file.data() + offset, file.size() - offset);
    const CDVDResult read = table.Read(in);
    ASSERT_EQ(read.code, 0u) << what << " read failed at " << read.file << ":" << read.line;
    std::vector<uint8_t> written(table.GetSize(1));
    ASSERT_FALSE(written.empty()) << what;
    DumpTable(written.data(), table);
    ASSERT_LE(offset + written.size(), file.size()) << what;
    EXPECT_TRUE(std::equal(written.begin(), written.end(), file.begin() + offset))
        << what << ": written back, the " << written.size() << " bytes differ from the file's";
}

TEST_P(TableLibraryOnDvdauthor, ReadsAndWritesBackItsTablesAsLibdvdreadSeesThem) {
    const std::string folder = conformance::Reference(GetParam());
    const std::vector<uint8_t> file = FileBytes(folder + "/VIDEO_TS/VIDEO_TS.IFO");
    ASSERT_GE(file.size(), 3u * 2048);

    DVDVideo::VMGI_MAT mat;
    ASSERT_NO_FATAL_FAILURE(ReadAndWriteBack(file, 0, mat, "VMGI_MAT"));
    // The library reads the first-play chain behind the 1024 bytes: that is where it must lie.
    ASSERT_EQ(mat.image.FP_PGCI_SA.Get(), 1024u);
    DVDVideo::TT_SRPT tt;
    ASSERT_NO_FATAL_FAILURE(
        ReadAndWriteBack(file, 2048 * size_t{mat.image.TT_SRPT_SA.Get()}, tt, "TT_SRPT"));
    EXPECT_EQ(tt.GetSize(0), tt.header.TT_SRPT_EA.Get() + 1);
    DVDVideo::VTS_ATRT atrt;
    ASSERT_NO_FATAL_FAILURE(
        ReadAndWriteBack(file, 2048 * size_t{mat.image.VTS_ATRT_SA.Get()}, atrt, "VTS_ATRT"));
    EXPECT_EQ(atrt.GetSize(0), atrt.header.VTS_ATRT_EA.Get() + 1);

    Opened lib(folder);
    ASSERT_NE(lib.vmg, nullptr) << lib.Said();
    EXPECT_EQ(lib.Said(), "");
    const vmgi_mat_t& m = *lib.vmg->vmgi_mat;
    EXPECT_EQ(std::string(mat.image.VMG_ID, 12), std::string(m.vmg_identifier, 12));
    EXPECT_EQ(mat.image.VMG_LSN.Get(), m.vmg_last_sector);
    EXPECT_EQ(mat.image.VMGI_LSN.Get(), m.vmgi_last_sector);
    EXPECT_EQ(mat.image.VERN().Get(), m.specification_version);
    EXPECT_EQ(mat.image.VMG_CAT.Get(), m.vmg_category);
    EXPECT_EQ(mat.image.VolumeCount().Get(), m.vmg_nr_of_volumes);
    EXPECT_EQ(mat.image.VolumeNumber().Get(), m.vmg_this_volume_nr);
    EXPECT_EQ(mat.image.Side().Get(), m.disc_side);
    EXPECT_EQ(mat.image.VTS_Ns().Get(), m.vmg_nr_of_title_sets);
    EXPECT_EQ(std::string(mat.image.PVR_ID, 32), std::string(m.provider_identifier, 32));
    EXPECT_EQ(mat.image.VMGI_MAT_EA.Get(), m.vmgi_last_byte);
    EXPECT_EQ(mat.image.FP_PGCI_SA.Get(), m.first_play_pgc);
    EXPECT_EQ(mat.image.VMGM_VOBS_SA.Get(), m.vmgm_vobs);
    EXPECT_EQ(mat.image.TT_SRPT_SA.Get(), m.tt_srpt);
    EXPECT_EQ(mat.image.VMGM_PGCI_UT_SA.Get(), m.vmgm_pgci_ut);
    EXPECT_EQ(mat.image.PTL_MAIT_SA.Get(), m.ptl_mait);
    EXPECT_EQ(mat.image.VTS_ATRT_SA.Get(), m.vts_atrt);
    EXPECT_EQ(mat.image.TXTDT_MG_SA.Get(), m.txtdt_mgi);
    EXPECT_EQ(mat.image.VMGM_C_ADT_SA.Get(), m.vmgm_c_adt);
    EXPECT_EQ(mat.image.VMGM_VOBU_ADMAP_SA.Get(), m.vmgm_vobu_admap);

    // The first-play program chain.
    ASSERT_NE(lib.vmg->first_play_pgc, nullptr);
    const pgc_t& fp = *lib.vmg->first_play_pgc;
    EXPECT_EQ(mat.FP_PGC.generalInformation.ProgramCount().Get(), fp.nr_of_programs);
    EXPECT_EQ(mat.FP_PGC.generalInformation.CellCount().Get(), fp.nr_of_cells);
    EXPECT_EQ(mat.FP_PGC.generalInformation.FrameRate().Get(), fp.playback_time.frame_u >> 6u);
    ASSERT_NE(fp.command_tbl, nullptr);
    const DVDVideo::PGC_CMDTI& h = mat.FP_PGC.commandTable.header;
    EXPECT_EQ(h.PRE_CMD_Ns.Get(), fp.command_tbl->nr_of_pre);
    EXPECT_EQ(h.POST_CMD_Ns.Get(), fp.command_tbl->nr_of_post);
    EXPECT_EQ(h.C_CMD_Ns.Get(), fp.command_tbl->nr_of_cell);
    EXPECT_EQ(h.PGC_CMDT_EA.Get(), fp.command_tbl->last_byte);
    ASSERT_EQ(mat.FP_PGC.commandTable.preCommands.size(), fp.command_tbl->nr_of_pre);
    for (size_t i = 0; i < mat.FP_PGC.commandTable.preCommands.size(); ++i)
        EXPECT_EQ(0, std::memcmp(mat.FP_PGC.commandTable.preCommands[i].bytes,
                                 fp.command_tbl->pre_cmds[i].bytes, 8))
            << "pre-command " << i;

    // Titles.
    ASSERT_NE(lib.vmg->tt_srpt, nullptr);
    const tt_srpt_t& t = *lib.vmg->tt_srpt;
    EXPECT_EQ(tt.header.TT_Ns.Get(), t.nr_of_srpts);
    EXPECT_EQ(tt.header.TT_SRPT_EA.Get(), t.last_byte);
    ASSERT_EQ(tt.entries.size(), t.nr_of_srpts);
    for (size_t i = 0; i < tt.entries.size(); ++i) {
        const DVDVideo::TT_SRP& e = tt.entries[i];
        const title_info_t& ti = t.title[i];
        SCOPED_TRACE("title " + std::to_string(i + 1));
        EXPECT_EQ(e.TT_PB_TY, *reinterpret_cast<const uint8_t*>(&ti.pb_ty));
        EXPECT_EQ(e.AGL_Ns, ti.nr_of_angles);
        EXPECT_EQ(e.PTT_Ns.Get(), ti.nr_of_ptts);
        EXPECT_EQ(e.TT_PTL_ID_FLD.Get(), ti.parental_id);
        EXPECT_EQ(e.VTSN, ti.title_set_nr);
        EXPECT_EQ(e.VTS_TTN, ti.vts_ttn);
        EXPECT_EQ(e.VTS_SA.Get(), ti.title_set_sector);
    }

    // Title set attributes.
    ASSERT_NE(lib.vmg->vts_atrt, nullptr);
    const vts_atrt_t& a = *lib.vmg->vts_atrt;
    EXPECT_EQ(atrt.header.VTS_Ns.Get(), a.nr_of_vtss);
    EXPECT_EQ(atrt.header.VTS_ATRT_EA.Get(), a.last_byte);
    ASSERT_EQ(atrt.records.size(), a.nr_of_vtss);
    ASSERT_EQ(atrt.searchPointers.size(), a.nr_of_vtss);
    for (size_t i = 0; i < atrt.records.size(); ++i) {
        const DVDVideo::VTS_ATR& r = atrt.records[i];
        const vts_attributes_t& v = a.vts[i];
        SCOPED_TRACE("title set " + std::to_string(i + 1));
        EXPECT_EQ(atrt.searchPointers[i].Get(), a.vts_atrt_offsets[i]);
        EXPECT_EQ(r.VTS_ATR_EA.Get(), v.last_byte);
        EXPECT_EQ(r.VTS_CAT.Get(), v.vts_cat);
        EXPECT_EQ(VideoText(r.VTSM_V_ATR), VideoText(v.vtsm_vobs_attr));
        EXPECT_EQ(r.VTSM_AST_Ns.Get(), v.nr_of_vtsm_audio_streams);
        if (v.nr_of_vtsm_audio_streams > 0) {
            EXPECT_EQ(AudioText(r.VTSM_AST_ATR[0]), AudioText(v.vtsm_audio_attr));
        }
        EXPECT_EQ(r.VTSM_SPST_Ns.Get(), v.nr_of_vtsm_subp_streams);
        if (v.nr_of_vtsm_subp_streams > 0) {
            EXPECT_EQ(SubpictureText(r.VTSM_SPST_ATR), SubpictureText(v.vtsm_subp_attr));
        }
        EXPECT_EQ(VideoText(r.VTS_V_ATR), VideoText(v.vtstt_vobs_video_attr));
        EXPECT_EQ(r.VTS_AST_Ns.Get(), v.nr_of_vtstt_audio_streams);
        for (int s = 0; s < v.nr_of_vtstt_audio_streams && s < 8; ++s)
            EXPECT_EQ(AudioText(r.VTS_AST_ATR[s]), AudioText(v.vtstt_audio_attr[s]))
                << "audio stream " << s;
        EXPECT_EQ(r.VTS_SPST_Ns.Get(), v.nr_of_vtstt_subp_streams);
        for (int s = 0; s < v.nr_of_vtstt_subp_streams && s < 32; ++s)
            EXPECT_EQ(SubpictureText(r.VTS_SPST_ATR[s]), SubpictureText(v.vtstt_subp_attr[s]))
                << "sub-picture stream " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, TableLibraryOnDvdauthor,
                         testing::ValuesIn(conformance::OneLayoutEach()),
                         [](const auto& info) { return conformance::DiscName(info.param); });

// --- The synthesised Video Manager ------------------------------------------------------------

struct Copy {
    Disc disc;
    const char* copy;  // the one copy of the Video Manager in the folder: IFO or BUP
};

void PrintTo(const Copy& c, std::ostream* out) {
    *out << c.disc.name << " " << c.disc.layout << " only " << c.copy;
}

std::vector<Copy> AllCopies() {
    std::vector<Copy> copies;
    for (const Disc& d : conformance::AllDiscs())
        for (const char* copy : {"IFO", "BUP"})
            copies.push_back({d, copy});
    return copies;
}

class SynthesisedVideoManager : public testing::TestWithParam<Copy> {};

// libdvdread loads the Video Manager in folder without a word, and it describes the titles,
// chapters and title sets of dvdauthor's finalised one. copy: the one copy the folder holds,
// "IFO" or "BUP" ("" when it holds both).
void ExpectLoadsAndDescribesReference(const std::string& folder, const Disc& disc,
                                      const std::string& copy) {
    Opened ours(folder);
    Opened ref(conformance::Reference(disc));
    ASSERT_NE(ref.vmg, nullptr) << ref.Said();
    ASSERT_NE(ours.dvd, nullptr);
    ASSERT_NE(ours.vmg, nullptr) << "libdvdread rejected VIDEO_TS." << copy << ":\n" << ours.Said();
    // Without VIDEO_TS.IFO libdvdread says so before it takes the backup; nothing else.
    std::string said = ours.Said();
    const std::string noIfo = "[1] DVDOpenFilePath:findDVDFile /VIDEO_TS/VIDEO_TS.IFO failed\n";
    if (copy == "BUP" && said.rfind(noIfo, 0) == 0)
        said.erase(0, noIfo.size());
    EXPECT_EQ(said, "") << "libdvdread complained while reading our files";

    // Every table it looks for loads; the menu tables of the Video Manager are absent.
    const ifo_handle_t& o = *ours.vmg;
    const ifo_handle_t& r = *ref.vmg;
    ASSERT_NE(o.first_play_pgc, nullptr);
    ASSERT_NE(o.tt_srpt, nullptr);
    ASSERT_NE(o.vts_atrt, nullptr);
    EXPECT_EQ(o.pgci_ut, nullptr);
    EXPECT_EQ(o.ptl_mait, nullptr);
    EXPECT_EQ(o.txtdt_mgi, nullptr);
    EXPECT_EQ(o.menu_c_adt, nullptr);
    EXPECT_EQ(o.menu_vobu_admap, nullptr);
    ASSERT_NE(o.first_play_pgc->command_tbl, nullptr);
    EXPECT_EQ(o.first_play_pgc->command_tbl->nr_of_pre, 1);

    // The disc: title sets, volumes, side, version.
    const vmgi_mat_t& om = *o.vmgi_mat;
    const vmgi_mat_t& rm = *r.vmgi_mat;
    EXPECT_EQ(std::string(om.vmg_identifier, 12), "DVDVIDEO-VMG");
    EXPECT_EQ(om.vmg_nr_of_title_sets, rm.vmg_nr_of_title_sets);
    EXPECT_EQ(om.vmg_nr_of_volumes, rm.vmg_nr_of_volumes);
    EXPECT_EQ(om.vmg_this_volume_nr, rm.vmg_this_volume_nr);
    EXPECT_EQ(om.disc_side, rm.disc_side);
    EXPECT_EQ(om.specification_version, rm.specification_version);

    // Titles: everything but the sector at which the title set starts, which lies elsewhere on
    // a finalised disc than where we place it.
    ASSERT_EQ(o.tt_srpt->nr_of_srpts, r.tt_srpt->nr_of_srpts);
    for (int i = 0; i < o.tt_srpt->nr_of_srpts; ++i) {
        const title_info_t& ot = o.tt_srpt->title[i];
        const title_info_t& rt = r.tt_srpt->title[i];
        SCOPED_TRACE("title " + std::to_string(i + 1));
        EXPECT_EQ(Hex(ot.pb_ty), Hex(rt.pb_ty));
        EXPECT_EQ(ot.nr_of_angles, rt.nr_of_angles);
        EXPECT_EQ(ot.nr_of_ptts, rt.nr_of_ptts);
        EXPECT_EQ(ot.parental_id, rt.parental_id);
        EXPECT_EQ(ot.title_set_nr, rt.title_set_nr);
        EXPECT_EQ(ot.vts_ttn, rt.vts_ttn);
        // Chapters: the title set's own part-of-title table must hold as many.
        ASSERT_GE(ot.title_set_nr, 1);
        ASSERT_LE(ot.title_set_nr, ours.titleSets.size());
        const ifo_handle_t* ts = ours.titleSets[ot.title_set_nr - 1];
        ASSERT_NE(ts, nullptr) << "title set " << int{ot.title_set_nr} << " did not load";
        ASSERT_NE(ts->vts_ptt_srpt, nullptr);
        ASSERT_GE(ot.vts_ttn, 1);
        ASSERT_LE(ot.vts_ttn, ts->vts_ptt_srpt->nr_of_srpts);
        EXPECT_EQ(ot.nr_of_ptts, ts->vts_ptt_srpt->title[ot.vts_ttn - 1].nr_of_ptts);
    }

    // Title sets: the attributes as dvdauthor's Video Manager and the title set's own
    // information file give them.
    ASSERT_EQ(o.vts_atrt->nr_of_vtss, r.vts_atrt->nr_of_vtss);
    ASSERT_EQ(o.vts_atrt->nr_of_vtss, om.vmg_nr_of_title_sets);
    for (int i = 0; i < o.vts_atrt->nr_of_vtss; ++i) {
        const vts_attributes_t& ov = o.vts_atrt->vts[i];
        const vts_attributes_t& rv = r.vts_atrt->vts[i];
        SCOPED_TRACE("title set " + std::to_string(i + 1));
        EXPECT_EQ(ov.last_byte, rv.last_byte);
        EXPECT_EQ(ov.vts_cat, rv.vts_cat);
        EXPECT_EQ(VideoText(ov.vtsm_vobs_attr), VideoText(rv.vtsm_vobs_attr));
        EXPECT_EQ(ov.nr_of_vtsm_audio_streams, rv.nr_of_vtsm_audio_streams);
        EXPECT_EQ(AudioText(ov.vtsm_audio_attr), AudioText(rv.vtsm_audio_attr));
        EXPECT_EQ(ov.nr_of_vtsm_subp_streams, rv.nr_of_vtsm_subp_streams);
        EXPECT_EQ(SubpictureText(ov.vtsm_subp_attr), SubpictureText(rv.vtsm_subp_attr));
        EXPECT_EQ(VideoText(ov.vtstt_vobs_video_attr), VideoText(rv.vtstt_vobs_video_attr));
        EXPECT_EQ(ov.nr_of_vtstt_audio_streams, rv.nr_of_vtstt_audio_streams);
        for (int s = 0; s < 8; ++s)
            EXPECT_EQ(AudioText(ov.vtstt_audio_attr[s]), AudioText(rv.vtstt_audio_attr[s]))
                << "audio stream " << s;
        EXPECT_EQ(ov.nr_of_vtstt_subp_streams, rv.nr_of_vtstt_subp_streams);
        for (int s = 0; s < 32; ++s)
            EXPECT_EQ(SubpictureText(ov.vtstt_subp_attr[s]), SubpictureText(rv.vtstt_subp_attr[s]))
                << "sub-picture stream " << s;

        const ifo_handle_t* ts = ours.titleSets[i];
        ASSERT_NE(ts, nullptr) << "title set " << i + 1 << " did not load";
        const vtsi_mat_t& vm = *ts->vtsi_mat;
        EXPECT_EQ(VideoText(ov.vtstt_vobs_video_attr), VideoText(vm.vts_video_attr));
        EXPECT_EQ(ov.nr_of_vtstt_audio_streams, vm.nr_of_vts_audio_streams);
        for (int s = 0; s < vm.nr_of_vts_audio_streams && s < 8; ++s)
            EXPECT_EQ(AudioText(ov.vtstt_audio_attr[s]), AudioText(vm.vts_audio_attr[s]))
                << "audio stream " << s;
        EXPECT_EQ(ov.nr_of_vtstt_subp_streams, vm.nr_of_vts_subp_streams);
        EXPECT_EQ(VideoText(ov.vtsm_vobs_attr), VideoText(vm.vtsm_video_attr));
        EXPECT_EQ(ov.nr_of_vtsm_audio_streams, vm.nr_of_vtsm_audio_streams);
        // Titles of this set in the Video Manager = titles in the set's own table.
        int titles = 0;
        for (int t = 0; t < o.tt_srpt->nr_of_srpts; ++t)
            titles += o.tt_srpt->title[t].title_set_nr == i + 1;
        ASSERT_NE(ts->vts_ptt_srpt, nullptr);
        EXPECT_EQ(titles, ts->vts_ptt_srpt->nr_of_srpts);
    }
}

TEST_P(SynthesisedVideoManager, LoadsWithoutComplaintAndDescribesDvdauthorsTitles) {
    ExpectLoadsAndDescribesReference(
        conformance::ExtractedWithOnly(GetParam().disc, GetParam().copy), GetParam().disc,
        GetParam().copy);
}

INSTANTIATE_TEST_SUITE_P(Discs, SynthesisedVideoManager, testing::ValuesIn(AllCopies()),
                         [](const auto& info) {
                             return conformance::CaseName(info.param.disc) + "_only_" +
                                    info.param.copy;
                         });

// The same judge on the folder as tempvmgi mount presents it, read through FUSE. (Each copy was
// judged alone on the extracted folders; the mount holds both, and they must be those bytes.)
class MountedVideoManager : public testing::TestWithParam<Disc> {};

TEST_P(MountedVideoManager, LoadsWithoutComplaintAndDescribesDvdauthorsTitles) {
    const std::string why = conformance::MountedDisc::Unusable();
    if (!why.empty())
        GTEST_SKIP() << "FUSE cannot be used here, so nothing can be mounted: " << why;
    conformance::MountedDisc mounted(GetParam());
    ASSERT_TRUE(mounted.Mounted()) << conformance::ImageOf(GetParam());
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        const std::vector<uint8_t> through = FileBytes(mounted.Folder() + "/VIDEO_TS/" + name);
        EXPECT_FALSE(through.empty()) << name;
        EXPECT_TRUE(through == FileBytes(conformance::Extracted(GetParam()) + "/VIDEO_TS/" + name))
            << name;
    }
    ExpectLoadsAndDescribesReference(mounted.Folder(), GetParam(), "");
}

INSTANTIATE_TEST_SUITE_P(Discs, MountedVideoManager, testing::ValuesIn(conformance::AllDiscs()),
                         [](const auto& info) { return conformance::CaseName(info.param); });

// The checks above see libdvdread's complaints: a Video Manager with one field made wrong
// draws the message they look for.
struct Spoilt {
    const char* name;
    size_t offset;  // byte of VIDEO_TS.IFO
    uint8_t value;
    const char* message;
};

void PrintTo(const Spoilt& s, std::ostream* out) {
    *out << s.name;
}

class ComplaintsAreSeen : public testing::TestWithParam<Spoilt> {};

TEST_P(ComplaintsAreSeen, WhenAFieldIsWrong) {
    namespace fs = std::filesystem;
    const Disc disc = conformance::AllDiscs().front();
    const fs::path folder =
        fs::path(testing::TempDir()) / ("spoilt-" + std::string(GetParam().name));
    fs::remove_all(folder);
    fs::copy(conformance::ExtractedWithOnly(disc, "IFO"), folder, fs::copy_options::recursive);
    const fs::path ifo = folder / "VIDEO_TS" / "VIDEO_TS.IFO";
    {
        std::fstream f(ifo, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(GetParam().offset));
        f.put(static_cast<char>(GetParam().value));
        ASSERT_TRUE(f.good());
    }
    {
        Opened clean(conformance::ExtractedWithOnly(disc, "IFO"));
        EXPECT_EQ(clean.Said(), "");
    }
    Opened spoilt(folder.string());
    EXPECT_NE(spoilt.Said().find(GetParam().message), std::string::npos) << spoilt.Said();
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Fields, ComplaintsAreSeen,
                         testing::Values(Spoilt{"reserved_byte", 16, 0x01, "Zero check failed"},
                                         Spoilt{"disc_side", 42, 0x03, "CHECK_VALUE failed"},
                                         Spoilt{"no_title_sets", 63, 0x00, "CHECK_VALUE failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
