// The drive access owns the drive's descriptor: it is open while the access lives and closed
// with it, and closed at once whenever the access cannot be made, whether the drive refuses or
// an allocation of the opening fails. Descriptors are counted in /proc/self/fd.
//
// This program replaces the global allocator, so it is a test program of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "host/drive/DriveBlockAccess.h"
#include "host/io/UniqueFd.h"
#include "tests/support/FakeDrive.h"

namespace {

// Allocations counted from Arm(); the one numbered failAt throws std::bad_alloc.
long g_counted = 0;
long g_failAt = 0;
bool g_armed = false;

void* Allocate(std::size_t size) {
    if (g_armed && ++g_counted == g_failAt)
        throw std::bad_alloc();
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

// Far more allocations than opening a drive makes.
constexpr long kMostAllocations = 100000;

// The descriptors this process has open (the one that lists them not counted).
int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* d = ::readdir(dir))
        if (d->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1;
}

// A disc of one complete track of 100 sectors, after the test's changes.
std::unique_ptr<FakeDrive> Disc(const std::function<void(FakeDrive&)>& change) {
    auto drive = std::make_unique<FakeDrive>();
    drive->tracks = {{0, 100, 0, {}, {}}};
    drive->capacityLastLba = 99;
    drive->lastReadableSector = 99;
    if (change)
        change(*drive);
    return drive;
}

DriveOptions Options() {
    DriveOptions options;
    options.clockMilliseconds = [] { return uint64_t{0}; };
    options.sleepMilliseconds = [](unsigned) {};
    return options;
}

// A descriptor standing in for the drive's (the fake drive answers the commands).
UniqueFd DriveDescriptor() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

TEST(DriveDescriptor, OpenWhileTheAccessLivesAndClosedWithItOrWhenTheDriveRefuses) {
    struct Case {
        const char* name;
        std::function<void(FakeDrive&)> change;
        bool opens;
    } cases[] = {
        {"a readable disc", nullptr, true},
        {"no disc", [](FakeDrive& d) { d.noMedium = true; }, false},
        {"never ready", [](FakeDrive& d) { d.becomingReady = 1000; }, false},
    };
    for (const Case& c : cases) {
        const int before = OpenDescriptors();
        ASSERT_GE(before, 0);
        try {
            UniqueFd fd = DriveDescriptor();
            ASSERT_TRUE(fd.Valid());
            DriveBlockAccess access("fake", Disc(c.change), std::move(fd), Options());
            EXPECT_TRUE(c.opens) << c.name << ": opened";
            EXPECT_EQ(OpenDescriptors(), before + 1) << c.name;
        } catch (const DriveError& e) {
            EXPECT_FALSE(c.opens) << c.name << ": " << e.what();
        }
        EXPECT_EQ(OpenDescriptors(), before) << c.name;
    }
}

TEST(DriveDescriptor, ClosedWhenAnyAllocationOfTheOpeningFails) {
    const int before = OpenDescriptors();
    ASSERT_GE(before, 0);
    bool opened = false;
    long failAt = 1;
    for (; !opened && failAt < kMostAllocations; ++failAt) {
        std::unique_ptr<FakeDrive> drive = Disc(nullptr);
        UniqueFd fd = DriveDescriptor();
        ASSERT_TRUE(fd.Valid());
        g_counted = 0;
        g_failAt = failAt;
        g_armed = true;
        try {
            DriveBlockAccess access("fake", std::move(drive), std::move(fd), Options());
            g_armed = false;
            opened = true;
        } catch (const std::bad_alloc&) {
            g_armed = false;
        }
        ASSERT_EQ(OpenDescriptors(), before) << "allocation " << failAt << " failed";
    }
    EXPECT_TRUE(opened);
    EXPECT_GT(failAt, 2) << "no allocation was made to fail";
}

}  // namespace
