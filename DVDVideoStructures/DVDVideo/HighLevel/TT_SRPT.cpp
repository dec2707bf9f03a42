#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"

namespace DVDVideo {

CDVDResult TT_SRPT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, header);
    if (result.Failed())
        return Restate(result, kSourceName, 37);
    result = ReadArray(access, header.TT_Ns.Get(), entries);
    if (result.Failed())
        return Restate(result, kSourceName, 38);
    return CDVDResult::Success();
}

CDVDResult TT_SRPT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, header);
    if (result.Failed())
        return Restate(result, kSourceName, 47);
    result = WriteArray(access, header.TT_Ns.Get(), entries);
    if (result.Failed())
        return Restate(result, kSourceName, 48);
    return CDVDResult::Success();
}

}  // namespace DVDVideo
