// How a 32-bit Windows host reaches the plug-in's objects: through the virtual table, calling
// with the thiscall convention (this in ECX, the callee pops the arguments). These tests call the
// plug-in's objects that way, slot by slot, as a host does, without the compiler's help.
//
// They also pin down the one place where this build's table differs from a table of the MSVC
// ABI: a virtual destructor takes two entries here (the complete-object destructor, then the
// deleting destructor), one there. Slots before the destructor are the same in both.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "plugin/TarnInterfaces.h"
#include "tempvmgi/TEMPVMGIFileSystemVolume.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"

namespace {

// A pointer to a function called as a host calls a virtual function.
template <class Result, class... Args>
using HostCall = Result(__attribute__((thiscall)) *)(void* self, Args...);

template <class Function>
Function TableEntry(void* object, std::ptrdiff_t index) {
    void** table = *static_cast<void***>(object);
    Function function;
    static_assert(sizeof function == sizeof table[index], "code pointers are one word");
    std::memcpy(&function, &table[index], sizeof function);
    return function;
}

// A recorder's disc whose anchor at 704 names a temporary VMGI at 2000 (2048 bytes long).
void WriteRecordersDisc(FakeMedium& medium) {
    medium.Write(704, recorder::AnchorSector(2000, 2100));
    medium.Write(2000, recorder::RecordHeaderSector(2047));
}

TEST(WindowsAbi, HostCallsTheVolumeThroughItsTableWithThiscall) {
    FakeMedium medium(100000);
    WriteRecordersDisc(medium);
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    ITarnFileSystemVolume* object = &volume;

    EXPECT_EQ(TableEntry<HostCall<int32_t>>(object, 0)(object), 2);
    EXPECT_STREQ(TableEntry<HostCall<const wchar_t*>>(object, 1)(object), L"TEMPVMGI");
    ASSERT_EQ(TableEntry<HostCall<uint32_t>>(object, 2)(object), 1u);
    auto getExtension = TableEntry<HostCall<ITarnFileSystemVolumeExtension*, int32_t>>(object, 3);
    EXPECT_EQ(getExtension(object, -1), nullptr);
    EXPECT_EQ(getExtension(object, 1), nullptr);
    ITarnFileSystemVolumeExtension* location = getExtension(object, 0);
    ASSERT_NE(location, nullptr);
    auto findExtension =
        TableEntry<HostCall<ITarnFileSystemVolumeExtension*, TarnFSExtensionsType>>(object, 4);
    EXPECT_EQ(findExtension(object, TarnFSExt_TEMPVMGILocation), location);
    EXPECT_EQ(findExtension(object, static_cast<TarnFSExtensionsType>(31)), nullptr);

    // The extension: GetType before its destructor, the 64-bit results (EDX:EAX) after it, one
    // entry further on than the host's slot numbers 2 to 4.
    EXPECT_EQ(TableEntry<HostCall<TarnFSExtensionsType>>(location, 0)(location),
              TarnFSExt_TEMPVMGILocation);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 2 + 1)(location), 2000u);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 3 + 1)(location), 2100u);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 4 + 1)(location), 2048u);
}

// An extension that counts its destructions.
class CountedExtension : public ITarnFileSystemVolumeExtension {
public:
    explicit CountedExtension(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedExtension() override { ++*m_destroyed; }
    TarnFSExtensionsType GetType() override { return TarnFSExt_TEMPVMGILocation; }

private:
    int* m_destroyed;
};

TEST(WindowsAbi, VirtualDestructorTakesTwoEntriesCompleteThenDeleting) {
    int destroyed = 0;

    // Entry 1, the host's destructor slot, destroys without freeing: here on an object that
    // does not live on the heap.
    alignas(CountedExtension) unsigned char storage[sizeof(CountedExtension)];
    auto* inPlace = new (storage) CountedExtension(&destroyed);
    ITarnFileSystemVolumeExtension* object = inPlace;
    TableEntry<HostCall<void>>(object, 1)(object);
    EXPECT_EQ(destroyed, 1);

    // Entry 2 destroys and frees, as delete through the interface does.
    ITarnFileSystemVolumeExtension* onHeap = new CountedExtension(&destroyed);
    TableEntry<HostCall<void>>(onHeap, 2)(onHeap);
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
