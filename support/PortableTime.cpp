/*
 * Turns a stored second count into calendar fields through PlatformTime's shared structures, and
 * derives the zone's offset by reading the current UTC fields back as local time.
 */
#include "support/PortableTime.h"

#include "support/PlatformTime.h"

namespace {

std::tm* Deliver(std::tm* shared, std::tm* result) {
    if (shared == nullptr)
        return nullptr;
    if (result == nullptr)
        return shared;
    *result = *shared;
    return result;
}

}  // namespace

CPortableTime CPortableTime::Now() {
    return CPortableTime(PlatformTime::Now());
}

std::tm* CPortableTime::GetLocalTm(std::tm* result) const {
    return Deliver(PlatformTime::ToLocal(*m_value), result);
}

std::tm* CPortableTime::GetUtcTm(std::tm* result) const {
    return Deliver(PlatformTime::ToUtc(*m_value), result);
}

int32_t CPortableTime::GetUtcOffsetHours() {
    const CPortableTime now = Now();
    std::tm utc{};
    std::tm local{};
    now.GetUtcTm(&utc);
    now.GetLocalTm(&local);
    // Read as a local time, the UTC fields give a value that lies the offset before now.
    utc.tm_isdst = local.tm_isdst;
    // At 12:00 UTC in a UTC+2 summer zone the fields read back as 10:00 UTC, 7200 seconds before
    // now, giving 2; with the UTC conversion's own flag of 0 the result would be 1.
    const int64_t shifted = PlatformTime::FromLocal(&utc);
    return static_cast<int32_t>((now.GetValue() - shifted) / 3600);
}

int32_t CPortableTime::GetStandardOffsetHours() {
    const CPortableTime now = Now();
    std::tm local{};
    now.GetLocalTm(&local);
    return GetUtcOffsetHours() - local.tm_isdst;
}
