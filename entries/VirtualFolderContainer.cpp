#include "entries/VirtualFolderContainer.h"

CVirtualFolderContainer::~CVirtualFolderContainer() {
    DestroyChildren();
}

uint32_t CVirtualFolderContainer::GetFirstChild(ITarnFileSystemEntry** child) {
    if (child == nullptr)
        return kTarnFSInvalidArgument;
    *child = m_children.empty() ? nullptr : *m_children.begin();
    return kTarnFSOk;
}

uint32_t CVirtualFolderContainer::GetNextChild(ITarnFileSystemEntry** child) {
    if (child == nullptr)
        return kTarnFSInvalidArgument;
    auto it = m_children.find(*child);
    if (it == m_children.end())
        return kTarnFSInvalidArgument;
    ++it;
    *child = it == m_children.end() ? nullptr : *it;
    return kTarnFSOk;
}

uint32_t CVirtualFolderContainer::ReleaseChild(ITarnFileSystemEntry** child) {
    if (child == nullptr || m_children.count(*child) == 0)
        return kTarnFSInvalidArgument;
    *child = nullptr;
    return kTarnFSOk;
}

uint32_t CVirtualFolderContainer::OpenFile(ITarnFileSystemFileHandle**) {
    return kTarnFSNotAFile;
}

void CVirtualFolderContainer::AddChild(ITarnFileSystemEntry* child) {
    // Owned from the call on: should the set fail to grow, the child is destroyed, not lost.
    // Inserting an entry that is already a child allocates nothing.
    TarnPtr<ITarnFileSystemEntry> owned(child);
    m_children.insert(child);
    owned.release();
}

void CVirtualFolderContainer::RemoveChild(ITarnFileSystemEntry* child) {
    m_children.erase(child);
}

void CVirtualFolderContainer::RemoveAllChildren(int32_t destroy) {
    if (destroy != 0)
        DestroyChildren();
    else
        m_children.clear();
}

void CVirtualFolderContainer::DestroyChildren() {
    // Emptied first, so that nothing in the set points at a destroyed entry while the children
    // are being destroyed.
    std::set<ITarnFileSystemEntry*> children;
    children.swap(m_children);
    for (ITarnFileSystemEntry* child : children)
        TarnDestroy(child);
}
