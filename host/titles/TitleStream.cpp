#include "host/titles/TitleStream.h"

#include <algorithm>

#include "host/medium/SectorRunHandle.h"

TitleStream::TitleStream(HostBlockAccess& medium, const DiscTitle& title, bool skipErrors)
    : m_medium(medium), m_title(title), m_skipErrors(skipErrors), m_total(title.Bytes()) {}

TitleStream::~TitleStream() = default;

size_t TitleStream::Read(uint8_t* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size && m_cell < m_title.cells.size()) {
        const CellPieces& cell = m_title.cells[m_cell];
        if (m_piece >= cell.pieces.size()) {
            ++m_cell;
            m_piece = 0;
            m_offset = 0;
            continue;
        }
        const FilePiece& piece = cell.pieces[m_piece];
        if (m_offset >= piece.bytes) {
            ++m_piece;
            m_offset = 0;
            continue;
        }
        if (m_openFile != piece.file) {
            m_reader.reset();
            m_openFile = nullptr;
            if (piece.file->entry != nullptr)
                m_handle = OpenAtStart(*piece.file);
            else
                m_handle.reset(
                    new SectorRunHandle(m_medium, piece.file->startSector, piece.file->size));
            m_openFile = piece.file;
            SalvageOptions options;
            options.unreadable = m_skipErrors ? Unreadable::LeaveOut : Unreadable::Fail;
            options.lost = [this, file = piece.file](uint64_t first, uint64_t end,
                                                     const std::string& cause) {
                const uint64_t at = m_readStream + (first - m_readFile);
                m_lost.Add(at, m_readStream + (end - m_readFile));
                m_causes.emplace(at, cause);
                if (m_told)
                    m_told(*file, first, end, cause);
            };
            m_reader = std::make_unique<SalvageReader>(*m_handle, *piece.file, m_medium,
                                                       std::move(options));
        }
        m_readStream = m_consumed;
        m_readFile = piece.firstByte + m_offset;
        const uint64_t want = std::min<uint64_t>(size - filled, piece.bytes - m_offset);
        const SalvageResult got = m_reader->Read(m_readFile, buffer + filled, want);
        filled += static_cast<size_t>(got.delivered);
        m_offset += got.consumed;
        m_consumed += got.consumed;
        if (!got.failure)
            continue;
        const SalvageFailure& failure = *got.failure;
        if (failure.outcome != ReadOutcome::SeekFailed && failure.position >= piece.file->size)
            throw FileReadError(piece.file->path + " ends at byte " +
                                std::to_string(piece.file->size) + ", before the end of the " +
                                "cells of title " + std::to_string(m_title.row.number));
        throw FileReadError(m_reader->Describe(failure), m_reader->SectorLost(failure));
    }
    return filled;
}

std::vector<LostSectors> TitleStream::Lost() const {
    std::vector<LostSectors> lost;
    auto range = m_lost.begin();
    uint64_t lostBefore = 0;  // bytes of the ranges before *range
    uint64_t pieceStart = 0;  // in the stream without losses
    for (const CellPieces& cell : m_title.cells) {
        // Where the lost bytes lie within the cell, as a share of the cell's playing time; a
        // cell cut short by the end of its files counts its sectors beyond them too.
        const uint64_t cellBytes = cell.Bytes();
        const uint64_t cellMs = cell.cell->playbackTime.Milliseconds();
        const auto at = [&](uint64_t byte) {
            return cell.cell->startMs + (cellBytes == 0 ? 0 : cellMs * byte / cellBytes);
        };
        uint64_t before = 0;  // bytes of the cell before the piece
        for (const FilePiece& piece : cell.pieces) {
            const uint64_t pieceEnd = pieceStart + piece.bytes;
            while (range != m_lost.end() && range->first < pieceEnd) {
                const uint64_t first = std::max(range->first, pieceStart);
                const uint64_t end = std::min(range->second, pieceEnd);
                const uint64_t fileByte = piece.firstByte + (first - pieceStart);
                const auto addCauses = [&](LostSectors& entry) {
                    for (auto c = m_causes.lower_bound(first);
                         c != m_causes.end() && c->first < end; ++c)
                        if (std::find(entry.causes.begin(), entry.causes.end(), c->second) ==
                            entry.causes.end())
                            entry.causes.push_back(c->second);
                };
                if (!lost.empty() && lost.back().file == piece.file &&
                    lost.back().firstByte + lost.back().bytes == fileByte) {
                    addCauses(lost.back());
                    lost.back().bytes += end - first;
                    lost.back().toMs = at(before + (end - pieceStart));
                } else {
                    LostSectors entry;
                    entry.file = piece.file;
                    entry.firstByte = fileByte;
                    entry.bytes = end - first;
                    entry.streamPosition = range->first - lostBefore;
                    entry.fromMs = at(before + (first - pieceStart));
                    entry.toMs = at(before + (end - pieceStart));
                    addCauses(entry);
                    lost.push_back(entry);
                }
                if (range->second > pieceEnd)
                    break;  // the range goes on in the next piece
                lostBefore += range->second - range->first;
                ++range;
            }
            before += piece.bytes;
            pieceStart = pieceEnd;
        }
    }
    return lost;
}
