/*
 * Checks the conversion of 64-bit Unix times into broken-down local and UTC time and into the
 * TarnFSTime record. The results depend on the process-wide time zone, so the tests that need a
 * certain zone hold a ScopedTimeZone while they convert. Fill runs a value through both classes
 * into a pre-patterned record, which is then compared byte by byte. Where the run-time does not
 * take its summer rules from TZ, the expectations that rest on them are skipped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "support/PortableTime.h"
#include "support/TarnFSTimeAdaptor.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

#ifdef _WIN32
// The Windows run-time takes no transition rules in TZ; it applies its own, which put the
// summer dates used here in summer time as well.
constexpr const char* kCentralEurope = "CET-1CEST";
#else
// POSIX counts hours west of UTC, so CET-1 is one hour east. Summer time runs from the last Sunday
// in March to the last Sunday in October, ending at 03:00 local time.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
#endif
constexpr int64_t kWinterNoonUtc = 1768480496;   // 2026-01-15 12:34:56 UTC
constexpr int64_t kSummerNoonUtc = 1784118896;   // 2026-07-15 12:34:56 UTC
constexpr int64_t kNewYearsEveUtc = 1767223800;  // 2025-12-31 23:30:00 UTC

TarnFSTime Fill(int64_t value) {
    TarnFSTime record;
    std::memset(&record, 0x5A, sizeof record);  // every word must be written
    CTarnFSTimeAdaptor(CPortableTime(value)).FillTarnFSTime(&record);
    return record;
}

struct OffsetCase {
    const char* zone;
    int32_t standardHours;
};

// Truncation shows only in the half-hour zones: 5.5 h gives 5, and -3.5 h gives -3, where rounding
// down would give -4.
TEST(PortableTime, OffsetsAreWholeHoursTruncatedTowardZero) {
    const OffsetCase cases[] = {
        {"UTC0", 0},     {kCentralEurope, 1}, {"EST5", -5}, {"IST-5:30", 5},  // 5 h 30 min east
        {"NST3:30", -3},                                                      // 3 h 30 min west
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(CPortableTime::GetStandardOffsetHours(), c.standardHours);
        std::tm now{};
        ASSERT_NE(CPortableTime::Now().GetLocalTm(&now), nullptr);
        // Daylight saving counts in the full offset only.
        EXPECT_EQ(CPortableTime::GetUtcOffsetHours(), c.standardHours + now.tm_isdst);
    }
}

struct FillCase {
    const char* name;
    const char* zone;
    int64_t value;
    TarnFSTime expected;
};

// 12:34:56 UTC becomes 13 o'clock in winter, 14 in summer and 7 in EST5. 23:30 UTC on 31 December
// is 00:30 on 1 January 2026 to the east but 18:30 on the same day to the west, so day, month and
// year must come from the local time too.
TEST(TarnFSTimeAdaptor, FillsLocalWallClockTimeWithStandardOffsetAndFlag) {
    const FillCase cases[] = {
        {"winter, one hour east",
         kCentralEurope,
         kWinterNoonUtc,
         {0, 56, 34, 13, 15, 1, 2026, 1, 0}},
        // Summer time moves the hour and sets the flag; the zone stays its standard offset.
        {"summer, one hour east",
         kCentralEurope,
         kSummerNoonUtc,
         {0, 56, 34, 14, 15, 7, 2026, 1, 1}},
        {"five hours west", "EST5", kSummerNoonUtc, {0, 56, 34, 7, 15, 7, 2026, -5, 0}},
        {"new year east of UTC", kCentralEurope, kNewYearsEveUtc, {0, 0, 30, 0, 1, 1, 2026, 1, 0}},
        {"new year's eve west of UTC",
         "EST5",
         kNewYearsEveUtc,
         {0, 0, 30, 18, 31, 12, 2025, -5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.daylightSaving != 0 && !SummerTimeFollowsTZ())
            continue;
        ScopedTimeZone zone(c.zone);
        const TarnFSTime r = Fill(c.value);
        EXPECT_EQ(std::memcmp(&r, &c.expected, sizeof r), 0)
            << r.word0 << " " << r.second << " " << r.minute << " " << r.hour << " " << r.day << " "
            << r.month << " " << r.year << " " << r.zoneHours << " " << r.daylightSaving;
    }
}

// When a value cannot be converted the whole record is zero, its zone word too, although the zone
// set here is one hour east.
TEST(TarnFSTimeAdaptor, UnconvertibleValueGivesAllZeros) {
    ScopedTimeZone zone(kCentralEurope);
    for (int64_t value : {int64_t{-1}, std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(value);
        const TarnFSTime r = Fill(value);
        const TarnFSTime zero{};
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
    }
}

// EST5 names no summer time, so the flag is 0 on any day of the year.
TEST(TarnFSTimeAdaptor, CurrentTimeCarriesTheZone) {
    ScopedTimeZone zone("EST5");
    TarnFSTime r;
    std::memset(&r, 0x5A, sizeof r);
    CTarnFSTimeAdaptor::FillWithNow(&r);
    EXPECT_EQ(r.word0, 0);
    EXPECT_EQ(r.zoneHours, -5);
    EXPECT_EQ(r.daylightSaving, 0);
    EXPECT_GE(r.month, 1);
    EXPECT_LE(r.month, 12);
    EXPECT_GE(r.year, 2024);
}

TEST(PortableTime, NullTargetGivesTheSharedStructureThatTheNextCallOverwrites) {
    ScopedTimeZone zone("UTC0");
    const CPortableTime winter(kWinterNoonUtc);
    const CPortableTime summer(kSummerNoonUtc);
    std::tm* shared = winter.GetLocalTm(nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->tm_mon, 0);
    // The UTC conversion has its own structure.
    std::tm* sharedUtc = summer.GetUtcTm(nullptr);
    ASSERT_NE(sharedUtc, nullptr);
    EXPECT_NE(sharedUtc, shared);
    // Still January: the July conversion to UTC did not touch the local structure.
    EXPECT_EQ(shared->tm_mon, 0);
    EXPECT_EQ(summer.GetLocalTm(nullptr), shared);
    // The January result is gone now; a caller that still needs it must copy it before the next
    // call.
    EXPECT_EQ(shared->tm_mon, 6);
}

TEST(PortableTime, ConversionIntoCallersStructure) {
    ScopedTimeZone zone(kCentralEurope);
    std::tm mine{};
    EXPECT_EQ(CPortableTime(kSummerNoonUtc).GetLocalTm(&mine), &mine);
    if (SummerTimeFollowsTZ()) {
        EXPECT_EQ(mine.tm_hour, 14);
    }
    EXPECT_EQ(CPortableTime(kSummerNoonUtc).GetUtcTm(&mine), &mine);
    EXPECT_EQ(mine.tm_hour, 12);
    // A failed conversion leaves the caller's structure alone.
    mine.tm_hour = 99;
    EXPECT_EQ(CPortableTime(-1).GetLocalTm(&mine), nullptr);
    EXPECT_EQ(CPortableTime(-1).GetUtcTm(&mine), nullptr);
    EXPECT_EQ(CPortableTime(std::numeric_limits<int64_t>::max()).GetLocalTm(&mine), nullptr);
    EXPECT_EQ(mine.tm_hour, 99);
}

// The source is deleted before the copy is read, so a copy that merely pointed at it would use
// freed memory.
TEST(PortableTime, CopyHasItsOwnValue) {
    auto* source = new CPortableTime(kWinterNoonUtc);
    const CPortableTime copy(*source);
    delete source;
    EXPECT_EQ(copy.GetValue(), kWinterNoonUtc);
    const CTarnFSTimeAdaptor adaptor(copy);
    EXPECT_EQ(adaptor.GetValue(), kWinterNoonUtc);
}

}  // namespace
