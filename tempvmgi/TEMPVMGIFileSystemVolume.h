#pragma once
#include <cstdint>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/ExtensionCollector.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"
#include "support/BasicString.h"

// The one volume a driver offers. Its constructor searches the medium for the recorder's
// temporary VMGI and, when it finds it, builds the folder tree; without it the volume has no
// root and the driver discards it.
class CPurelyVirtualFolderContainer;
class CTempVMGI;
struct TempVMGIVTSRecord;

class CTEMPVMGIFileSystemVolume final
    : public CExtensionCollector<ITarnFileSystemVolume, ITarnFileSystemVolumeExtension,
                                 TarnFSExtensionsType> {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};
    static constexpr uint32_t kSectorSize = 2048;
    // The largest title video object piece: one sector short of 1 GiB.
    static constexpr int64_t kMaxPieceBytes = 1073739776;

    // The host value is not used.
    CTEMPVMGIFileSystemVolume(ITarnBlockAccess* blockAccess, int32_t hostValue);
    // Destroys the root (and with it the tree), then the collector the location extension.
    ~CTEMPVMGIFileSystemVolume();

    int32_t GetVolumeType() override { return 2; }
    const wchar_t* GetName() override { return m_name.GetBuffer(); }
    ITarnFileSystemEntry* GetRootEntry() override { return m_root.get(); }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    // 0 read; 3 not readable (in no track, or in a track whose sectors are not 2048 bytes, or
    // fewer sectors came); 10 no block access; anything else is the host's status.
    uint32_t ReadSector(uint64_t sector, uint8_t* buffer);
    uint32_t QueryMediumType();
    // On success sets both outputs; on failure leaves them alone.
    bool ReadAnchor(uint64_t sector, uint64_t& firstSector, uint64_t& secondSector);
    // Length in bytes of the temporary VMGI that starts at sector, or kNone.
    uint64_t ProbeTempVMGI(uint64_t sector);
    // On success adds the location extension; the outputs are meaningful only then.
    bool LocateTempVMGI(uint64_t& startSector, uint64_t& length);

    // The folder tree of a volume whose temporary VMGI lies at startSector, length bytes long.
    void BuildContent(uint64_t startSector, uint64_t length);
    void AddVideoManagerFiles(const CTempVMGI& tempVMGI, CPurelyVirtualFolderContainer& videoTs);
    // The files of title set n, mapped onto the sectors its VTS record names.
    void AddTitleSetFiles(int n, const TempVMGIVTSRecord& record,
                          CPurelyVirtualFolderContainer& videoTs);

    TarnPtr<ITarnFileSystemEntry> m_root;
    CBasicString<wchar_t> m_name;
    ITarnBlockAccess* m_blockAccess;
};
