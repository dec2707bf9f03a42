#include "support/TarnFSTimeAdaptor.h"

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
    const CTarnFSTimeAdaptor now(CPortableTime::Now());
    now.FillTarnFSTime(record);
}
