#pragma once
#include <cstdint>

// The host's time record: local wall-clock time with the zone's standard offset and the
// daylight-saving flag.
struct TarnFSTime {
    int32_t word0;           // always 0
    int32_t second;          // 0-60
    int32_t minute;          // 0-59
    int32_t hour;            // 0-23
    int32_t day;             // 1-31
    int32_t month;           // 1-12
    int32_t year;            // full year
    int32_t zoneHours;       // standard offset from UTC in whole hours, east positive
    int32_t daylightSaving;  // > 0 while daylight saving time is in force
};
static_assert(sizeof(TarnFSTime) == 36, "TarnFSTime is nine 32-bit words");

// Whether a record holds no date: entries without a time of their own leave year, month and day
// at 0.
inline bool IsUnset(const TarnFSTime& time) {
    return time.year == 0 && time.month == 0 && time.day == 0;
}
