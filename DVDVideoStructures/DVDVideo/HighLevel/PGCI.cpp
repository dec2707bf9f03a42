#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"

namespace DVDVideo {

CDVDResult PGC_CMDT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, header);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 38);
    result = ReadArray(access, header.PRE_CMD_Ns.Get(), preCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 40);
    result = ReadArray(access, header.POST_CMD_Ns.Get(), postCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 41);
    result = ReadArray(access, header.C_CMD_Ns.Get(), cellCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 42);
    SkipTo(access, uint32_t{header.PGC_CMDT_EA.Get()} + 1);
    return CDVDResult::Success();
}

CDVDResult PGC_CMDT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, header);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 53);
    result = WriteArray(access, header.PRE_CMD_Ns.Get(), preCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 55);
    result = WriteArray(access, header.POST_CMD_Ns.Get(), postCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 56);
    result = WriteArray(access, header.C_CMD_Ns.Get(), cellCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 57);
    PadTo(access, uint32_t{header.PGC_CMDT_EA.Get()} + 1);
    return CDVDResult::Success();
}

CDVDResult PGCI::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, generalInformation);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 94);
    const PGC_GI& gi = generalInformation;
    if (gi.PGC_CMDT_SA.Get() != 0) {
        SkipTo(access, gi.PGC_CMDT_SA.Get());
        result = ReadNested(access, commandTable);
        if (result.Failed())
            return result;
    }
    const int32_t programs = gi.ProgramCount().Get();
    if (gi.PGC_PGMAP_SA.Get() != 0) {
        SkipTo(access, gi.PGC_PGMAP_SA.Get());
        result = ReadArray(access, programs, programMap);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 106);
        if (programs % 2 != 0)
            SkipTo(access, m_byteCount + 1);
    }
    const int32_t cells = gi.CellCount().Get();
    if (gi.C_PBIT_SA.Get() != 0) {
        SkipTo(access, gi.C_PBIT_SA.Get());
        result = ReadArray(access, cells, cellPlaybackTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 118);
    }
    if (gi.C_POSIT_SA.Get() != 0) {
        SkipTo(access, gi.C_POSIT_SA.Get());
        result = ReadArray(access, cells, cellPositionTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 125);
    }
    return CDVDResult::Success();
}

CDVDResult PGCI::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, generalInformation);
    if (result.Failed())
        return Restate(result, kPGCISourceName, 134);
    const PGC_GI& gi = generalInformation;
    if (gi.PGC_CMDT_SA.Get() != 0) {
        PadTo(access, gi.PGC_CMDT_SA.Get());
        result = WriteNested(access, commandTable);
        if (result.Failed())
            return result;
    }
    const int32_t programs = gi.ProgramCount().Get();
    if (gi.PGC_PGMAP_SA.Get() != 0) {
        PadTo(access, gi.PGC_PGMAP_SA.Get());
        result = WriteArray(access, programs, programMap);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 146);
        if (programs % 2 != 0)
            PadTo(access, m_byteCount + 1);
    }
    const int32_t cells = gi.CellCount().Get();
    if (gi.C_PBIT_SA.Get() != 0) {
        PadTo(access, gi.C_PBIT_SA.Get());
        result = WriteArray(access, cells, cellPlaybackTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 158);
    }
    if (gi.C_POSIT_SA.Get() != 0) {
        PadTo(access, gi.C_POSIT_SA.Get());
        result = WriteArray(access, cells, cellPositionTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, 165);
    }
    return CDVDResult::Success();
}

}  // namespace DVDVideo
