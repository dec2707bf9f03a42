#pragma once
#include <cstdint>
#include <set>

#include "entries/EntryExtensionCollector.h"

// Everything a folder does with its children: holds them, hands them to the host one after
// another in ascending order of their pointer values, and owns them. Name, medium position and
// times are left to a subclass.
class CVirtualFolderContainer : public CEntryExtensionCollector {
public:
    CVirtualFolderContainer() = default;
    CVirtualFolderContainer(const CVirtualFolderContainer&) = delete;
    CVirtualFolderContainer& operator=(const CVirtualFolderContainer&) = delete;
    uint32_t GetFirstChild(ITarnFileSystemEntry** child) override;
    // 8 and the argument untouched when it does not hold a child of this folder.
    uint32_t GetNextChild(ITarnFileSystemEntry** child) override;
    // Only clears the caller's pointer: the child stays in the folder and stays owned by it.
    uint32_t ReleaseChild(ITarnFileSystemEntry** child) override;
    uint32_t OpenFile(ITarnFileSystemFileHandle** handle) override;
    uint64_t GetSize() override { return 0; }
    int32_t IsFolder() override { return 1; }

    // Slots 17 to 19, after the collector's RemoveExtension; the plug-in calls them on its own
    // folders, the host does not know them.
    // Takes ownership, also when it fails for want of memory (the child is destroyed); an
    // entry that is already a child is not added again.
    virtual void AddChild(ITarnFileSystemEntry* child);
    // Hands ownership back to the caller; an entry that is not a child changes nothing.
    virtual void RemoveChild(ITarnFileSystemEntry* child);
    // Destroys the children when destroy is non-zero; empties the folder in either case.
    virtual void RemoveAllChildren(int32_t destroy);

protected:
    // Destroys every child through its destructor slot, then the collector destroys the
    // extensions.
    ~CVirtualFolderContainer();

    const std::set<ITarnFileSystemEntry*>& Children() const { return m_children; }

private:
    void DestroyChildren();

    std::set<ITarnFileSystemEntry*> m_children;
};
