// The host calls the plug-in's objects, and the plug-in calls the host's block access, through
// virtual tables: every function must sit in the slot the host has for it, the destructor slot
// and every slot after it included, on every build.
#include <gtest/gtest.h>

#include <type_traits>

#include "entries/ISO9660FileHandle.h"
#include "entries/PurelyVirtualFolderContainer.h"
#include "entries/VMGIMemoryFileEntry.h"
#include "entries/VMGIMemoryFileHandle.h"
#include "entries/VMGIPhysicalFileEntry.h"
#include "plugin/TEMPVMGIFileSystemDriver.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"
#include "tempvmgi/TEMPVMGIFileSystemVolume.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"
#include "tests/support/VtableIndex.h"

namespace {

// A C++ virtual destructor anywhere in these hierarchies would take two entries of this ABI's
// table and move every later slot: the destructor slot is DeletingDestructor instead.
template <class... T>
constexpr bool NoneHasAVirtualDestructor() {
    // True when the trait is false for each listed type, so a single virtual destructor makes the
    // whole fold false. The trait needs complete types, which is why the concrete headers are
    // included and forward declarations would not do.
    return (!std::has_virtual_destructor<T>::value && ...);
}
// Checked at compile time, so a violation stops the build before a slot test can run. Derived
// classes are listed beside their interfaces because a virtual destructor first declared in a
// derived class does not show in its base's trait. The list is kept by hand: a new host-facing
// class is covered once it is added here.
static_assert(NoneHasAVirtualDestructor<
                  ITarnMediumDriver, ITarnFileSystemVolume, ITarnFileSystemVolumeExtension,
                  ITarnFSExtTEMPVMGILocation, ITarnFileSystemMediumExtension,
                  ITarnFileSystemExtension, ITarnFileSystemEntry, ITarnFileSystemFileHandle,
                  CTEMPVMGIFileSystemDriver, CTEMPVMGIFileSystemVolume, CTarnFSExtTEMPVMGILocation,
                  CEntryExtensionCollector, CVirtualFolderContainer, CPurelyVirtualFolderContainer,
                  CVMGIFileEntryBase, CVMGIMemoryFileEntry, CVMGIPhysicalFileEntry,
                  CVMGIMemoryFileHandle, CISO9660FileHandle, ITarnBlockAccess, ITarnMediumInfo>(),
              "no host-facing class has a C++ virtual destructor");

// Indices count from 0 in declaration order, base class first. A virtual function inserted before
// GetVolume would move it from 1 to 2 and shift each later slot too. EXPECT_EQ carries on after a
// failure, so one run shows every slot that moved.
TEST(VtableSlots, MediumDriver) {
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetVolumeCount), 0);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetVolume), 1);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetExtensionCount), 2);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetExtension), 3);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::FindExtension), 4);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::DeletingDestructor), 5);
    // A virtual function that overrides nothing is appended after the inherited ones, here
    // directly behind the destructor slot, so the interface's slots 0 to 5 keep their numbers.
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemDriver::RemoveExtension), 6);
    // The driver overrides in place and adds nothing else.
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemDriver::GetVolume), 1);
    // Asked through the derived class, because a redeclaration with a different signature would
    // hide the inherited function instead of overriding it, and would get a new slot past 5.
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemDriver::DeletingDestructor), 5);
}

// The extension functions sit at 2 to 4 here, not at 2 to 4 of a shared base: type and name come
// first, and the root entry pushes the destructor slot to 6. WindowsAbiTest calls these slots by
// bare number, so both files must change together.
TEST(VtableSlots, FileSystemVolume) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetVolumeType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetName), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetExtensionCount), 2);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetExtension), 3);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::FindExtension), 4);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetRootEntry), 5);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::DeletingDestructor), 6);
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemVolume::RemoveExtension), 7);
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemVolume::GetRootEntry), 5);
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemVolume::DeletingDestructor), 6);
}

// Volume and medium extensions are separate interfaces with the same start: GetType at 0, the
// destructor slot at 1.
TEST(VtableSlots, Extensions) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolumeExtension::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemMediumExtension::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolumeExtension::DeletingDestructor), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemMediumExtension::DeletingDestructor), 1);
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::DeletingDestructor), 1);
    // The location's own functions follow the destructor slot, so they depend on its width. If it
    // took two entries, GetStartSector would land at 3 and GetSize at 5, and a host calling slot 2
    // would reach a destructor.
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetStartSector), 2);
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetSecondarySector), 3);
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetSize), 4);
    EXPECT_EQ(VtableIndex(&CTarnFSExtTEMPVMGILocation::DeletingDestructor), 1);
    EXPECT_EQ(VtableIndex(&CTarnFSExtTEMPVMGILocation::GetSize), 4);
}

// Files and folders share this one interface, so the host uses the same sixteen slots, 0 to 15,
// for either kind.
TEST(VtableSlots, FileSystemEntry) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::Clone), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetName), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetStartSector), 2);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetExtensionCount), 3);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetExtension), 4);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::FindExtension), 5);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetFirstChild), 6);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetNextChild), 7);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::ReleaseChild), 8);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::OpenFile), 9);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetSize), 10);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetTime1), 11);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetTime2), 12);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::GetTime3), 13);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::IsFolder), 14);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemEntry::DeletingDestructor), 15);
    // The plug-in's own slots, after the destructor slot.
    EXPECT_EQ(VtableIndex(&CEntryExtensionCollector::RemoveExtension), 16);
    // These continue from RemoveExtension at 16, so another virtual function placed ahead of them
    // would move all three, though the host's slots 0 to 15 would stay put.
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::AddChild), 17);
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::RemoveChild), 18);
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::RemoveAllChildren), 19);
}

// The numbers repeat those of the interface, now taken through the concrete classes. It is a
// sample from the start, middle and end of each table, not every function.
TEST(VtableSlots, EntryClassesOverrideInPlace) {
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::Clone), 0);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::GetTime3), 13);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::DeletingDestructor), 15);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::RemoveExtension), 16);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::AddChild), 17);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::RemoveChild), 18);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::RemoveAllChildren), 19);
    // File entries are checked up to 16, since slots 17 to 19 belong to the folder container.
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::GetFirstChild), 6);
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::IsFolder), 14);
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::RemoveExtension), 16);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::Clone), 0);
    // Memory and physical files both open through slot 9, so a caller need not know which kind it
    // holds.
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::OpenFile), 9);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::DeletingDestructor), 15);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::RemoveExtension), 16);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::GetStartSector), 2);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::OpenFile), 9);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::DeletingDestructor), 15);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::RemoveExtension), 16);
}

// Both handle classes must agree with the interface, as a caller holds just the interface pointer
// that OpenFile gave it.
TEST(VtableSlots, FileHandlesAndEntryExtension) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::Read), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::Seek), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::GetLastError), 2);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::DeletingDestructor), 3);
    EXPECT_EQ(VtableIndex(&CISO9660FileHandle::Read), 0);
    EXPECT_EQ(VtableIndex(&CISO9660FileHandle::GetLastError), 2);
    EXPECT_EQ(VtableIndex(&CISO9660FileHandle::DeletingDestructor), 3);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileHandle::Seek), 1);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileHandle::DeletingDestructor), 3);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemExtension::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemExtension::DeletingDestructor), 1);
}

// Here the plug-in is the caller, so a wrong index would make it call a different function of the
// host's object.
TEST(VtableSlots, HostBlockAccessHasNoDestructorSlot) {
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackCount), 0);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackInfo), 1);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackInfoForSector), 2);
    // Slots without a line of their own are still counted: 4 means that exactly one function lies
    // between GetTrackInfoForSector at 2 and this one.
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::ReadSectors), 4);
    // Likewise, 12 fixes the number of functions after ReadSectors at seven, slots 5 to 11.
    // Dropping one of those declarations as unused would move this call to 11.
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetMediumExtension), 12);
    // A different interface with its own table, so counting starts again at 0 and three functions
    // come first.
    EXPECT_EQ(VtableIndex(&ITarnMediumInfo::GetMediumType), 3);
}

}  // namespace
