#pragma once
#include <cstdint>

#include "entries/EntryExtensionCollector.h"
#include "plugin/TarnBlockAccess.h"
#include "support/BasicString.h"
#include "support/TarnFSTime.h"

// What every file of the volume answers regardless of where its bytes live: name, size, times,
// and "not a folder" to the child operations. Clone and OpenFile belong to the subclasses.
// File entries never change after construction.
class CVMGIFileEntryBase : public CEntryExtensionCollector {
public:
    // Copies the name up to its terminator and both records whole: the first is the change
    // time (GetTime1, GetTime2), the second the creation time (GetTime3). A null record counts
    // as all zeros.
    CVMGIFileEntryBase(const wchar_t* name, int64_t size, const TarnFSTime* changeTime,
                       const TarnFSTime* creationTime);
    // Name, size and times; extensions are not copied.
    CVMGIFileEntryBase(const CVMGIFileEntryBase& other);
    CVMGIFileEntryBase& operator=(const CVMGIFileEntryBase&) = delete;

    const wchar_t* GetName() override { return m_name.GetBuffer(); }
    uint64_t GetStartSector() override { return kTarnNoSector; }
    uint32_t GetFirstChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint32_t GetNextChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint32_t ReleaseChild(ITarnFileSystemEntry**) override { return kTarnFSNotAFolder; }
    uint64_t GetSize() override { return static_cast<uint64_t>(m_size); }
    uint32_t GetTime1(TarnFSTime* time) override;
    uint32_t GetTime2(TarnFSTime* time) override;
    uint32_t GetTime3(TarnFSTime* time) override;
    int32_t IsFolder() override { return 0; }

protected:
    ~CVMGIFileEntryBase() = default;
    int64_t Size() const { return m_size; }

private:
    int64_t m_size;
    CBasicString<wchar_t> m_name;
    TarnFSTime m_changeTime;
    TarnFSTime m_creationTime;
};
