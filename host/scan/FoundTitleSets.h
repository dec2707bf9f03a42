#pragma once
// Title sets found on a medium by their own information files, as a scan saw them: every
// "DVDVIDEO-VTS" sector read as a title set's management table, the information file paired
// with its backup at the set's end, the better copy chosen, and the set kept only where its
// extents lie on the medium and its title video objects begin with a navigation pack.

#include <cstdint>
#include <string>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"
#include "host/medium/HostBlockAccess.h"
#include "host/scan/MediumScan.h"

struct FoundTitleSet {
    // Sectors of the medium: where the set begins (its information file's place), the copy of
    // the information file that gives its tables, and where the backup lies.
    uint64_t firstSector = 0;
    uint64_t informationSector = 0;  // firstSector, or backupSector when the file failed
    uint64_t backupSector = 0;
    // The copy the set's backup file is read from: backupSector when a copy of the information
    // file was found there, else informationSector, since whatever lies there is no backup.
    uint64_t backupCopySector = 0;
    // Whether a "DVDVIDEO-VTS" sector was found where each copy lies.
    bool informationFound = false;
    bool backupFound = false;
    // Why the information file itself was not used; empty when it was.
    std::string informationProblem;
    DVDVideo::VTSI_MATImage mat{};  // of the copy used
    // The chapters of each of the set's titles, title 1 of the set first.
    std::vector<uint16_t> chapters;

    uint32_t InformationSectors() const { return mat.VTSI_LSN.Get() + 1; }
    uint64_t EndSector() const { return firstSector + uint64_t{mat.VTS_LSN.Get()} + 1; }
    // The end of the sectors the set holds for certain: EndSector(), or the backup's sector when
    // no backup lies there.
    uint64_t HeldEnd() const { return backupFound ? EndSector() : backupSector; }
    uint64_t TitleVobSector() const { return firstSector + mat.VTSTT_VOBS_SA.Get(); }
    // The title video objects run up to the backup.
    uint32_t TitleVobSectors() const;
    bool HasMenu() const { return mat.VTSM_VOBS_SA.Get() != 0; }
    uint64_t MenuVobSector() const { return firstSector + mat.VTSM_VOBS_SA.Get(); }
    uint32_t MenuVobSectors() const;
};

// Why a candidate was not taken as a title set, for a report of the scan.
struct DroppedCandidate {
    uint64_t sector = 0;
    std::string reason;
};

struct TitleSetFinds {
    std::vector<FoundTitleSet> titleSets;  // in sector order: title set 1 first
    std::vector<DroppedCandidate> dropped;
};

// The title sets that the scan's information files give. Reads each information file in full
// from the medium to check its tables (the backup where the file cannot be read or makes no
// sense). Sets that lie inside another's title video objects (a stray copy of a disc's files)
// and sets on sectors another set already holds are dropped.
TitleSetFinds FindTitleSets(HostBlockAccess& medium, const MediumScan& scan);

// A scan of the medium and the title sets it gives.
struct ScanFindings {
    MediumScan scan;
    TitleSetFinds finds;
};
ScanFindings ScanForTitleSets(HostBlockAccess& medium, const ScanOptions& options = {});

// "2 title sets found by their information files in a scan of 4900 sectors (3 could not be
// read)", "no title set found by its information file in a scan of 4900 sectors".
std::string DescribeFinds(const ScanFindings& found);
