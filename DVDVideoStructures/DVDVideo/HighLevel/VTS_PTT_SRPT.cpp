#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PTT_SRPT.h"

#include <algorithm>
#include <cstring>

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadParts = 52;
    static constexpr uint32_t kWrite = 70;
};

}  // namespace

CDVDResult VTS_PTT_SRPT::Read(IDVDAccess& access) {
    std::vector<uint8_t> tail;
    IndexedExtent extent;
    const CDVDResult result = ReadIndexed(
        access, kSourceName, header, [](const auto& h) { return h.VTS_TTU_Ns.Get(); },
        searchPointers, [](const auto& h) { return uint64_t{h.VTS_PTT_SRPT_EA.Get()} + 1; }, tail,
        extent);
    if (result.Failed())
        return result;
    const std::size_t count = searchPointers.size();
    const uint64_t tailStart = extent.tailStart;
    const uint64_t end = extent.end;

    titles.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t start = searchPointers[i].Get();
        const uint64_t next = i + 1 < count ? searchPointers[i + 1].Get() : end;
        const uint64_t stop = std::min(next, end);
        if (start < tailStart || start > end)
            return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, Line::kReadParts);
        VTS_PTT title;
        const uint64_t parts = stop > start ? (stop - start) / sizeof(PTT_SRP) : 0;
        for (uint64_t j = 0; j < parts; ++j) {
            PTT_SRP part;
            std::memcpy(&part, tail.data() + (start - tailStart) + j * sizeof part, sizeof part);
            title.parts.push_back(part);
        }
        titles.push_back(std::move(title));
    }
    return CDVDResult::Success();
}

CDVDResult VTS_PTT_SRPT::Write(IDVDAccess&) {
    m_byteCount = 0;
    return CDVDResult::Failure(CDVDResult::kShortWrite, kSourceName, Line::kWrite);
}

}  // namespace DVDVideo
