// The host calls the plug-in's objects, and the plug-in calls the host's block access, through
// virtual tables: every function must sit in the slot the host has for it.
#include <gtest/gtest.h>

#include "entries/ISO9660FileHandle.h"
#include "entries/PurelyVirtualFolderContainer.h"
#include "entries/VMGIMemoryFileEntry.h"
#include "entries/VMGIMemoryFileHandle.h"
#include "entries/VMGIPhysicalFileEntry.h"
#include "plugin/TEMPVMGIFileSystemDriver.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"
#include "tempvmgi/TEMPVMGIFileSystemVolume.h"
#include "tests/support/VtableIndex.h"

namespace {

// Host slot numbers count a virtual destructor once; this ABI gives it two entries.
constexpr std::ptrdiff_t AfterDestructor(std::ptrdiff_t slot) {
    return slot + 1;
}

TEST(VtableSlots, MediumDriver) {
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetVolumeCount), 0);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetVolume), 1);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetExtensionCount), 2);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::GetExtension), 3);
    EXPECT_EQ(VtableIndex(&ITarnMediumDriver::FindExtension), 4);
    // slot 5: the destructor, then the collector's own function
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemDriver::RemoveExtension), AfterDestructor(6));
    // The driver overrides in place and adds nothing else.
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemDriver::GetVolume), 1);
}

TEST(VtableSlots, FileSystemVolume) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetVolumeType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetName), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetExtensionCount), 2);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetExtension), 3);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::FindExtension), 4);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolume::GetRootEntry), 5);
    // slot 6: the destructor
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemVolume::RemoveExtension), AfterDestructor(7));
    EXPECT_EQ(VtableIndex(&CTEMPVMGIFileSystemVolume::GetRootEntry), 5);
}

TEST(VtableSlots, Extensions) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemVolumeExtension::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemMediumExtension::GetType), 0);
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetType), 0);
    // slot 1: the destructor
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetStartSector), AfterDestructor(2));
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetSecondarySector), AfterDestructor(3));
    EXPECT_EQ(VtableIndex(&ITarnFSExtTEMPVMGILocation::GetSize), AfterDestructor(4));
}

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
    // slot 15: the destructor, then the plug-in's own slots
    EXPECT_EQ(VtableIndex(&CEntryExtensionCollector::RemoveExtension), AfterDestructor(16));
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::AddChild), AfterDestructor(17));
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::RemoveChild), AfterDestructor(18));
    EXPECT_EQ(VtableIndex(&CVirtualFolderContainer::RemoveAllChildren), AfterDestructor(19));
}

TEST(VtableSlots, EntryClassesOverrideInPlace) {
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::Clone), 0);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::GetTime3), 13);
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::AddChild), AfterDestructor(17));
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::RemoveChild), AfterDestructor(18));
    EXPECT_EQ(VtableIndex(&CPurelyVirtualFolderContainer::RemoveAllChildren), AfterDestructor(19));
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::GetFirstChild), 6);
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::IsFolder), 14);
    EXPECT_EQ(VtableIndex(&CVMGIFileEntryBase::RemoveExtension), AfterDestructor(16));
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::Clone), 0);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileEntry::OpenFile), 9);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::GetStartSector), 2);
    EXPECT_EQ(VtableIndex(&CVMGIPhysicalFileEntry::OpenFile), 9);
}

TEST(VtableSlots, FileHandlesAndEntryExtension) {
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::Read), 0);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::Seek), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemFileHandle::GetLastError), 2);
    // slot 3: the destructor
    EXPECT_EQ(VtableIndex(&CISO9660FileHandle::Read), 0);
    EXPECT_EQ(VtableIndex(&CISO9660FileHandle::GetLastError), 2);
    EXPECT_EQ(VtableIndex(&CVMGIMemoryFileHandle::Seek), 1);
    EXPECT_EQ(VtableIndex(&ITarnFileSystemExtension::GetType), 0);
}

TEST(VtableSlots, HostBlockAccessHasNoDestructorSlot) {
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackCount), 0);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackInfo), 1);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetTrackInfoForSector), 2);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::ReadSectors), 4);
    EXPECT_EQ(VtableIndex(&ITarnBlockAccess::GetMediumExtension), 12);
    EXPECT_EQ(VtableIndex(&ITarnMediumInfo::GetMediumType), 3);
}

}  // namespace
