#pragma once
// The recorder's record written from title sets found by a scan, and a medium that offers it to
// the plug-in: the record the recorder would have left, so that the plug-in synthesises the
// Video Manager and presents the title sets' files as on a disc whose record survived.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/medium/HostBlockAccess.h"
#include "host/scan/FoundTitleSets.h"

// A record holds at most this many title sets and titles, as DVD-Video does; with them it fits
// the 16 sectors where the track-end search reads it.
constexpr size_t kMaxRecordTitleSets = 99;
constexpr size_t kMaxRecordTitles = 99;

// The record's bytes (header, VTS records, title records, as tempvmgi/RecordLayout.h lays them
// out) for the title sets in order, their titles numbered in that order. Each VTS record names
// the copy of the information file that gave the set's tables as its information file. Title
// sets past kMaxRecordTitleSets, and those whose titles would pass kMaxRecordTitles, are left
// out.
std::vector<uint8_t> RecordFor(const std::vector<FoundTitleSet>& titleSets);

// How many of the title sets RecordFor names.
size_t RecordedTitleSets(const std::vector<FoundTitleSet>& titleSets);

// The medium with one more track behind its last: kTempVMGITrackEndDistance sectors that hold
// the record from their first on, served from memory, where the track-end search finds it.
// Every other read goes to the medium underneath, whose failures it passes on as its own: its
// LastFailure() then describes them, and so does the medium's.
class RecordOverlay final : public HostBlockAccess {
public:
    // medium must outlive the overlay; record is at most kTempVMGITrackEndDistance sectors.
    RecordOverlay(HostBlockAccess& medium, std::vector<uint8_t> record);

    uint64_t SizeBytes() const override { return m_medium.SizeBytes(); }
    // The first sector of the track that holds the record.
    uint64_t RecordSector() const { return m_recordSector; }

private:
    uint32_t ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t first, uint64_t count,
                          uint64_t* sectorsRead) override;

    HostBlockAccess& m_medium;
    std::vector<uint8_t> m_record;  // whole sectors
    uint64_t m_recordSector = 0;
};
