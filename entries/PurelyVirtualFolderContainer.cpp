#include "entries/PurelyVirtualFolderContainer.h"

#include "support/TarnFSTimeAdaptor.h"

namespace {

uint32_t CopyTime(const TarnFSTime& source, TarnFSTime* target) {
    if (target == nullptr)
        return kTarnFSInvalidArgument;
    *target = source;
    return kTarnFSOk;
}

}  // namespace

CPurelyVirtualFolderContainer::CPurelyVirtualFolderContainer(const wchar_t* name) : m_name(name) {
    CTarnFSTimeAdaptor::FillWithNow(&m_changeTime);
    m_creationTime = m_changeTime;
}

CPurelyVirtualFolderContainer::CPurelyVirtualFolderContainer(
    const CPurelyVirtualFolderContainer& other)
    : CVirtualFolderContainer(), m_name(other.m_name) {
    // Every child added renews the change time: a clone of a large folder converts the clock
    // once per second, not once per child.
    const CTarnFSTimeAdaptor::SteadyZone steadyZone;
    CTarnFSTimeAdaptor::FillWithNow(&m_changeTime);
    m_creationTime = m_changeTime;
    // In the source's order. Children already added are destroyed by the base destructor
    // should a clone fail to allocate.
    for (ITarnFileSystemEntry* child : other.Children()) {
        if (child == nullptr)
            continue;
        ITarnFileSystemEntry* clone = child->Clone();
        if (clone != nullptr)
            AddChild(clone);
    }
}

ITarnFileSystemEntry* CPurelyVirtualFolderContainer::Clone() {
    return new CPurelyVirtualFolderContainer(*this);
}

uint32_t CPurelyVirtualFolderContainer::GetTime1(TarnFSTime* time) {
    return CopyTime(m_changeTime, time);
}

uint32_t CPurelyVirtualFolderContainer::GetTime2(TarnFSTime* time) {
    return CopyTime(m_changeTime, time);
}

uint32_t CPurelyVirtualFolderContainer::GetTime3(TarnFSTime* time) {
    return CopyTime(m_creationTime, time);
}

void CPurelyVirtualFolderContainer::AddChild(ITarnFileSystemEntry* child) {
    // The child first, so that it is owned (or destroyed) before reading the clock can run out
    // of memory; the change time is the same reading either way.
    CVirtualFolderContainer::AddChild(child);
    CTarnFSTimeAdaptor::FillWithNow(&m_changeTime);
}

void CPurelyVirtualFolderContainer::RemoveChild(ITarnFileSystemEntry* child) {
    CTarnFSTimeAdaptor::FillWithNow(&m_changeTime);
    CVirtualFolderContainer::RemoveChild(child);
}
