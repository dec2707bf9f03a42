/*
 * Reads and writes a table made of a header, a list of offsets and one fixed-size record per
 * offset. Read takes the three in that order, since the header's count sizes the list and the list
 * locates the records. Write goes the same way once TitleSetsHeld has settled how many entries it
 * can index; where that falls short of the header's count, WrittenLength supplies the end address.
 * Both restart m_byteCount at zero, so that the offsets compare with a counter that begins at the
 * table's first byte.
 */
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_ATRT.h"

#include <algorithm>

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadHeader = 39;
    static constexpr uint32_t kReadSearchPointers = 40;
    static constexpr uint32_t kReadRecord = 48;
    static constexpr uint32_t kWriteHeader = 58;
    static constexpr uint32_t kWriteSearchPointers = 59;
    static constexpr uint32_t kWriteRecord = 67;
};

}  // namespace

CDVDResult VTS_ATRT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, header);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kReadHeader);
    const uint32_t count = header.VTS_Ns.Get();
    result = ReadArray(access, static_cast<int32_t>(count), searchPointers);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kReadSearchPointers);
    // Emptied after the header and pointers have been read, so a failure before this point leaves
    // the earlier records in place.
    records.clear();
    for (uint32_t i = 0; i < count; ++i) {
        SkipTo(access, searchPointers[i].Get());
        VTS_ATR record;
        result = ReadRecord(access, record);
        if (result.Failed())
            return Restate(result, kSourceName, Line::kReadRecord);
        records.push_back(record);
    }
    return CDVDResult::Success();
}

uint32_t VTS_ATRT::TitleSetsHeld() const {
    return static_cast<uint32_t>(
        std::min<std::size_t>({header.VTS_Ns.Get(), searchPointers.size(), records.size()}));
}

// Repeats Write's layout as a sum: 8 header bytes, 4 per pointer, then per record its padding and
// 776 bytes. One record at offset 12 gives 8 + 4 + 0 + 776 = 788, and so an end address of 787.
uint32_t VTS_ATRT::WrittenLength(uint32_t n) const {
    uint32_t length = sizeof(VTS_ATRTI) + n * sizeof(BigEndian32);
    for (uint32_t i = 0; i < n; ++i) {
        length += Distance(length, searchPointers[i].Get()) + sizeof(VTS_ATR);
    }
    return length;
}

CDVDResult VTS_ATRT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    // Settled before the first byte goes out, because header, pointers and records must agree on
    // it: a count of 5 with 5 pointers but 3 records gives 3.
    const uint32_t n = TitleSetsHeld();
    VTS_ATRTI written = header;
    if (n < header.VTS_Ns.Get()) {
        written.VTS_Ns.Set(static_cast<uint16_t>(n));
        written.VTS_ATRT_EA.Set(WrittenLength(n) - 1);
    }
    CDVDResult result = WriteRecord(access, written);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kWriteHeader);
    result = WriteArray(access, static_cast<int32_t>(n), searchPointers);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kWriteSearchPointers);
    for (uint32_t i = 0; i < n; ++i) {
        PadTo(access, searchPointers[i].Get());
        result = WriteRecord(access, records[i]);
        if (result.Failed())
            return Restate(result, kSourceName, Line::kWriteRecord);
    }
    return CDVDResult::Success();
}

}  // namespace DVDVideo
