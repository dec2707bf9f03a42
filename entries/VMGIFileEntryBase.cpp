/*
 * Holds the name, size and times a file entry reports, in members that both constructors fill and
 * nothing here changes later. Missing times become zero records on the way in, so the getters copy
 * out without asking whether a time was given. All three go through one helper that refuses a null
 * target.
 */
#include "entries/VMGIFileEntryBase.h"

namespace {

TarnFSTime CopyOrZero(const TarnFSTime* time) {
    return time != nullptr ? *time : TarnFSTime{};
}

// Nothing is written on refusal; otherwise the caller's whole record is overwritten.
uint32_t CopyTime(const TarnFSTime& source, TarnFSTime* target) {
    if (target == nullptr)
        return kTarnFSInvalidArgument;
    *target = source;
    return kTarnFSOk;
}

}  // namespace

CVMGIFileEntryBase::CVMGIFileEntryBase(const wchar_t* name, int64_t size,
                                       const TarnFSTime* changeTime, const TarnFSTime* creationTime)
    : m_size(size),
      m_name(name),
      m_changeTime(CopyOrZero(changeTime)),
      m_creationTime(CopyOrZero(creationTime)) {}

CVMGIFileEntryBase::CVMGIFileEntryBase(const CVMGIFileEntryBase& other)
    : CEntryExtensionCollector(),
      m_size(other.m_size),
      m_name(other.m_name),
      m_changeTime(other.m_changeTime),
      m_creationTime(other.m_creationTime) {}

uint32_t CVMGIFileEntryBase::GetTime1(TarnFSTime* time) {
    return CopyTime(m_changeTime, time);
}

uint32_t CVMGIFileEntryBase::GetTime2(TarnFSTime* time) {
    return CopyTime(m_changeTime, time);
}

uint32_t CVMGIFileEntryBase::GetTime3(TarnFSTime* time) {
    return CopyTime(m_creationTime, time);
}
