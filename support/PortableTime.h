#pragma once
#include <cstdint>
#include <ctime>

// A point in time: seconds since 1970-01-01 00:00:00 UTC. The value lives in a cell of its own
// that every object allocates for itself; copies never share it.
//
// The conversions go through process-wide structures (see PlatformTime.h) and are not safe to
// call from two threads at once.
class CPortableTime {
public:
    explicit CPortableTime(int64_t value) : m_value(new int64_t(value)) {}
    CPortableTime(const CPortableTime& other) : m_value(new int64_t(*other.m_value)) {}
    CPortableTime& operator=(const CPortableTime&) = delete;
    virtual ~CPortableTime() { delete m_value; }

    static CPortableTime Now();

    int64_t GetValue() const { return *m_value; }

    // Converts into the process-wide local structure. On success copies it into *result and
    // returns result, or returns the shared structure itself when result is null (the next
    // conversion overwrites it). On failure returns null and leaves *result untouched.
    std::tm* GetLocalTm(std::tm* result) const;
    // The same in UTC, with a second shared structure.
    std::tm* GetUtcTm(std::tm* result) const;

    // The current offset of local time from UTC in whole hours (truncated toward zero),
    // daylight saving included.
    static int32_t GetUtcOffsetHours();
    // The same without daylight saving.
    static int32_t GetStandardOffsetHours();

private:
    int64_t* m_value;
};
