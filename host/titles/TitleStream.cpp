#include "host/titles/TitleStream.h"

#include <algorithm>

TitleStream::TitleStream(DiscSession& disc, const DiscTitle& title, bool skipErrors)
    : m_disc(disc), m_title(title), m_skipErrors(skipErrors), m_total(title.Bytes()) {}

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
            m_handle = OpenAtStart(*piece.file);
            m_openFile = piece.file;
        }
        const uint64_t position = piece.firstByte + m_offset;
        const uint64_t want = std::min<uint64_t>(size - filled, piece.bytes - m_offset);
        const ReadResult got = ReadAt(*m_handle, position, buffer + filled, want);
        filled += static_cast<size_t>(got.bytes);
        m_offset += got.bytes;
        m_consumed += got.bytes;
        m_delivered += got.bytes;
        if (got.outcome == ReadOutcome::Complete)
            continue;
        if (got.outcome == ReadOutcome::SeekFailed)
            throw FileReadError("cannot seek to byte " + std::to_string(position) + " of " +
                                piece.file->path + " on the disc");
        if (piece.firstByte + m_offset >= piece.file->size)
            throw FileReadError(piece.file->path + " ends at byte " +
                                std::to_string(piece.file->size) + ", before the end of the " +
                                "cells of title " + std::to_string(m_title.row.number));
        const uint64_t failedAt = piece.firstByte + m_offset;
        if (!m_skipErrors || !IsSectorFailure(got.status))
            throw FileReadError(
                DescribeReadFailure(m_disc.Medium(), *piece.file, failedAt, got.status));
        // The sector at failedAt is left out; the stream goes on with the next one.
        const uint64_t lost = std::min<uint64_t>(kTarnSectorSize - failedAt % kTarnSectorSize,
                                                 piece.bytes - m_offset);
        Lose(cell, piece, m_offset, lost);
        m_offset += lost;
        m_consumed += lost;
    }
    return filled;
}

void TitleStream::Lose(const CellPieces& cell, const FilePiece& piece, uint64_t offset,
                       uint64_t bytes) {
    // Where the lost bytes lie within the cell, as a share of the cell's playing time.
    uint64_t cellBytes = 0, before = 0;
    for (const FilePiece& p : cell.pieces) {
        if (&p == &piece)
            before = cellBytes + offset;
        cellBytes += p.bytes;
    }
    const uint64_t cellMs = cell.cell->playbackTime.Milliseconds();
    const auto at = [&](uint64_t byte) {
        return cell.cell->startMs + (cellBytes == 0 ? 0 : cellMs * byte / cellBytes);
    };
    const uint64_t fromByte = piece.firstByte + offset;
    if (!m_lost.empty() && m_lost.back().file == piece.file &&
        m_lost.back().firstByte + m_lost.back().bytes == fromByte) {
        m_lost.back().bytes += bytes;
        m_lost.back().toMs = at(before + bytes);
        return;
    }
    LostSectors lost;
    lost.file = piece.file;
    lost.firstByte = fromByte;
    lost.bytes = bytes;
    lost.streamPosition = m_delivered;
    lost.fromMs = at(before);
    lost.toMs = at(before + bytes);
    m_lost.push_back(lost);
}
