#include "tempvmgi/TEMPVMGIFileSystemVolume.h"

#include <cstring>

#include <memory>
#include <vector>

#include "entries/ISO9660FileHandle.h"
#include "entries/PurelyVirtualFolderContainer.h"
#include "entries/VMGIMemoryFileEntry.h"
#include "entries/VMGIPhysicalFileEntry.h"
#include "support/PortableTime.h"
#include "support/TarnFSTimeAdaptor.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"
#include "tempvmgi/TempVMGI.h"
#include "vmg/VMGStructure.h"

namespace {

constexpr uint32_t kStatusRead = 0;
constexpr uint32_t kStatusUnreadable = 3;
constexpr uint32_t kStatusNoBlockAccess = 10;

const uint64_t kAnchorSectors[] = {704, 736};

// Pairs 1248 - 32k and 1760 - 32k for k = 0 to 15.
const uint64_t kFallbackSectors[] = {
    1248, 1760, 1216, 1728, 1184, 1696, 1152, 1664, 1120, 1632, 1088, 1600, 1056, 1568, 1024, 1536,
    992,  1504, 960,  1472, 928,  1440, 896,  1408, 864,  1376, 832,  1344, 800,  1312, 768,  1280,
};

constexpr char kAnchorSignature[12] = {'T', 'M', 'P', 'V', 'M', 'G', 'I', '-', 'A', 'N', 'C', 'P'};
constexpr char kRecordSignature[12] = {'D', 'V', 'D', 'V', '-', 'T', 'M', 'P', 'V', 'M', 'G', 'I'};
constexpr size_t kRecordSeparatorOffset = 33;
constexpr uint8_t kRecordSeparator = 0x20;
constexpr int64_t kTrackEndOffset = 16;

uint32_t BigEndian32At(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Track arithmetic on host-supplied values wraps instead of overflowing.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

CTEMPVMGIFileSystemVolume::CTEMPVMGIFileSystemVolume(ITarnBlockAccess* blockAccess, int32_t)
    : m_name(L"TEMPVMGI"), m_blockAccess(blockAccess) {
    uint64_t startSector = 0;
    uint64_t length = 0;
    if (!LocateTempVMGI(startSector, length))
        return;
    BuildContent(startSector, length);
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

    const int64_t ifoSize = int64_t{record.ifoSectors.Get()} * kSectorSize;
    name.Format(L"VTS_%02i_0.IFO", n);
    add(record.ifoStartSector.Get(), ifoSize);

    if (record.menuVobPresent != 0) {
        name.Format(L"VTS_%02i_0.VOB", n);
        add(record.menuVobStartSector.Get(), int64_t{record.menuVobSectors.Get()} * kSectorSize);
    }

    uint64_t sector = record.titleVobStartSector.Get();
    int64_t remaining = int64_t{record.titleVobSectors.Get()} * kSectorSize;
    for (int k = 1; remaining > 0; ++k) {
        const int64_t piece = remaining < kMaxPieceBytes ? remaining : kMaxPieceBytes;
        name.Format(L"VTS_%02i_%i.VOB", n, k);
        add(sector, piece);
        sector += static_cast<uint64_t>(piece) / kSectorSize;
        remaining -= piece;
    }

    name.Format(L"VTS_%02i_0.BUP", n);
    add(record.bupStartSector.Get(), ifoSize);
}

CTEMPVMGIFileSystemVolume::~CTEMPVMGIFileSystemVolume() {
    m_root.reset();
}

uint32_t CTEMPVMGIFileSystemVolume::ReadSector(uint64_t sector, uint8_t* buffer) {
    uint32_t status = kStatusNoBlockAccess;
    if (m_blockAccess == nullptr)
        return status;

    const int64_t wanted = static_cast<int64_t>(sector);
    const int32_t trackCount = m_blockAccess->GetTrackCount();
    for (int32_t index = 0; index < trackCount && status == kStatusNoBlockAccess; ++index) {
        const TrackInfo* info = m_blockAccess->GetTrackInfo(index);
        // A track the host cannot describe holds no sector.
        if (info == nullptr)
            continue;
        const TrackInfo track = *info;
        if (track.FirstSector() <= wanted &&
            wanted < WrappingAdd(track.FirstSector(), track.SectorCount())) {
            status = track.BlockSize() == kSectorSize ? kStatusRead : kStatusUnreadable;
        }
    }
    if (status == kStatusNoBlockAccess)
        status = kStatusUnreadable;
    if (status != kStatusRead)
        return status;

    uint64_t sectorsRead = 0;
    const uint32_t hostStatus = m_blockAccess->ReadSectors(buffer, sector, 1, &sectorsRead);
    if (hostStatus != 0)
        return hostStatus;
    return sectorsRead == 1 ? kStatusRead : kStatusUnreadable;
}

uint32_t CTEMPVMGIFileSystemVolume::QueryMediumType() {
    if (m_blockAccess == nullptr)
        return 0;
    ITarnMediumInfo* medium = m_blockAccess->GetMediumExtension(kBlockAccessMediumExtension);
    if (medium == nullptr)
        return 0;
    return medium->GetMediumType();
}

bool CTEMPVMGIFileSystemVolume::ReadAnchor(uint64_t sector, uint64_t& firstSector,
                                           uint64_t& secondSector) {
    uint8_t buffer[kSectorSize];
    if (ReadSector(sector, buffer) != kStatusRead)
        return false;
    if (std::memcmp(buffer, kAnchorSignature, sizeof kAnchorSignature) != 0)
        return false;
    firstSector = BigEndian32At(buffer + 16);
    secondSector = BigEndian32At(buffer + 20);
    return true;
}

uint64_t CTEMPVMGIFileSystemVolume::ProbeTempVMGI(uint64_t sector) {
    uint8_t buffer[kSectorSize];
    if (ReadSector(sector, buffer) != kStatusRead)
        return kNone;
    if (std::memcmp(buffer, kRecordSignature, sizeof kRecordSignature) != 0)
        return kNone;
    if (buffer[kRecordSeparatorOffset] != kRecordSeparator)
        return kNone;
    return uint64_t{BigEndian32At(buffer + 12)} + 1;
}

bool CTEMPVMGIFileSystemVolume::LocateTempVMGI(uint64_t& startSector, uint64_t& length) {
    uint64_t secondarySector = kNone;
    bool found = false;
    if (m_blockAccess == nullptr)
        return false;

    uint64_t probe = kNone;
    if (QueryMediumType() == kMediumTypeAnchorSearch) {
        for (uint64_t anchor : kAnchorSectors) {
            if (found)
                break;
            if (!ReadAnchor(anchor, startSector, secondarySector))
                continue;
            probe = ProbeTempVMGI(startSector);
            if (probe == kNone) {
                startSector = secondarySector;
                probe = ProbeTempVMGI(startSector);
            }
            found = probe != kNone;
        }
        for (uint64_t candidate : kFallbackSectors) {
            if (found)
                break;
            startSector = candidate;
            probe = ProbeTempVMGI(startSector);
            found = probe != kNone;
        }
    } else {
        for (int32_t index = m_blockAccess->GetTrackCount() - 1; index >= 0 && !found; --index) {
            const TrackInfo* info = m_blockAccess->GetTrackInfo(index);
            if (info == nullptr)
                continue;
            const TrackInfo track = *info;
            if (track.SectorCount() < kTrackEndOffset)
                continue;
            startSector = static_cast<uint64_t>(
                WrappingAdd(track.FirstSector(), track.SectorCount() - kTrackEndOffset));
            probe = ProbeTempVMGI(startSector);
            found = probe != kNone;
        }
    }

    length = probe;
    if (found)
        AddExtension(new CTarnFSExtTEMPVMGILocation(startSector, secondarySector, length));
    return found;
}
