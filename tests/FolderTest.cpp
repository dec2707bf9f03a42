/*
 * Tests a folder that exists only in memory: how it lists, adopts, releases, destroys and clones
 * its children, and when it renews its times. Ownership is observed through a file type that
 * counts its own destructions. Listing uses the current child as the cursor, and children come in
 * pointer order, so tests compare names only after sorting or with a single child. Time tests
 * switch the time zone between steps, because the zone stored in a record shows when it was taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entries/PurelyVirtualFolderContainer.h"
#include "entries/VMGIMemoryFileEntry.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

const TarnFSTime kTime{0, 1, 2, 3, 4, 5, 2006, 1, 0};

// A file that counts its destructions; its clones are plain memory files.
class TrackedFile final : public CVMGIFileEntryBase {
public:
    // The counter is held by reference and must outlive the file, so tests declare it before the
    // folder that destroys the file.
    TrackedFile(const wchar_t* name, int& destroyed)
        : CVMGIFileEntryBase(name, 3, &kTime, &kTime), m_destroyed(destroyed) {}
    ~TrackedFile() { ++m_destroyed; }
    // The clone does not count, so the counter tells about originals only.
    ITarnFileSystemEntry* Clone() override {
        return new CVMGIMemoryFileEntry(GetName(), "abc", 3, &kTime, &kTime);
    }
    uint32_t OpenFile(ITarnFileSystemFileHandle**) override { return kTarnFSNotAFile; }
    // Passes this with its concrete type, so that the destruction runs ~TrackedFile and is
    // counted.
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    int& m_destroyed;
};

std::vector<ITarnFileSystemEntry*> Children(ITarnFileSystemEntry& folder) {
    std::vector<ITarnFileSystemEntry*> children;
    // Starts from a non-null value, so an empty folder has to write null itself for the loop to
    // end at once.
    ITarnFileSystemEntry* child = reinterpret_cast<ITarnFileSystemEntry*>(0x1);
    EXPECT_EQ(folder.GetFirstChild(&child), kTarnFSOk);
    while (child != nullptr) {
        children.push_back(child);
        // The child just visited is replaced by its successor, or by null after the last one.
        EXPECT_EQ(folder.GetNextChild(&child), kTarnFSOk);
    }
    return children;
}

std::vector<std::wstring> Names(ITarnFileSystemEntry& folder) {
    std::vector<std::wstring> names;
    for (ITarnFileSystemEntry* child : Children(folder))
        names.emplace_back(child->GetName());
    return names;
}

bool SameTime(const TarnFSTime& a, const TarnFSTime& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Any value of which other than 1 or 2 selects the third time.
TarnFSTime Time(ITarnFileSystemEntry& entry, int which) {
    TarnFSTime t{};
    const uint32_t status = which == 1   ? entry.GetTime1(&t)
                            : which == 2 ? entry.GetTime2(&t)
                                         : entry.GetTime3(&t);
    EXPECT_EQ(status, kTarnFSOk);
    return t;
}

TEST(PurelyVirtualFolderContainer, AnswersAsAnEmptyFolder) {
    CPurelyVirtualFolderContainer folder(L"VIDEO_TS");
    EXPECT_STREQ(folder.GetName(), L"VIDEO_TS");
    EXPECT_EQ(folder.GetStartSector(), kTarnNoSector);
    EXPECT_EQ(folder.GetSize(), 0u);
    EXPECT_EQ(folder.IsFolder(), 1);
    EXPECT_EQ(folder.GetExtensionCount(), 0u);
    // A new folder has one and the same time in all three places.
    EXPECT_TRUE(SameTime(Time(folder, 1), Time(folder, 3)));
    EXPECT_TRUE(SameTime(Time(folder, 1), Time(folder, 2)));

    ITarnFileSystemFileHandle* handle = reinterpret_cast<ITarnFileSystemFileHandle*>(0x1234);
    EXPECT_EQ(folder.OpenFile(&handle), kTarnFSNotAFile);
    // The refused open must leave the caller's pointer as it was.
    EXPECT_EQ(handle, reinterpret_cast<ITarnFileSystemFileHandle*>(0x1234));
    EXPECT_TRUE(Children(folder).empty());
}

TEST(PurelyVirtualFolderContainer, EnumeratesInAscendingPointerOrder) {
    int destroyed = 0;
    std::vector<ITarnFileSystemEntry*> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(new TrackedFile(L"SAME", destroyed));
    // Added from the highest address down, so that insertion order is not pointer order.
    std::vector<ITarnFileSystemEntry*> byAddress = files;
    // std::less orders pointers to unrelated objects consistently, which the built-in comparison
    // does not promise.
    std::sort(byAddress.begin(), byAddress.end(), std::less<ITarnFileSystemEntry*>());
    {
        CPurelyVirtualFolderContainer folder(L"F");
        for (auto it = byAddress.rbegin(); it != byAddress.rend(); ++it)
            folder.AddChild(*it);
        EXPECT_EQ(Children(folder), byAddress);  // all six, though they share one name
    }
    // Leaving the scope destroyed the folder, and with it each of the six files.
    EXPECT_EQ(destroyed, 6);
}

TEST(PurelyVirtualFolderContainer, ChildOperationsRefuseEntriesThatAreNotChildren) {
    int destroyed = 0;
    CPurelyVirtualFolderContainer folder(L"F");
    CPurelyVirtualFolderContainer other(L"G");
    auto* mine = new TrackedFile(L"A", destroyed);
    auto* theirs = new TrackedFile(L"B", destroyed);
    folder.AddChild(mine);
    other.AddChild(theirs);

    ITarnFileSystemEntry* child = mine;
    // Running off the end is a success that yields null. Passing that null back in is an error, so
    // a finished listing and a bad cursor can be told apart.
    EXPECT_EQ(folder.GetNextChild(&child), kTarnFSOk);  // the last child
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(folder.GetNextChild(&child), kTarnFSInvalidArgument);  // null
    EXPECT_EQ(child, nullptr);
    child = theirs;
    EXPECT_EQ(folder.GetNextChild(&child), kTarnFSInvalidArgument);
    EXPECT_EQ(child, theirs);
    // A child of another folder is refused, and the pointer is left as it was.
    EXPECT_EQ(folder.ReleaseChild(&child), kTarnFSInvalidArgument);
    EXPECT_EQ(child, theirs);

    // Release only clears the caller's pointer: the child stays.
    child = mine;
    EXPECT_EQ(folder.ReleaseChild(&child), kTarnFSOk);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(Children(folder), std::vector<ITarnFileSystemEntry*>{mine});
    EXPECT_EQ(destroyed, 0);
}

TEST(PurelyVirtualFolderContainer, OwnsEachChildOnce) {
    int destroyed = 0;
    {
        CPurelyVirtualFolderContainer folder(L"F");
        auto* file = new TrackedFile(L"A", destroyed);
        folder.AddChild(file);
        // Adding the same pointer again must not store it twice, or the folder would destroy the
        // file twice.
        folder.AddChild(file);
        EXPECT_EQ(Children(folder).size(), 1u);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(PurelyVirtualFolderContainer, RemoveChildHandsOwnershipBack) {
    int destroyed = 0;
    auto* kept = new TrackedFile(L"KEPT", destroyed);
    // While the file is in the folder it has two owners. RemoveChild has to make the folder forget
    // it before the scope ends, or it would be destroyed twice.
    std::unique_ptr<TrackedFile> removed(new TrackedFile(L"REMOVED", destroyed));
    {
        CPurelyVirtualFolderContainer folder(L"F");
        folder.AddChild(kept);
        folder.AddChild(removed.get());
        folder.RemoveChild(removed.get());
        folder.RemoveChild(removed.get());  // no longer a child: nothing happens
        EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"KEPT"});
        ITarnFileSystemEntry* child = removed.get();
        EXPECT_EQ(folder.GetNextChild(&child), kTarnFSInvalidArgument);
    }
    // Only KEPT went down with the folder; the removed file can still be used.
    EXPECT_EQ(destroyed, 1);
    EXPECT_STREQ(removed->GetName(), L"REMOVED");
}

TEST(PurelyVirtualFolderContainer, RemoveAllChildrenDestroysThemOnlyWhenAsked) {
    int destroyed = 0;
    CPurelyVirtualFolderContainer folder(L"F");
    std::unique_ptr<TrackedFile> a(new TrackedFile(L"A", destroyed));
    std::unique_ptr<TrackedFile> b(new TrackedFile(L"B", destroyed));
    folder.AddChild(a.get());
    folder.AddChild(b.get());
    // With 0 the folder merely forgets its children, and the two smart pointers still own them.
    folder.RemoveAllChildren(0);
    EXPECT_TRUE(Children(folder).empty());
    EXPECT_EQ(destroyed, 0);

    // From here the folder is the only owner, so the call with 1 has to destroy both files.
    folder.AddChild(a.release());
    folder.AddChild(b.release());
    folder.AddChild(nullptr);  // stored, and skipped when destroying
    folder.RemoveAllChildren(1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(Children(folder).empty());
}

TEST(PurelyVirtualFolderContainer, DestroyingAFolderDestroysItsSubtree) {
    int destroyed = 0;
    {
        CPurelyVirtualFolderContainer root(L"ROOT");
        auto* sub = new CPurelyVirtualFolderContainer(L"SUB");
        sub->AddChild(new TrackedFile(L"DEEP", destroyed));
        root.AddChild(sub);
        root.AddChild(new TrackedFile(L"TOP", destroyed));
    }
    // SUB itself is not counted; DEEP is reached only because destroying SUB destroys its children
    // as well.
    EXPECT_EQ(destroyed, 2);
}

// The records carry the zone, so a change of zone shows which operations take a new time.
TEST(PurelyVirtualFolderContainer, ChangeTimeRenewsOnEveryAddAndRemove) {
    ScopedTimeZone zone("UTC0");
    CPurelyVirtualFolderContainer folder(L"F");
    // The test keeps ownership, so the file must be out of the folder again by the last step.
    std::unique_ptr<CVMGIMemoryFileEntry> file(
        new CVMGIMemoryFileEntry(L"A", "x", 1, &kTime, &kTime));
    // A zone to switch to, the change made under it and the zone hours the folder's changed time
    // must then show.
    struct Step {
        const char* zone;
        int zoneHours;
        std::function<void()> change;
        bool renews;
    };
    // The steps build on each other. The zone alternates, so a renewed time always differs from
    // the one before it. Adding a present child or removing an absent one renews too.
    // RemoveAllChildren does not: under EST5 the hours stay at the 0 of the step before.
    const Step steps[] = {
        {"EST5", -5, [&] { folder.AddChild(file.get()); }, true},
        {"UTC0", 0, [&] { folder.AddChild(file.get()); }, true},  // already a child
        {"EST5", -5, [&] { folder.RemoveChild(file.get()); }, true},
        {"UTC0", 0, [&] { folder.RemoveChild(file.get()); }, true},  // not a child
        {"EST5", 0, [&] { folder.RemoveAllChildren(0); }, false},
    };
    for (const auto& step : steps) {
        // The zone has to be set first, since the folder takes its time during the change.
        ScopedTimeZone::Set(step.zone);
        step.change();
        EXPECT_EQ(Time(folder, 1).zoneHours, step.zoneHours) << step.zone;
        EXPECT_TRUE(SameTime(Time(folder, 1), Time(folder, 2)));
        EXPECT_EQ(Time(folder, 3).zoneHours, 0);  // the creation time never changes
    }
}

TEST(PurelyVirtualFolderContainer, CloneIsADeepIndependentCopy) {
    ScopedTimeZone zone("UTC0");
    int destroyed = 0;
    auto* source = new CPurelyVirtualFolderContainer(L"ROOT");
    auto* sub = new CPurelyVirtualFolderContainer(L"SUB");
    sub->AddChild(new CVMGIMemoryFileEntry(L"DEEP", "deep", 4, &kTime, &kTime));
    source->AddChild(sub);
    source->AddChild(new CVMGIMemoryFileEntry(L"ONE", "one", 3, &kTime, &kTime));
    source->AddChild(new TrackedFile(L"TWO", destroyed));
    // Kept to compare addresses later. The clone is made while these entries still exist, so no
    // copy can happen to reuse one of their addresses.
    const std::vector<ITarnFileSystemEntry*> sourceChildren = Children(*source);

    ScopedTimeZone::Set("EST5");  // the clone's times are those of cloning
    TarnPtr<ITarnFileSystemEntry> clone(source->Clone());
    ASSERT_NE(clone, nullptr);
    // From here on, anything the clone still shared with its source would be gone.
    TarnDestroy(source);
    // One is the original TWO; its copy in the clone is a plain memory file that counts nothing.
    EXPECT_EQ(destroyed, 1);

    EXPECT_STREQ(clone->GetName(), L"ROOT");
    EXPECT_EQ(Time(*clone, 1).zoneHours, -5);
    EXPECT_EQ(Time(*clone, 3).zoneHours, -5);
    const std::vector<ITarnFileSystemEntry*> children = Children(*clone);
    ASSERT_EQ(children.size(), 3u);
    for (ITarnFileSystemEntry* child : children)
        EXPECT_EQ(std::count(sourceChildren.begin(), sourceChildren.end(), child), 0);

    std::vector<std::wstring> names = Names(*clone);
    // Pointer order varies from run to run, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ONE", L"SUB", L"TWO"}));
    for (ITarnFileSystemEntry* child : children) {
        // SUB has to be found by name, because its place in the list depends on its address.
        if (std::wstring(child->GetName()) != L"SUB")
            continue;
        ASSERT_EQ(child->IsFolder(), 1);
        // The nested folder was cloned as well, so it carries the time of cloning and not that of
        // its source.
        EXPECT_EQ(Time(*child, 3).zoneHours, -5);
        ASSERT_EQ(Names(*child), std::vector<std::wstring>{L"DEEP"});
        ITarnFileSystemEntry* deep = Children(*child)[0];
        ITarnFileSystemFileHandle* handle = nullptr;
        ASSERT_EQ(deep->OpenFile(&handle), kTarnFSOk);
        TarnPtr<ITarnFileSystemFileHandle> owned(handle);
        char bytes[4];
        // The source file is already destroyed, so these bytes can only come from the clone's own
        // copy.
        ASSERT_EQ(handle->Read(bytes, 4), 4);
        EXPECT_EQ(std::memcmp(bytes, "deep", 4), 0);
    }
}

}  // namespace
