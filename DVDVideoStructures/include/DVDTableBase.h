#pragma once
// The frame every DVD-Video table stands on: the table interface, the byte counter and the
// shared read and write steps the tables are made of.
//
// Every Read and Write sets the counter to 0 and each step adds the bytes it consumed or
// produced, padding and skipped bytes included, so the counter is always the offset of the next
// byte from the table's own first byte, and the table's length after a successful pass. Lengths
// are never stored: GetSize(1) measures them by writing into a stream that keeps nothing.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "DVDVideoStructures/include/DVDAccess.h"
#include "DVDVideoStructures/include/DVDResult.h"

// Slots are fixed: 0 GetSize, 1 Read, 2 Write.
class IDVDTable {
public:
    // The table's length in bytes: measured afresh when recompute is non-zero, otherwise what
    // the last Read or Write left in the counter.
    virtual uint32_t GetSize(uint32_t recompute) = 0;
    // Replaces the table's contents with what access delivers.
    virtual CDVDResult Read(IDVDAccess& access) = 0;
    // Writes the table's bytes to access.
    virtual CDVDResult Write(IDVDAccess& access) = 0;

protected:
    // Tables are members of their owners and are never destroyed through this interface.
    ~IDVDTable() = default;
};

class CDVDTableBase : public IDVDTable {
public:
    // Source name of the shared steps' failures; each table replaces it with its own.
    static constexpr const char* kSourceName =
        "dvdvideostructures\\dvdvideo\\highlevel\\../../include/DVDTableBase";
    // The lines the shared steps report: fixed values of the result, not lines of this file
    // (see CDVDResult). Each table restates them with the line of its own step.
    static constexpr uint32_t kLineReadRecord = 115;
    static constexpr uint32_t kLineWriteRecord = 124;
    static constexpr uint32_t kLineReadArray = 138;
    static constexpr uint32_t kLineWriteArray = 153;

    // Accepts and delivers everything and moves no byte: writing a table into it only refreshes
    // the table's counter.
    class CDummyDump final : public IDVDAccess {
    public:
        uint32_t Read(void*, uint32_t count) override { return count; }
        uint32_t Write(const void*, uint32_t count) override { return count; }
    };

    uint32_t GetSize(uint32_t recompute) override;

protected:
    CDVDTableBase() = default;
    ~CDVDTableBase() = default;
    CDVDTableBase(const CDVDTableBase&) = default;
    CDVDTableBase& operator=(const CDVDTableBase&) = default;

    // A packed record: a byte image with no padding and no pointers.
    template <class TRecord>
    static constexpr bool IsRecord() {
        return std::is_trivially_copyable<TRecord>::value && alignof(TRecord) == 1;
    }

    // Reads the record's bytes straight into it. Short: code 2 and the counter unchanged; the
    // record holds whatever was delivered.
    template <class TRecord>
    CDVDResult ReadRecord(IDVDAccess& access, TRecord& record) {
        static_assert(IsRecord<TRecord>(), "records are packed byte images");
        if (access.Read(&record, sizeof(TRecord)) < sizeof(TRecord)) {
            return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, kLineReadRecord);
        }
        m_byteCount += sizeof(TRecord);
        return CDVDResult::Success();
    }

    // Short: code 1 and the counter unchanged.
    template <class TRecord>
    CDVDResult WriteRecord(IDVDAccess& access, const TRecord& record) {
        static_assert(IsRecord<TRecord>(), "records are packed byte images");
        if (access.Write(&record, sizeof(TRecord)) < sizeof(TRecord)) {
            return CDVDResult::Failure(CDVDResult::kShortWrite, kSourceName, kLineWriteRecord);
        }
        m_byteCount += sizeof(TRecord);
        return CDVDResult::Success();
    }

    // Replaces the list with n records (none when n <= 0). On a short element the loop stops:
    // the elements read before it stay in the list and the counter holds their bytes.
    template <class TRecord>
    CDVDResult ReadArray(IDVDAccess& access, int32_t n, std::vector<TRecord>& list) {
        static_assert(IsRecord<TRecord>(), "records are packed byte images");
        list.clear();
        for (int32_t i = 0; i < n; ++i) {
            TRecord element;
            if (access.Read(&element, sizeof(TRecord)) < sizeof(TRecord)) {
                return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, kLineReadArray);
            }
            list.push_back(element);
            m_byteCount += sizeof(TRecord);
        }
        return CDVDResult::Success();
    }

    // Writes the first n records, but never more than the list holds.
    template <class TRecord>
    CDVDResult WriteArray(IDVDAccess& access, int32_t n, const std::vector<TRecord>& list) {
        static_assert(IsRecord<TRecord>(), "records are packed byte images");
        for (int32_t i = 0; i < n && static_cast<std::size_t>(i) < list.size(); ++i) {
            if (access.Write(&list[i], sizeof(TRecord)) < sizeof(TRecord)) {
                return CDVDResult::Failure(CDVDResult::kShortWrite, kSourceName, kLineWriteArray);
            }
            m_byteCount += sizeof(TRecord);
        }
        return CDVDResult::Success();
    }

    // Passes over the bytes up to offset. A table never moves backwards: an offset at or below
    // the counter (or more than 2^31 - 1 beyond it) moves nothing. The stream's answer is not
    // examined; a source that ended makes the next record read fail.
    void SkipTo(IDVDAccess& access, uint32_t offset);
    // Writes zero bytes up to offset, on the same terms as SkipTo.
    void PadTo(IDVDAccess& access, uint32_t offset);

    // The nested table counts from its own first byte; on success the counter grows by the
    // bytes it consumed or produced. Its failure is passed on unchanged.
    CDVDResult ReadNested(IDVDAccess& access, IDVDTable& table);
    CDVDResult WriteNested(IDVDAccess& access, IDVDTable& table);

    // A step's failure as this table reports it: the shared step's code, the table's own
    // source name and line.
    static CDVDResult Restate(const CDVDResult& failure, const char* file, uint32_t line) {
        return CDVDResult::Failure(failure.code, file, line);
    }

    // How far SkipTo or PadTo moves from counter to offset: the difference taken as a signed
    // 32-bit number, and 0 when it is not positive.
    static uint32_t Distance(uint32_t counter, uint32_t offset) {
        const int32_t k = static_cast<int32_t>(offset - counter);
        return k > 0 ? static_cast<uint32_t>(k) : 0;
    }

    uint32_t m_byteCount = 0;
};
