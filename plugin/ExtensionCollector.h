#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/TarnObject.h"

// The owned, ordered list of extensions that every host-facing object carries. Implements the
// extension functions of TInterface and adds RemoveExtension in the slot right after them (after
// the destructor slot, which the concrete class supplies).
template <class TInterface, class TExtension, class TType>
class CExtensionCollector : public TInterface {
public:
    CExtensionCollector() = default;
    CExtensionCollector(const CExtensionCollector&) = delete;
    CExtensionCollector& operator=(const CExtensionCollector&) = delete;

    uint32_t GetExtensionCount() override { return static_cast<uint32_t>(m_extensions.size()); }

    TExtension* GetExtension(int32_t index) override {
        if (index < 0 || static_cast<uint64_t>(index) >= m_extensions.size())
            return nullptr;
        return m_extensions[static_cast<size_t>(index)];
    }

    // Walks the list through the virtual count and element functions, so that a derived class
    // overriding them changes what is found.
    TExtension* FindExtension(TType type) override {
        if (this->GetExtensionCount() == 0)
            return nullptr;
        for (int32_t index = 0;; ++index) {
            TExtension* extension = this->GetExtension(index);
            if (extension != nullptr && extension->GetType() == type)
                return extension;
            if (static_cast<uint64_t>(index) + 1 >= this->GetExtensionCount())
                break;
        }
        return nullptr;
    }

    // Takes the extension out of the list without destroying it; ownership returns to the caller.
    virtual void RemoveExtension(TExtension* extension) {
        for (auto it = m_extensions.begin(); it != m_extensions.end(); ++it) {
            if (*it == extension) {
                m_extensions.erase(it);
                return;
            }
        }
    }

    // Appends a non-null extension and takes ownership of it, also when the list cannot grow
    // (the extension is destroyed and the allocation failure goes on); null is ignored.
    void AddExtension(TExtension* extension) {
        if (extension == nullptr)
            return;
        TarnPtr<TExtension> owned(extension);
        m_extensions.push_back(extension);
        owned.release();
    }

protected:
    // Runs after the derived destructor: destroys the extensions first to last, each through its
    // destructor slot.
    ~CExtensionCollector() {
        for (TExtension* extension : m_extensions)
            TarnDestroy(extension);
    }

private:
    std::vector<TExtension*> m_extensions;
};
