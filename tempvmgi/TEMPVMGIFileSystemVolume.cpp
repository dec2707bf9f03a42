#include "tempvmgi/TEMPVMGIFileSystemVolume.h"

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
    int n = 1;
    for (const TempVMGIVTSRecord& record : tempVMGI.VTSRecords())
        AddTitleSetFiles(n++, record, *videoTs);
    m_root.reset(root.release());
}

void CTEMPVMGIFileSystemVolume::AddVideoManagerFiles(const CTempVMGI& tempVMGI,
                                                     CPurelyVirtualFolderContainer& videoTs) {
    TarnFSTime now;
    CTarnFSTimeAdaptor(CPortableTime::Now()).FillTarnFSTime(&now);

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
    CTarnFSTimeAdaptor(CPortableTime::Now()).FillTarnFSTime(&now);
    CBasicString<wchar_t> name;
    auto add = [&](uint64_t firstSector, int64_t size) {
        videoTs.AddChild(new CVMGIPhysicalFileEntry(name.GetBuffer(), m_blockAccess, firstSector,
                                                    size, &now, &now));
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
    int64_t remaining = int64_t{record.titleVobSectors.Get()} * kTarnSectorSize;
    for (int k = 1; remaining > 0; ++k) {
        const int64_t piece = remaining < kMaxPieceBytes ? remaining : kMaxPieceBytes;
        name.Format(L"VTS_%02i_%i.VOB", n, k);
        add(sector, piece);
        sector += static_cast<uint64_t>(piece) / kTarnSectorSize;
        remaining -= piece;
    }

    name.Format(L"VTS_%02i_0.BUP", n);
    add(record.bupStartSector.Get(), ifoSize);
}

CTEMPVMGIFileSystemVolume::~CTEMPVMGIFileSystemVolume() {
    m_root.reset();
}
