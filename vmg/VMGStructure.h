#pragma once
// The Video Manager synthesised from a recorder's temporary VMGI: VMGI_MAT with its first-play
// program chain, the title search pointer table and the title set attribute table, laid out as
// the image of VIDEO_TS.IFO (each table from a sector boundary).

#include <cstdint>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_ATRT.h"
#include "tempvmgi/TempVMGI.h"

class CVMGStructure {
public:
    // Builds the whole Video Manager; tempVMGI is used only during construction.
    explicit CVMGStructure(const CTempVMGI& tempVMGI);

    // The image's length in bytes: a whole number of 2048-byte sectors.
    uint32_t GetImageSize();
    // Writes the image into buffer, which holds at least GetImageSize() bytes.
    void DumpImage(uint8_t* buffer);

private:
    void Build(const CTempVMGI& tempVMGI);
    void BuildVMGI_MAT(const CTempVMGI& tempVMGI);
    void BuildTT_SRPT(const CTempVMGI& tempVMGI);
    void BuildVTS_ATRT(const CTempVMGI& tempVMGI);
    void FixSectorAddresses(const CTempVMGI& tempVMGI);

    const CTempVMGI& m_tempVMGI;
    DVDVideo::VMGI_MAT m_vmgiMat;
    DVDVideo::TT_SRPT m_ttSrpt;
    DVDVideo::VTS_ATRT m_vtsAtrt;
};
