#include "support/TarnFSTimeAdaptor.h"

#include <cstdint>

#include "support/PlatformTime.h"

namespace {

// The last record FillWithNow made while a SteadyZone was alive, and the second it holds. One
// per thread: a host may build volumes on several threads at once.
struct NowCache {
    int depth = 0;
    bool valid = false;
    int64_t second = 0;
    TarnFSTime record{};
};
thread_local NowCache g_now;

}  // namespace

void CTarnFSTimeAdaptor::FillTarnFSTime(TarnFSTime* record) const {
    std::tm local{};
    if (GetLocalTm(&local) == nullptr) {
        *record = TarnFSTime{};
        return;
    }
    record->word0 = 0;
    record->second = local.tm_sec;
    record->minute = local.tm_min;
    record->hour = local.tm_hour;
    record->day = local.tm_mday;
    record->month = local.tm_mon + 1;
    record->year = local.tm_year + 1900;
    record->daylightSaving = local.tm_isdst;
    record->zoneHours = GetStandardOffsetHours();
}

void CTarnFSTimeAdaptor::FillWithNow(TarnFSTime* record) {
    const int64_t second = PlatformTime::Now();
    if (g_now.depth > 0 && g_now.valid && g_now.second == second) {
        *record = g_now.record;
        return;
    }
    const CTarnFSTimeAdaptor now{CPortableTime(second)};
    now.FillTarnFSTime(record);
    if (g_now.depth > 0) {
        g_now.record = *record;
        g_now.second = second;
        g_now.valid = true;
    }
}

CTarnFSTimeAdaptor::SteadyZone::SteadyZone() {
    ++g_now.depth;
}

CTarnFSTimeAdaptor::SteadyZone::~SteadyZone() {
    // The zone may change once the outermost scope has ended: nothing is kept across scopes.
    if (--g_now.depth == 0)
        g_now.valid = false;
}
