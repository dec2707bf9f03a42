// How a 32-bit Windows host reaches the plug-in's objects: through the virtual table, calling
// with the thiscall convention (this in ECX, the callee pops the arguments), with the slot
// numbers of the host's compiler, which gives a virtual destructor one slot: the deleting
// destructor, with one 32-bit flags argument. These tests call the plug-in's objects that way,
// slot by slot, as a host does, without the compiler's help.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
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

    // The extension: GetType before its destructor slot, the 64-bit results (EDX:EAX) after
    // it, at the host's slot numbers 2 to 4.
    EXPECT_EQ(TableEntry<HostCall<TarnFSExtensionsType>>(location, 0)(location),
              TarnFSExt_TEMPVMGILocation);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 2)(location), 2000u);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 3)(location), 2100u);
    EXPECT_EQ(TableEntry<HostCall<uint64_t>>(location, 4)(location), 2048u);
}

// Calls a destructor slot with thiscall and one flags argument, in assembly, so that how far
// the callee moved the stack pointer can be seen: the caller of a thiscall function expects the
// callee to pop its argument. Returns EAX; *popped is the number of bytes popped. The stack
// pointer is kept in memory that does not move with it, and put back whatever the callee did.
uint32_t g_stackBefore, g_stackAfter;

void* CallDestructorSlot(void* object, std::ptrdiff_t slot, uint32_t flags, int32_t* popped) {
    void* function = TableEntry<void*>(object, slot);
    void* result;
    asm volatile(
        "movl %%esp, %[before]\n\t"
        "movl %[self], %%ecx\n\t"
        "pushl %[flags]\n\t"
        "call *%%eax\n\t"
        "movl %%esp, %[after]\n\t"
        "movl %[before], %%esp\n\t"
        : "=a"(result), [before] "=m"(g_stackBefore), [after] "=m"(g_stackAfter)
        : "0"(function), [self] "r"(object), [flags] "r"(flags)
        : "ecx", "edx", "memory", "cc");
    *popped = static_cast<int32_t>(g_stackAfter - g_stackBefore) + 4;
    return result;
}

// Every host-facing object the volume hands out has its destructor slot where the host calls
// it: the volume's at 6, the extension's at 1, an entry's at 15, a handle's at 3.
TEST(WindowsAbi, DestructorSlotsOfThePluginsObjectsPopTheirFlagsAndFree) {
    FakeMedium medium(100000);
    WriteRecordersDisc(medium);
    int32_t popped = 0;

    auto* volume = new CTEMPVMGIFileSystemVolume(&medium, 0);
    ITarnFileSystemEntry* root = volume->GetRootEntry();
    ASSERT_NE(root, nullptr);

    ITarnFileSystemEntry* clone = root->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(CallDestructorSlot(clone, 15, kTarnDestroyFreeMemory, &popped), clone);
    EXPECT_EQ(popped, 4);

    ITarnFileSystemEntry* videoTs = nullptr;
    ASSERT_EQ(root->GetFirstChild(&videoTs), kTarnFSOk);
    while (videoTs != nullptr && std::wcscmp(videoTs->GetName(), L"VIDEO_TS") != 0)
        ASSERT_EQ(root->GetNextChild(&videoTs), kTarnFSOk);
    ASSERT_NE(videoTs, nullptr);
    ITarnFileSystemEntry* file = nullptr;
    ASSERT_EQ(videoTs->GetFirstChild(&file), kTarnFSOk);
    ITarnFileSystemFileHandle* handle = nullptr;
    ASSERT_EQ(file->OpenFile(&handle), kTarnFSOk);
    EXPECT_EQ(CallDestructorSlot(handle, 3, kTarnDestroyFreeMemory, &popped), handle);
    EXPECT_EQ(popped, 4);

    ITarnFileSystemVolume* object = volume;
    EXPECT_EQ(CallDestructorSlot(object, 6, kTarnDestroyFreeMemory, &popped), object);
    EXPECT_EQ(popped, 4);
}

// An extension that counts its destructions and the frees of its memory.
class CountedExtension final : public ITarnFileSystemVolumeExtension {
public:
    explicit CountedExtension(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedExtension() { ++*m_destroyed; }
    TarnFSExtensionsType GetType() override { return TarnFSExt_TEMPVMGILocation; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

    static void operator delete(void* memory) {
        ++freed;
        ::operator delete(memory);
    }
    static int freed;

private:
    int* m_destroyed;
};
int CountedExtension::freed = 0;

TEST(WindowsAbi, DestructorIsOneSlotWithFlagsBitZeroFrees) {
    int destroyed = 0;
    int32_t popped = 0;
    CountedExtension::freed = 0;

    // Bit 0 clear: destroyed without freeing, here an object that does not live on the heap.
    alignas(CountedExtension) unsigned char storage[sizeof(CountedExtension)];
    ITarnFileSystemVolumeExtension* inPlace = new (storage) CountedExtension(&destroyed);
    EXPECT_EQ(CallDestructorSlot(inPlace, 1, 0, &popped), inPlace);
    EXPECT_EQ(popped, 4);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CountedExtension::freed, 0);

    // Bit 0 set, as the host's delete passes it: destroyed and freed.
    ITarnFileSystemVolumeExtension* onHeap = new CountedExtension(&destroyed);
    EXPECT_EQ(CallDestructorSlot(onHeap, 1, kTarnDestroyFreeMemory, &popped), onHeap);
    EXPECT_EQ(popped, 4);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(CountedExtension::freed, 1);
}

}  // namespace
