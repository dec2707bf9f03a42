#pragma once
// A title's MPEG program stream as it plays: the bytes of its cells in program-chain order, read
// through the plug-in's handles on the title video objects, one after the other as one stream.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/salvage/RangeSet.h"
#include "host/salvage/SalvageRead.h"
#include "host/titles/TitleInfo.h"

// Sectors that could not be read and were left out of the stream.
struct LostSectors {
    const TreeNode* file = nullptr;
    uint64_t firstByte = 0;  // in the file
    uint64_t bytes = 0;
    uint64_t streamPosition = 0;  // bytes of the stream delivered before the gap
    uint64_t fromMs = 0;          // the stretch of the title they played, estimated from the
    uint64_t toMs = 0;            // position within their cell
    // What the medium said of the reads given up on ("marked unreadable", "sense 03/11/00 (...)"),
    // each once, in the order of the stream.
    std::vector<std::string> causes;
};

class TitleStream {
public:
    // With skipErrors, a sector that the medium cannot deliver is left out and noted in Lost();
    // otherwise Read throws FileReadError naming the file, the sector and the reason. The title
    // must have its details; the medium its files lie on and the title outlive the stream. A
    // file that no entry of the plug-in offers (an unlisted recording's) is read from the
    // medium, its sectors as its node maps them.
    TitleStream(HostBlockAccess& medium, const DiscTitle& title, bool skipErrors);
    TitleStream(DiscSession& disc, const DiscTitle& title, bool skipErrors)
        : TitleStream(disc.Medium(), title, skipErrors) {}
    ~TitleStream();
    TitleStream(const TitleStream&) = delete;
    TitleStream& operator=(const TitleStream&) = delete;

    // Told of the bytes [first, end) of a file given up on as they are, with what the medium
    // said; for a caller that shows them as they come rather than at the end (Lost()).
    using LostSink = std::function<void(const TreeNode& file, uint64_t first, uint64_t end,
                                        const std::string& cause)>;
    void TellLost(LostSink told) { m_told = std::move(told); }

    // Fills buffer with up to size bytes of the stream; returns how many, 0 at its end.
    size_t Read(uint8_t* buffer, size_t size);

    // The bytes the stream would hold without losses.
    uint64_t Total() const { return m_total; }
    // Bytes delivered or left out so far.
    uint64_t Consumed() const { return m_consumed; }
    // What was left out so far, in the order of the stream: one entry for each run of sectors
    // that follow one another in their file.
    std::vector<LostSectors> Lost() const;

private:
    HostBlockAccess& m_medium;
    const DiscTitle& m_title;
    bool m_skipErrors;
    uint64_t m_total = 0;
    uint64_t m_consumed = 0;
    size_t m_cell = 0;
    size_t m_piece = 0;
    uint64_t m_offset = 0;  // into the current piece
    const TreeNode* m_openFile = nullptr;
    TarnPtr<ITarnFileSystemFileHandle> m_handle;
    std::unique_ptr<SalvageReader> m_reader;  // reads m_openFile through m_handle
    // Where the read under way started: in the stream (Consumed()) and in the open file.
    uint64_t m_readStream = 0;
    uint64_t m_readFile = 0;
    // The bytes left out, as positions in the stream without losses.
    RangeSet m_lost;
    LostSink m_told;
    // The cause of each read given up on, by the first of its bytes in the stream.
    std::map<uint64_t, std::string> m_causes;
};
