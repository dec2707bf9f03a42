#pragma once
// Interfaces between the host application and the plug-in's driver, volume and extensions.
// The host calls these through the virtual table, so slots are never reordered or inserted.
// Where the host has a virtual destructor, the slot is DeletingDestructor: the layout of the
// host's compiler, which gives a destructor one slot (plugin/TarnObject.h says how it works).

#include <cstdint>

#include "plugin/TarnObject.h"

// Extension type ids; the numbering belongs to the host, 32 is the plug-in's own.
enum TarnFSExtensionsType : int32_t {
    TarnFSExt_TEMPVMGILocation = 32,
};

class ITarnFileSystemEntry;

class ITarnFileSystemMediumExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;            // slot 0
    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 1

protected:
    ~ITarnFileSystemMediumExtension() = default;
};

class ITarnFileSystemVolumeExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;            // slot 0
    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 1

protected:
    ~ITarnFileSystemVolumeExtension() = default;
};

// Where the temporary VMGI was found on the medium.
class ITarnFSExtTEMPVMGILocation : public ITarnFileSystemVolumeExtension {
public:
    TarnFSExtensionsType GetType() override { return TarnFSExt_TEMPVMGILocation; }  // slot 0
    // slot 1: DeletingDestructor
    virtual uint64_t GetStartSector() = 0;      // slot 2
    virtual uint64_t GetSecondarySector() = 0;  // slot 3: all ones when no anchor was read
    virtual uint64_t GetSize() = 0;             // slot 4: length in bytes

protected:
    ~ITarnFSExtTEMPVMGILocation() = default;
};

class ITarnFileSystemVolume {
public:
    virtual int32_t GetVolumeType() = 0;                                                   // slot 0
    virtual const wchar_t* GetName() = 0;                                                  // slot 1
    virtual uint32_t GetExtensionCount() = 0;                                              // slot 2
    virtual ITarnFileSystemVolumeExtension* GetExtension(int32_t index) = 0;               // slot 3
    virtual ITarnFileSystemVolumeExtension* FindExtension(TarnFSExtensionsType type) = 0;  // 4
    virtual ITarnFileSystemEntry* GetRootEntry() = 0;                                      // slot 5
    virtual void* DeletingDestructor(uint32_t flags) = 0;                                  // slot 6

protected:
    ~ITarnFileSystemVolume() = default;
};

class ITarnMediumDriver {
public:
    virtual uint32_t GetVolumeCount() = 0;                                                 // slot 0
    virtual ITarnFileSystemVolume* GetVolume(uint32_t index) = 0;                          // slot 1
    virtual uint32_t GetExtensionCount() = 0;                                              // slot 2
    virtual ITarnFileSystemMediumExtension* GetExtension(int32_t index) = 0;               // slot 3
    virtual ITarnFileSystemMediumExtension* FindExtension(TarnFSExtensionsType type) = 0;  // 4
    virtual void* DeletingDestructor(uint32_t flags) = 0;                                  // slot 5

protected:
    ~ITarnMediumDriver() = default;
};
