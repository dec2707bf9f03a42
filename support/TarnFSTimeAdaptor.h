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

    // While one lives, FillWithNow converts each second of the clock once and hands out that
    // record again for the rest of the second. A volume of thousands of entries then costs a
    // few conversions per second of its construction instead of several per entry, each of
    // which may make the run-time look the zone up again. The records are the ones FillWithNow
    // gives without it, as long as the process's zone does not change meanwhile; scopes are
    // therefore held only around work that runs in one go (building a tree), and nest.
    class SteadyZone {
    public:
        SteadyZone();
        ~SteadyZone();
        SteadyZone(const SteadyZone&) = delete;
        SteadyZone& operator=(const SteadyZone&) = delete;
    };
};
