#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"

namespace DVDVideo {

CDVDResult VMGI_MAT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    if (access.Read(&image, sizeof image) < sizeof image) {
        return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, 72);
    }
    m_byteCount += sizeof image;
    return ReadNested(access, FP_PGC);
}

CDVDResult VMGI_MAT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    // This table has always reported its own short write with the short-read code.
    if (access.Write(&image, sizeof image) < sizeof image) {
        return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, 84);
    }
    m_byteCount += sizeof image;
    return WriteNested(access, FP_PGC);
}

}  // namespace DVDVideo
