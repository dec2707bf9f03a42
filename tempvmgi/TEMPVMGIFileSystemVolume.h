#pragma once
#include <cstdint>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/ExtensionCollector.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"
#include "support/BasicString.h"

// The one volume a driver offers. Its constructor searches the medium for the recorder's
// temporary VMGI (CTempVMGILocator), publishes where it lies as the location extension and
// builds the folder tree; without it the volume has no root and the driver discards it.
class CPurelyVirtualFolderContainer;
class CTempVMGI;
struct TempVMGIVTSRecord;

class CTEMPVMGIFileSystemVolume final
    : public CExtensionCollector<ITarnFileSystemVolume, ITarnFileSystemVolumeExtension,
                                 TarnFSExtensionsType> {
public:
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
    // The folder tree of a volume whose temporary VMGI lies at startSector, length bytes long.
    void BuildContent(uint64_t startSector, uint64_t length);
    void AddVideoManagerFiles(const CTempVMGI& tempVMGI, CPurelyVirtualFolderContainer& videoTs);
    // The files of title set n, mapped onto the sectors its VTS record names.
    void AddTitleSetFiles(int n, const TempVMGIVTSRecord& record,
                          CPurelyVirtualFolderContainer& videoTs);

    // Whether a file starting at sector lies on the medium; the size bounded by the medium's.
    bool OnMedium(uint64_t sector) const;
    int64_t WithinMedium(int64_t size) const;

    TarnPtr<ITarnFileSystemEntry> m_root;
    CBasicString<wchar_t> m_name;
    ITarnBlockAccess* m_blockAccess;
    // One past the medium's last sector, -1 when unknown (no bound then); set while building.
    int64_t m_mediumEnd = -1;
};
