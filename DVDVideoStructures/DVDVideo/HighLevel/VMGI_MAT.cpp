#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadImage = 72;
    static constexpr uint32_t kWriteImage = 84;
};

}  // namespace

CDVDResult VMGI_MAT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    if (access.Read(&image, sizeof image) < sizeof image) {
        return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, Line::kReadImage);
    }
    m_byteCount += sizeof image;
    return ReadNested(access, FP_PGC);
}

CDVDResult VMGI_MAT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    // This table has always reported its own short write with the short-read code.
    if (access.Write(&image, sizeof image) < sizeof image) {
        return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, Line::kWriteImage);
    }
    m_byteCount += sizeof image;
    return WriteNested(access, FP_PGC);
}

}  // namespace DVDVideo
