#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadHeader = 37;
    static constexpr uint32_t kReadEntries = 38;
    static constexpr uint32_t kWriteHeader = 47;
    static constexpr uint32_t kWriteEntries = 48;
};

}  // namespace

CDVDResult TT_SRPT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, header);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kReadHeader);
    result = ReadArray(access, header.TT_Ns.Get(), entries);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kReadEntries);
    return CDVDResult::Success();
}

CDVDResult TT_SRPT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, header);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kWriteHeader);
    result = WriteArray(access, header.TT_Ns.Get(), entries);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kWriteEntries);
    return CDVDResult::Success();
}

}  // namespace DVDVideo
