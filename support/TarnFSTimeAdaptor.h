#pragma once
#include "support/PortableTime.h"
#include "support/TarnFSTime.h"

// Converts a point in time into the host's time record.
class CTarnFSTimeAdaptor : public CPortableTime {
public:
    explicit CTarnFSTimeAdaptor(const CPortableTime& time) : CPortableTime(time) {}

    // Fills all nine words with the local wall-clock time, the zone's current standard offset
    // and the daylight-saving flag. A value that the run-time cannot convert gives a record of
    // zeros.
    void FillTarnFSTime(TarnFSTime* record) const;

    // The one pattern the entries use: the current time into a record.
    static void FillWithNow(TarnFSTime* record);
};
