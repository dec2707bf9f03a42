#pragma once
// Interfaces of the entries of a volume and of the handles that read their files.
// The host calls these through the virtual table, so slots are never reordered or inserted.

#include <cstdint>

#include "plugin/TarnInterfaces.h"
#include "support/TarnFSTime.h"

// Status codes of entries and file handles, in the host's numbering. A disc file handle also
// passes on any other value that the host's ReadSectors returned.
enum TarnFSStatus : uint32_t {
    kTarnFSOk = 0,
    kTarnFSEndOfFile = 2,
    kTarnFSNoMedium = 4,
    kTarnFSNotAFolder = 5,
    kTarnFSNotAFile = 6,
    kTarnFSInvalidArgument = 8,
    kTarnFSSpanOutsideSectors = 10,
};

// Seek origins of ITarnFileSystemFileHandle::Seek.
enum TarnFSSeekOrigin : int32_t {
    kTarnFSSeekSet = 0,
    kTarnFSSeekCurrent = 1,
    kTarnFSSeekEnd = 2,
};

class ITarnFileSystemExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;            // slot 0
    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 1

protected:
    ~ITarnFileSystemExtension() = default;
};

class ITarnFileSystemFileHandle {
public:
    // Copies up to count bytes from the current position; returns the number copied or -1.
    virtual int64_t Read(void* buffer, int64_t count) = 0;     // slot 0
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;  // slot 1
    virtual uint32_t GetLastError() = 0;                       // slot 2
    virtual void* DeletingDestructor(uint32_t flags) = 0;      // slot 3

protected:
    ~ITarnFileSystemFileHandle() = default;
};

// The plug-in's entry classes add slots after the destructor slot, which the host does not know:
// 16 RemoveExtension (the extension collector), 17 AddChild, 18 RemoveChild and
// 19 RemoveAllChildren (the folder container).
class ITarnFileSystemEntry {
public:
    virtual ITarnFileSystemEntry* Clone() = 0;                                       // slot 0
    virtual const wchar_t* GetName() = 0;                                            // slot 1
    virtual uint64_t GetStartSector() = 0;                                           // slot 2
    virtual uint32_t GetExtensionCount() = 0;                                        // slot 3
    virtual ITarnFileSystemExtension* GetExtension(int32_t index) = 0;               // slot 4
    virtual ITarnFileSystemExtension* FindExtension(TarnFSExtensionsType type) = 0;  // slot 5
    virtual uint32_t GetFirstChild(ITarnFileSystemEntry** child) = 0;                // slot 6
    virtual uint32_t GetNextChild(ITarnFileSystemEntry** child) = 0;                 // slot 7
    virtual uint32_t ReleaseChild(ITarnFileSystemEntry** child) = 0;                 // slot 8
    virtual uint32_t OpenFile(ITarnFileSystemFileHandle** handle) = 0;               // slot 9
    virtual uint64_t GetSize() = 0;                                                  // slot 10
    virtual uint32_t GetTime1(TarnFSTime* time) = 0;                                 // slot 11
    virtual uint32_t GetTime2(TarnFSTime* time) = 0;                                 // slot 12
    virtual uint32_t GetTime3(TarnFSTime* time) = 0;                                 // slot 13
    virtual int32_t IsFolder() = 0;                                                  // slot 14
    virtual void* DeletingDestructor(uint32_t flags) = 0;                            // slot 15

protected:
    ~ITarnFileSystemEntry() = default;
};
