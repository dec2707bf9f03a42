#include "tempvmgi/TEMPVMGIFileSystemVolume.h"

#include <cstdint>
#include <vector>

#include "entries/ISO9660FileHandle.h"
#include "entries/PurelyVirtualFolderContainer.h"
#include "entries/VMGIMemoryFileEntry.h"
#include "entries/VMGIPhysicalFileEntry.h"
#include "support/PortableTime.h"
#include "support/TarnFSTimeAdaptor.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"
#include "tempvmgi/TempVMGI.h"
#include "tempvmgi/TempVMGILocator.h"
#include "vmg/VMGStructure.h"

namespace {

// Where the medium ends: one past the last sector of its last track, or kNoEnd when a track
// cannot be described and so the end is unknown.
constexpr int64_t kNoEnd = -1;

int64_t MediumEnd(ITarnBlockAccess* blockAccess) {
    int64_t end = 0;
    const int32_t count = blockAccess->GetTrackCount();
    for (int32_t index = 0; index < count; ++index) {
        const TrackInfo* info = blockAccess->GetTrackInfo(index);
        if (info == nullptr)
            return kNoEnd;
        const TrackInfo track = *info;
        if (track.FirstSector() < 0 || track.SectorCount() < 0 ||
            track.SectorCount() > INT64_MAX - track.FirstSector())
            return kNoEnd;
        if (track.FirstSector() + track.SectorCount() > end)
            end = track.FirstSector() + track.SectorCount();
    }
    return end;
}

}  // namespace

CTEMPVMGIFileSystemVolume::CTEMPVMGIFileSystemVolume(ITarnBlockAccess* blockAccess, int32_t)
    : m_name(L"TEMPVMGI"), m_blockAccess(blockAccess) {
    TempVMGILocation location;
    if (!CTempVMGILocator(blockAccess).Locate(location))
        return;
    AddExtension(new CTarnFSExtTEMPVMGILocation(location.startSector, location.secondarySector,
                                                location.length));
    BuildContent(location.startSector, location.length);
}

void CTEMPVMGIFileSystemVolume::BuildContent(uint64_t startSector, uint64_t length) {
    // Every entry renews VIDEO_TS's change time; the tree is built in one go.
    const CTarnFSTimeAdaptor::SteadyZone steadyZone;
    // Lengths come from a 32-bit field plus one, so they always fit a signed 64-bit size.
    const CTempVMGI tempVMGI(
        new CISO9660FileHandle(m_blockAccess, startSector, static_cast<int64_t>(length)));

    // Held locally until complete, so that an allocation failure part way leaks nothing.
    TarnPtr<CPurelyVirtualFolderContainer> root(
        new CPurelyVirtualFolderContainer(m_name.GetBuffer()));
    auto* audioTs = new CPurelyVirtualFolderContainer(L"AUDIO_TS");
    root->AddChild(audioTs);
    auto* videoTs = new CPurelyVirtualFolderContainer(L"VIDEO_TS");
    root->AddChild(videoTs);

    AddVideoManagerFiles(tempVMGI, *videoTs);
    // The tracks are asked only when there are files to lay out on them.
    if (!tempVMGI.VTSRecords().empty())
        m_mediumEnd = MediumEnd(m_blockAccess);
    int n = 1;
    for (const TempVMGIVTSRecord& record : tempVMGI.VTSRecords())
        AddTitleSetFiles(n++, record, *videoTs);
    m_root.reset(root.release());
}

void CTEMPVMGIFileSystemVolume::AddVideoManagerFiles(const CTempVMGI& tempVMGI,
                                                     CPurelyVirtualFolderContainer& videoTs) {
    TarnFSTime now;
    CTarnFSTimeAdaptor::FillWithNow(&now);

    CVMGStructure vmg(tempVMGI);
    const uint32_t size = vmg.GetImageSize();
    std::vector<uint8_t> image(size, 0);
    vmg.DumpImage(image.data());
    videoTs.AddChild(new CVMGIMemoryFileEntry(L"VIDEO_TS.IFO", image.data(), size, &now, &now));
    videoTs.AddChild(new CVMGIMemoryFileEntry(L"VIDEO_TS.BUP", image.data(), size, &now, &now));
}

void CTEMPVMGIFileSystemVolume::AddTitleSetFiles(int n, const TempVMGIVTSRecord& record,
                                                 CPurelyVirtualFolderContainer& videoTs) {
    TarnFSTime now;
    CTarnFSTimeAdaptor::FillWithNow(&now);
    CBasicString<wchar_t> name;
    // A record can name any sector and any length, the medium holds what it holds: a file that
    // would start past the medium's end is left out, and none is larger than the whole medium.
    // A file that starts on the medium and runs past its end (an image cut short) keeps its
    // length within that bound, so that what is missing shows when it is read. Empty files lie
    // nowhere and are kept as they are.
    auto add = [&](uint64_t firstSector, int64_t size) {
        if (size > 0 && !OnMedium(firstSector))
            return;
        videoTs.AddChild(new CVMGIPhysicalFileEntry(name.GetBuffer(), m_blockAccess, firstSector,
                                                    WithinMedium(size), &now, &now));
    };

    const int64_t ifoSize = int64_t{record.ifoSectors.Get()} * kTarnSectorSize;
    name.Format(L"VTS_%02i_0.IFO", n);
    add(record.ifoStartSector.Get(), ifoSize);

    if (record.menuVobPresent != 0) {
        name.Format(L"VTS_%02i_0.VOB", n);
        add(record.menuVobStartSector.Get(),
            int64_t{record.menuVobSectors.Get()} * kTarnSectorSize);
    }

    uint64_t sector = record.titleVobStartSector.Get();
    // The pieces together are one file to the bound: no more of them than the medium can hold.
    int64_t remaining = WithinMedium(int64_t{record.titleVobSectors.Get()} * kTarnSectorSize);
    for (int k = 1; remaining > 0 && OnMedium(sector); ++k) {
        const int64_t piece = remaining < kMaxPieceBytes ? remaining : kMaxPieceBytes;
        name.Format(L"VTS_%02i_%i.VOB", n, k);
        add(sector, piece);
        sector += static_cast<uint64_t>(piece) / kTarnSectorSize;
        remaining -= piece;
    }

    name.Format(L"VTS_%02i_0.BUP", n);
    add(record.bupStartSector.Get(), ifoSize);
}

bool CTEMPVMGIFileSystemVolume::OnMedium(uint64_t sector) const {
    return m_mediumEnd == kNoEnd || sector < static_cast<uint64_t>(m_mediumEnd);
}

int64_t CTEMPVMGIFileSystemVolume::WithinMedium(int64_t size) const {
    if (m_mediumEnd == kNoEnd || m_mediumEnd > INT64_MAX / kTarnSectorSize)
        return size;
    const int64_t medium = m_mediumEnd * kTarnSectorSize;
    return size < medium ? size : medium;
}

CTEMPVMGIFileSystemVolume::~CTEMPVMGIFileSystemVolume() {
    m_root.reset();
}
