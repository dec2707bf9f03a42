#pragma once
#include <cstdint>

#include "entries/VirtualFolderContainer.h"
#include "plugin/TarnBlockAccess.h"
#include "support/BasicString.h"
#include "support/TarnFSTime.h"

// A folder that exists only in memory: a name, the time of its last change and the time at
// which it was made.
class CPurelyVirtualFolderContainer final : public CVirtualFolderContainer {
public:
    // Copies the name up to its terminator; both times are one reading of the current time.
    explicit CPurelyVirtualFolderContainer(const wchar_t* name);
    // A deep copy: the name, new times, and a clone of every child; extensions are not copied.
    CPurelyVirtualFolderContainer(const CPurelyVirtualFolderContainer& other);
    CPurelyVirtualFolderContainer& operator=(const CPurelyVirtualFolderContainer&) = delete;
    ~CPurelyVirtualFolderContainer() = default;

    ITarnFileSystemEntry* Clone() override;
    const wchar_t* GetName() override { return m_name.GetBuffer(); }
    uint64_t GetStartSector() override { return kTarnNoSector; }
    uint32_t GetTime1(TarnFSTime* time) override;
    uint32_t GetTime2(TarnFSTime* time) override;
    uint32_t GetTime3(TarnFSTime* time) override;
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

    // Renew the change time on every call, also when the call changes nothing.
    void AddChild(ITarnFileSystemEntry* child) override;
    void RemoveChild(ITarnFileSystemEntry* child) override;

private:
    CBasicString<wchar_t> m_name;
    TarnFSTime m_changeTime;
    TarnFSTime m_creationTime;
};
