#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadImage = 30;
    static constexpr uint32_t kWrite = 40;
};

}  // namespace

CDVDResult VTSI_MAT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    const CDVDResult result = ReadRecord(access, image);
    if (result.Failed())
        return Restate(result, kSourceName, Line::kReadImage);
    return CDVDResult::Success();
}

CDVDResult VTSI_MAT::Write(IDVDAccess&) {
    m_byteCount = 0;
    return CDVDResult::Failure(CDVDResult::kShortWrite, kSourceName, Line::kWrite);
}

}  // namespace DVDVideo
