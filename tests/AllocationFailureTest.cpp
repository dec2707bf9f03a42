// Running out of memory at any allocation of the plug-in's work leaks nothing: every allocation
// in turn is made to fail, and afterwards the memory in use is what it was before. The factory
// declines the medium instead of letting the exception reach the host; the entry operations let
// it through, with everything built so far destroyed.
//
// This program replaces the global allocator, so it is a test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plugin/PluginExports.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TreeWalk.h"

namespace {

// Allocations counted from Arm(); the one numbered failAt throws std::bad_alloc.
long g_live = 0;  // blocks allocated and not yet freed, whoever asked
long g_counted = 0;
long g_failAt = 0;  // 0: none fails
bool g_armed = false;

void Arm(long failAt) {
    g_counted = 0;
    g_failAt = failAt;
    g_armed = true;
}

void Disarm() {
    g_armed = false;
}

void* Allocate(std::size_t size) {
    if (g_armed && ++g_counted == g_failAt)
        throw std::bad_alloc();
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    ++g_live;
    return memory;
}

void Free(void* memory) noexcept {
    if (memory == nullptr)
        return;
    --g_live;
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
    Free(memory);
}
void operator delete[](void* memory) noexcept {
    Free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    Free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    Free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    Free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    Free(memory);
}

namespace {

// Far more allocations than any step below makes: a step that keeps failing past this has a
// loop that never ends.
constexpr long kMostAllocations = 100000;

class MediumType final : public ITarnMediumInfo {
public:
    uint32_t GetMediumType() override { return type; }
    uint32_t type = 0;
};

// A recorder's disc that allocates nothing once made (FakeMedium logs every call), so that
// every allocation counted is the plug-in's.
class StillMedium final : public ITarnBlockAccess {
public:
    explicit StillMedium(recorder::Placement placement) {
        recorder::Disc disc = recorder::TwoTitleSets();
        disc.placement = placement;
        FakeMedium medium;
        recorder::LayOut(disc, medium);
        m_sectors = medium.Tracks().front().sectorCount;
        for (int64_t s = 0; s < m_sectors; ++s) {
            const std::vector<uint8_t> sector = medium.SectorBytes(static_cast<uint64_t>(s));
            m_bytes.insert(m_bytes.end(), sector.begin(), sector.end());
        }
        m_track.SetFirstSector(0);
        m_track.SetSectorCount(m_sectors);
        m_track.SetBlockSize(kTarnSectorSize);
        m_type.type = placement == recorder::Placement::TrackEnd ? 0 : kMediumTypeAnchorSearch;
    }

    int32_t GetTrackCount() override { return 1; }
    const TrackInfo* GetTrackInfo(int32_t index) override {
        return index == 0 ? &m_track : nullptr;
    }
    const TrackInfo* GetTrackInfoForSector(uint64_t sector) override {
        return sector < static_cast<uint64_t>(m_sectors) ? &m_track : nullptr;
    }
    uint32_t ReadSectors(void* buffer, uint64_t first, uint64_t count, uint64_t* read) override {
        const uint64_t sectors = static_cast<uint64_t>(m_sectors);
        if (first >= sectors || count > sectors - first)
            return 5;
        std::memcpy(buffer, m_bytes.data() + first * kTarnSectorSize, count * kTarnSectorSize);
        *read = count;
        return 0;
    }
    ITarnMediumInfo* GetMediumExtension(int32_t) override { return &m_type; }

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_sectors = 0;
    TrackInfo m_track{};
    MediumType m_type;
};

// Runs step with each of its allocations failing in turn, until it runs without reaching the
// failing one. Every failed run must leave exactly the memory in use that was in use before it.
// step returns whether it succeeded; a failed allocation must never look like success.
template <class Step>
long FailEachAllocation(const char* what, Step step) {
    for (long failAt = 1; failAt <= kMostAllocations; ++failAt) {
        const long before = g_live;
        Arm(failAt);
        bool succeeded = false;
        bool threw = false;
        try {
            succeeded = step();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool reached = g_counted >= failAt;
        Disarm();
        const long leaked = g_live - before;
        EXPECT_EQ(leaked, 0) << what << ": allocation " << failAt << " failed";
        if (!reached) {
            EXPECT_TRUE(succeeded && !threw) << what << " without a failing allocation";
            return failAt - 1;
        }
        EXPECT_FALSE(succeeded) << what << ": allocation " << failAt
                                << " failed and yet it reports success";
        if (leaked != 0)
            return failAt;
    }
    ADD_FAILURE() << what << " never ran without a failing allocation";
    return kMostAllocations;
}

TEST(AllocationFailure, TheFactoryDeclinesAndLeaksNothing) {
    for (recorder::Placement placement :
         {recorder::Placement::Anchor704, recorder::Placement::TrackEnd}) {
        StillMedium medium(placement);
        const long allocations = FailEachAllocation("the factory", [&] {
            // The factory itself must not throw: an exception would cross into the host.
            ITarnMediumDriver* driver = nullptr;
            EXPECT_NO_THROW(driver = TarnFileSystemDriver_Create(&medium, 0));
            const bool offered = driver != nullptr;
            TarnDestroy(driver);
            return offered;
        });
        // The volume, its tree, the record and the Video Manager take many allocations; the
        // loop above must have gone through all of them.
        EXPECT_GT(allocations, 20);
    }
}

TEST(AllocationFailure, CloneAndOpenLeakNothing) {
    StillMedium medium(recorder::Placement::Anchor704);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    ASSERT_NE(driver, nullptr);
    ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
    ASSERT_NE(root, nullptr);
    ITarnFileSystemEntry* ifo = treewalk::Find(root, "VIDEO_TS/VIDEO_TS.IFO");
    ITarnFileSystemEntry* title = treewalk::Find(root, "VIDEO_TS/VTS_01_1.VOB");
    ASSERT_NE(ifo, nullptr);
    ASSERT_NE(title, nullptr);

    FailEachAllocation("a deep clone of the root", [&] {
        TarnPtr<ITarnFileSystemEntry> clone(root->Clone());
        return clone != nullptr;
    });
    for (ITarnFileSystemEntry* file : {ifo, title}) {
        FailEachAllocation("a file's clone", [&] {
            TarnPtr<ITarnFileSystemEntry> clone(file->Clone());
            return clone != nullptr;
        });
        FailEachAllocation("a file's handle", [&] {
            ITarnFileSystemFileHandle* handle = nullptr;
            const bool opened = file->OpenFile(&handle) == kTarnFSOk && handle != nullptr;
            TarnDestroy(handle);
            return opened;
        });
    }
}

}  // namespace
