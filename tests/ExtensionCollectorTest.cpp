/*
 * Tests the list of extensions that a volume inherits from CExtensionCollector: lookup by index
 * and by type, removal, and ownership. Tracked extensions increment a counter owned by the test
 * when they are destroyed, which shows who destroyed them and how often. Adding an extension hands
 * it to the collector, and removing it hands it back to the caller.
 */
#include <gtest/gtest.h>

#include "plugin/ExtensionCollector.h"
#include "plugin/TarnInterfaces.h"

namespace {

// A volume extension that records its destruction.
class TrackedExtension final : public ITarnFileSystemVolumeExtension {
public:
    // The counter is borrowed and must outlive the extension, whose destructor writes to it.
    TrackedExtension(int32_t type, int* destroyed) : m_type(type), m_destroyed(destroyed) {}
    ~TrackedExtension() { ++*m_destroyed; }
    TarnFSExtensionsType GetType() override { return static_cast<TarnFSExtensionsType>(m_type); }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    int32_t m_type;
    int* m_destroyed;
};

// The smallest concrete volume built on the collector. It counts the calls FindExtension makes
// through the virtual table.
class Collector final
    : public CExtensionCollector<ITarnFileSystemVolume, ITarnFileSystemVolumeExtension,
                                 TarnFSExtensionsType> {
public:
    int32_t GetVolumeType() override { return 0; }
    const wchar_t* GetName() override { return L""; }
    ITarnFileSystemEntry* GetRootEntry() override { return nullptr; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }
    ITarnFileSystemVolumeExtension* GetExtension(int32_t index) override {
        // The qualified call below skips virtual dispatch; an unqualified one would come back to
        // this override without end.
        ++getExtensionCalls;
        return CExtensionCollector::GetExtension(index);
    }
    int getExtensionCalls = 0;
};

TEST(ExtensionCollector, IndexesOutsideTheListGiveNull) {
    int destroyed = 0;
    // Declared after the counter, so it is destroyed first and its extensions can still count
    // themselves.
    Collector c;
    c.AddExtension(new TrackedExtension(7, &destroyed));
    c.AddExtension(new TrackedExtension(8, &destroyed));
    EXPECT_EQ(c.GetExtensionCount(), 2u);
    EXPECT_EQ(c.GetExtension(-1), nullptr);
    EXPECT_EQ(c.GetExtension(2), nullptr);
    ASSERT_NE(c.GetExtension(1), nullptr);
    EXPECT_EQ(c.GetExtension(1)->GetType(), 8);
}

TEST(ExtensionCollector, FindOnAnEmptyListAsksForNoElement) {
    Collector c;
    EXPECT_EQ(c.FindExtension(TarnFSExt_TEMPVMGILocation), nullptr);
    // A null result alone would not show that the search stayed off the list; the call count does.
    EXPECT_EQ(c.getExtensionCalls, 0);
}

TEST(ExtensionCollector, FindReturnsTheFirstOfTheTypeInListOrder) {
    int destroyed = 0;
    Collector c;
    auto* other = new TrackedExtension(5, &destroyed);
    // Two extensions share type 32, the value of TarnFSExt_TEMPVMGILocation here, so only list
    // order decides between them. The one of type 5 in front makes the search pass over a
    // mismatch.
    auto* first = new TrackedExtension(32, &destroyed);
    auto* second = new TrackedExtension(32, &destroyed);
    c.AddExtension(other);
    c.AddExtension(first);
    c.AddExtension(second);
    EXPECT_EQ(c.FindExtension(TarnFSExt_TEMPVMGILocation), first);
    EXPECT_EQ(c.FindExtension(static_cast<TarnFSExtensionsType>(99)), nullptr);
}

TEST(ExtensionCollector, RemovedExtensionIsNotFoundAndNotDestroyed) {
    int destroyed = 0;
    auto* kept = new TrackedExtension(32, &destroyed);
    auto* removed = new TrackedExtension(33, &destroyed);
    {
        Collector c;
        // The extension to be removed goes in first, so the removal must also move the kept one
        // from index 1 to index 0.
        c.AddExtension(removed);
        c.AddExtension(kept);
        c.RemoveExtension(removed);
        EXPECT_EQ(c.GetExtensionCount(), 1u);
        EXPECT_EQ(c.GetExtension(0), kept);
        EXPECT_EQ(c.FindExtension(static_cast<TarnFSExtensionsType>(33)), nullptr);
        c.RemoveExtension(removed);  // not in the list: nothing changes
        EXPECT_EQ(c.GetExtensionCount(), 1u);
    }
    EXPECT_EQ(destroyed, 1);  // only the one still in the list
    // The removed extension belongs to the test again and would leak without this call.
    TarnDestroy(removed);
}

TEST(ExtensionCollector, NullIsNeverStored) {
    Collector c;
    c.AddExtension(nullptr);
    // Since null is not stored, a null from GetExtension can only mean an index outside the list.
    EXPECT_EQ(c.GetExtensionCount(), 0u);
}

TEST(ExtensionCollector, DestroysEveryExtensionOnce) {
    int destroyed = 0;
    {
        Collector c;
        for (int i = 0; i < 3; ++i)
            c.AddExtension(new TrackedExtension(i, &destroyed));
    }
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
