#include "vmg/VMGStructure.h"

#include <algorithm>
#include <cstring>

#include "plugin/TarnBlockAccess.h"
#include "vmg/VMGDumper.h"
#include "vmg/VMGStructureSizeCounter.h"

namespace {

// The Video Manager's sectors are the medium's.
constexpr uint32_t kSector = kTarnSectorSize;

uint32_t RoundUpToSector(uint32_t bytes) {
    return (bytes + kSector - 1) / kSector * kSector;
}

// The title sets and titles the tables describe. A record that was cut short holds fewer
// records than its header counts; the tables then describe only the records held, so that every
// count, end address and search pointer of the image agrees with what the image contains.
uint32_t TitleSetsDescribed(const CTempVMGI& t) {
    return std::min<uint32_t>(t.VTSCount(), static_cast<uint32_t>(t.VTSRecords().size()));
}
uint32_t TitlesDescribed(const CTempVMGI& t) {
    return std::min<uint32_t>(t.TitleCount(), static_cast<uint32_t>(t.TitleRecords().size()));
}

}  // namespace

CVMGStructure::CVMGStructure(const CTempVMGI& tempVMGI) : m_tempVMGI(tempVMGI) {
    Build(m_tempVMGI);
}

void CVMGStructure::Build(const CTempVMGI& tempVMGI) {
    BuildVMGI_MAT(tempVMGI);
    BuildTT_SRPT(tempVMGI);
    BuildVTS_ATRT(tempVMGI);
    FixSectorAddresses(tempVMGI);
}

void CVMGStructure::BuildVMGI_MAT(const CTempVMGI& tempVMGI) {
    DVDVideo::VMGI_MATImage& mat = m_vmgiMat.image;
    std::memset(&mat, 0, sizeof mat);
    std::memcpy(mat.VMG_ID, "DVDVIDEO-VMG", 12);
    mat.VERN().Set(0x11);
    mat.Side().Set(1);
    mat.VolumeNumber().Set(1);
    mat.VolumeCount().Set(1);
    // Not cut to the field's seven bits: 128 title sets or more also set bit 7 of byte 63.
    mat.VTS_Ns().Set(static_cast<uint16_t>(TitleSetsDescribed(tempVMGI)));
    std::memcpy(mat.PVR_ID, "TARN_DISC_AUTHOR", 17);
    mat.FP_PGCI_SA.Set(1024);
    mat.VMGM_VOBS_SA.Set(0);
    mat.VMGM_PGCI_UT_SA.Set(0);
    mat.PTL_MAIT_SA.Set(0);
    mat.TXTDT_MG_SA.Set(0);
    mat.VMGM_C_ADT_SA.Set(0);
    mat.VMGM_VOBU_ADMAP_SA.Set(0);

    // First play: jump to title 1, with a playback time of zero at 25 frames per second.
    DVDVideo::PGC_GI& gi = m_vmgiMat.FP_PGC.generalInformation;
    std::memset(&gi, 0, sizeof gi);
    gi.FrameRate().Set(1);
    gi.PGC_CMDT_SA.Set(sizeof(DVDVideo::PGC_GI));
    DVDVideo::PGC_CMDT& commands = m_vmgiMat.FP_PGC.commandTable;
    std::memset(&commands.header, 0, sizeof commands.header);
    commands.header.PRE_CMD_Ns.Set(1);
    commands.header.PGC_CMDT_EA.Set(15);
    DVDVideo::NavigationCommand jumpToTitle1{};
    jumpToTitle1.bytes[0] = 0x30;
    jumpToTitle1.bytes[1] = 0x02;
    jumpToTitle1.bytes[5] = 0x01;
    commands.preCommands.push_back(jumpToTitle1);
}

void CVMGStructure::BuildTT_SRPT(const CTempVMGI& tempVMGI) {
    std::memset(&m_ttSrpt.header, 0, sizeof m_ttSrpt.header);
    m_ttSrpt.header.TT_Ns.Set(static_cast<uint16_t>(TitlesDescribed(tempVMGI)));
    m_ttSrpt.header.TT_SRPT_EA.Set(12u * m_ttSrpt.header.TT_Ns.Get() + 7u);
    const uint32_t n = m_ttSrpt.header.TT_Ns.Get();
    for (uint32_t i = 0; i < n; ++i) {
        const TempVMGITitleRecord& title = tempVMGI.TitleRecords()[i];
        DVDVideo::TT_SRP entry{};
        entry.TT_PB_TY = title.playbackType;
        entry.AGL_Ns = 1;
        std::memcpy(entry.PTT_Ns.bytes, title.chapterCount, 2);
        entry.VTSN = title.vtsNumber;
        entry.VTS_TTN = title.vtsTitleNumber;
        m_ttSrpt.entries.push_back(entry);
    }
}

void CVMGStructure::BuildVTS_ATRT(const CTempVMGI& tempVMGI) {
    const uint32_t n = TitleSetsDescribed(tempVMGI);
    std::memset(&m_vtsAtrt.header, 0, sizeof m_vtsAtrt.header);
    m_vtsAtrt.header.VTS_Ns.Set(static_cast<uint16_t>(n));
    m_vtsAtrt.header.VTS_ATRT_EA.Set(780u * n + 7u);
    for (uint32_t i = 0; i < n; ++i) {
        const TempVMGIVTSRecord& r = tempVMGI.VTSRecords()[i];
        BigEndian32 pointer;
        pointer.Set(8u + 4u * n + 776u * i);
        m_vtsAtrt.searchPointers.push_back(pointer);

        DVDVideo::VTS_ATR atr;
        std::memset(&atr, 0, sizeof atr);
        atr.VTS_ATR_EA.Set(775);
        std::memcpy(atr.VTSM_V_ATR, r.vtsmVideoAttributes, 2);
        std::memcpy(atr.VTSM_AST_Ns.bytes, r.vtsmAudioStreamCount, 2);
        std::memcpy(atr.VTSM_AST_ATR[0], r.vtsmAudioAttributes, 2);
        std::memcpy(atr.VTSM_SPST_Ns.bytes, r.vtsmSubpictureStreamCount, 2);
        std::memcpy(atr.VTSM_SPST_ATR, r.vtsmSubpictureAttributes, 2);
        std::memcpy(atr.VTS_V_ATR, r.vtsVideoAttributes, 2);
        std::memcpy(atr.VTS_AST_Ns.bytes, r.vtsAudioStreamCount, 2);
        std::memcpy(atr.VTS_AST_ATR[0], r.vtsAudioAttributes, 16);
        std::memcpy(atr.VTS_SPST_Ns.bytes, r.vtsSubpictureStreamCount, 2);
        std::memcpy(atr.VTS_SPST_ATR[0], r.vtsSubpictureAttributes, 6);
        m_vtsAtrt.records.push_back(atr);
    }
}

void CVMGStructure::FixSectorAddresses(const CTempVMGI& tempVMGI) {
    // Unsigned 32-bit arithmetic throughout: a first title set that lies closer to the start of
    // the disc than the Video Manager's own length wraps around, as the addresses on disc do.
    const uint32_t a = RoundUpToSector(SizeOfTable(m_vmgiMat));
    const uint32_t b = SizeOfTable(m_ttSrpt);
    const uint32_t n = GetImageSize() / kSector;
    DVDVideo::VMGI_MATImage& mat = m_vmgiMat.image;
    mat.VMG_LSN.Set(2u * n - 1u);  // IFO and BUP, no menu video objects between them
    mat.VMGI_LSN.Set(n - 1u);
    mat.VMGI_MAT_EA.Set(a - 1u);
    mat.TT_SRPT_SA.Set(a / kSector);
    mat.VTS_ATRT_SA.Set(mat.TT_SRPT_SA.Get() + (b + kSector - 1) / kSector);

    const std::vector<TempVMGIVTSRecord>& sets = tempVMGI.VTSRecords();
    // The first title set starts behind the two VIDEO_TS files and 16 further sectors.
    const uint32_t base = sets.empty() ? 0u : sets.front().ifoStartSector.Get() - 16u - 2u * n;
    for (DVDVideo::TT_SRP& entry : m_ttSrpt.entries) {
        const uint32_t v = entry.VTSN;
        // A title of a title set that has no record keeps start sector 0.
        if (v == 0 || v > sets.size())
            continue;
        entry.VTS_SA.Set(sets[v - 1].ifoStartSector.Get() - base);
    }
}

uint32_t CVMGStructure::GetImageSize() {
    const uint32_t sectors = (SizeOfTable(m_vmgiMat) + kSector - 1) / kSector +
                             (SizeOfTable(m_ttSrpt) + kSector - 1) / kSector +
                             (SizeOfTable(m_vtsAtrt) + kSector - 1) / kSector;
    return kSector * sectors;
}

void CVMGStructure::DumpImage(uint8_t* buffer) {
    std::memset(buffer, 0, GetImageSize());
    DumpTable(buffer, m_vmgiMat);
    uint8_t* p = buffer + RoundUpToSector(SizeOfTable(m_vmgiMat));
    DumpTable(p, m_ttSrpt);
    p += RoundUpToSector(SizeOfTable(m_ttSrpt));
    DumpTable(p, m_vtsAtrt);
}
