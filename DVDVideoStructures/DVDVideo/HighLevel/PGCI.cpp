/*
 * Moves a program chain and its command table between memory and an access object in one forward
 * pass. PGCI handles the general information first, because its start addresses and counts steer
 * all later steps, and passes the command table to PGC_CMDT as a nested table. Each Read and Write
 * sets its own byte counter to 0, so addresses count from the first byte of the table that holds
 * them. Write repeats the steps of Read in the same order, with padding where Read skips.
 */
#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"

namespace DVDVideo {

namespace {

// The line that each step's failure reports, one set per table: fixed values of the result that
// callers compare (see CDVDResult), not lines of this file, so they never change when the code
// around them does.
struct CommandTableLine {
    static constexpr uint32_t kReadHeader = 38;
    static constexpr uint32_t kReadPreCommands = 40;
    static constexpr uint32_t kReadPostCommands = 41;
    static constexpr uint32_t kReadCellCommands = 42;
    static constexpr uint32_t kWriteHeader = 53;
    static constexpr uint32_t kWritePreCommands = 55;
    static constexpr uint32_t kWritePostCommands = 56;
    static constexpr uint32_t kWriteCellCommands = 57;
};

// The nested command table has no line here, because its failures keep the lines of
// CommandTableLine.
struct ProgramChainLine {
    static constexpr uint32_t kReadGeneralInformation = 94;
    static constexpr uint32_t kReadProgramMap = 106;
    static constexpr uint32_t kReadCellPlayback = 118;
    static constexpr uint32_t kReadCellPosition = 125;
    static constexpr uint32_t kWriteGeneralInformation = 134;
    static constexpr uint32_t kWriteProgramMap = 146;
    static constexpr uint32_t kWriteCellPlayback = 158;
    static constexpr uint32_t kWriteCellPosition = 165;
};

}  // namespace

// The three lists have no separators, so only the header's counts tell where one ends and the next
// begins.
CDVDResult PGC_CMDT::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, header);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kReadHeader);
    result = ReadArray(access, header.PRE_CMD_Ns.Get(), preCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kReadPreCommands);
    result = ReadArray(access, header.POST_CMD_Ns.Get(), postCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kReadPostCommands);
    result = ReadArray(access, header.C_CMD_Ns.Get(), cellCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kReadCellCommands);
    // The end address names the last byte, hence the 1. With 2 pre-commands and 1 post-command the
    // counter stands at 8 + 24 = 32, and an end address of 31 leaves nothing to skip.
    SkipTo(access, uint32_t{header.PGC_CMDT_EA.Get()} + 1);
    return CDVDResult::Success();
}

CDVDResult PGC_CMDT::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, header);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kWriteHeader);
    // The count comes from the header, not the list, so whoever fills the table must keep both
    // equal for Read to split the commands the same way.
    result = WriteArray(access, header.PRE_CMD_Ns.Get(), preCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kWritePreCommands);
    result = WriteArray(access, header.POST_CMD_Ns.Get(), postCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kWritePostCommands);
    result = WriteArray(access, header.C_CMD_Ns.Get(), cellCommands);
    if (result.Failed())
        return Restate(result, kPGCISourceName, CommandTableLine::kWriteCellCommands);
    PadTo(access, uint32_t{header.PGC_CMDT_EA.Get()} + 1);
    return CDVDResult::Success();
}

CDVDResult PGCI::Read(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = ReadRecord(access, generalInformation);
    if (result.Failed())
        return Restate(result, kPGCISourceName, ProgramChainLine::kReadGeneralInformation);
    const PGC_GI& gi = generalInformation;
    // An absent section is passed over entirely, so its member keeps what it held before the call.
    if (gi.PGC_CMDT_SA.Get() != 0) {
        SkipTo(access, gi.PGC_CMDT_SA.Get());
        result = ReadNested(access, commandTable);
        // Returned as it is, since PGC_CMDT has already restated the failure with the line of its
        // own step.
        if (result.Failed())
            return result;
    }
    // A PGC_CNT of 0x00008503 gives 5 programs, as the top bit of 0x85 is left out, and 3 cells.
    const int32_t programs = gi.ProgramCount().Get();
    if (gi.PGC_PGMAP_SA.Get() != 0) {
        SkipTo(access, gi.PGC_PGMAP_SA.Get());
        result = ReadArray(access, programs, programMap);
        if (result.Failed())
            return Restate(result, kPGCISourceName, ProgramChainLine::kReadProgramMap);
        // Map entries are single bytes, so an odd count is evened out: 5 programs from offset 300
        // end at 305, and the skip moves on to 306.
        if (programs % 2 != 0)
            SkipTo(access, m_byteCount + 1);
    }
    const int32_t cells = gi.CellCount().Get();
    if (gi.C_PBIT_SA.Get() != 0) {
        SkipTo(access, gi.C_PBIT_SA.Get());
        result = ReadArray(access, cells, cellPlaybackTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, ProgramChainLine::kReadCellPlayback);
    }
    // The same cell count sizes both cell tables, so entry i of each describes the same cell.
    if (gi.C_POSIT_SA.Get() != 0) {
        SkipTo(access, gi.C_POSIT_SA.Get());
        result = ReadArray(access, cells, cellPositionTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, ProgramChainLine::kReadCellPosition);
    }
    return CDVDResult::Success();
}

CDVDResult PGCI::Write(IDVDAccess& access) {
    m_byteCount = 0;
    CDVDResult result = WriteRecord(access, generalInformation);
    if (result.Failed())
        return Restate(result, kPGCISourceName, ProgramChainLine::kWriteGeneralInformation);
    const PGC_GI& gi = generalInformation;
    if (gi.PGC_CMDT_SA.Get() != 0) {
        // Fills the gap up to the section: the general information ends at 236, so a start address
        // of 240 gives 4 bytes of padding.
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
            return Restate(result, kPGCISourceName, ProgramChainLine::kWriteProgramMap);
        // Parity follows the header's count, not the bytes written: 5 programs with 4 entries held
        // still get one padding byte.
        if (programs % 2 != 0)
            PadTo(access, m_byteCount + 1);
    }
    const int32_t cells = gi.CellCount().Get();
    if (gi.C_PBIT_SA.Get() != 0) {
        PadTo(access, gi.C_PBIT_SA.Get());
        result = WriteArray(access, cells, cellPlaybackTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, ProgramChainLine::kWriteCellPlayback);
    }
    if (gi.C_POSIT_SA.Get() != 0) {
        PadTo(access, gi.C_POSIT_SA.Get());
        result = WriteArray(access, cells, cellPositionTable);
        if (result.Failed())
            return Restate(result, kPGCISourceName, ProgramChainLine::kWriteCellPosition);
    }
    return CDVDResult::Success();
}

}  // namespace DVDVideo
