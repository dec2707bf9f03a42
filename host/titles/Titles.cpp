#include "host/titles/Titles.h"

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "plugin/TarnBlockAccess.h"

std::optional<std::vector<DVDVideo::TT_SRP>> ReadTitleTable(
    const std::vector<uint8_t>& videoManager) {
    DVDVideo::VMGI_MAT mat;
    CDVDMemoryAccess matBytes(videoManager.data(), videoManager.size());
    if (mat.Read(matBytes).Failed())
        return std::nullopt;

    // TT_SRPT_SA counts sectors from the start of the Video Manager.
    const uint64_t offset = uint64_t{mat.image.TT_SRPT_SA.Get()} * kTarnSectorSize;
    if (offset == 0 || offset >= videoManager.size())
        return std::nullopt;
    DVDVideo::TT_SRPT table;
    CDVDMemoryAccess tableBytes(videoManager.data() + offset,
                                videoManager.size() - static_cast<size_t>(offset));
    if (table.Read(tableBytes).Failed())
        return std::nullopt;
    return table.entries;
}

std::optional<std::vector<TitleRow>> ReadTitles(const std::vector<uint8_t>& videoManager) {
    const std::optional<std::vector<DVDVideo::TT_SRP>> entries = ReadTitleTable(videoManager);
    if (!entries)
        return std::nullopt;
    std::vector<TitleRow> rows;
    uint32_t number = 1;
    for (const DVDVideo::TT_SRP& entry : *entries) {
        TitleRow row;
        row.number = number++;
        row.titleSet = entry.VTSN;
        row.titleInSet = entry.VTS_TTN;
        row.chapters = entry.PTT_Ns.Get();
        row.startSector = entry.VTS_SA.Get();
        rows.push_back(row);
    }
    return rows;
}
