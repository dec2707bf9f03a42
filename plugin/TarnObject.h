#pragma once
// How host-facing objects are destroyed.
//
// The host is built with Microsoft's C++ compiler. There a virtual destructor is one slot of the
// virtual table: the deleting destructor, called with one 32-bit flags argument (thiscall, the
// callee pops it), which destroys the object, frees its memory when bit 0 is set, and returns
// the object's address; `delete` through an interface is a call of that slot with 1. Other
// compilers give a virtual destructor two entries, which would move every later slot. So the
// interfaces declare that slot as an ordinary virtual function, DeletingDestructor, and keep
// their C++ destructors protected and non-virtual; no host-facing class has a virtual destructor.
//
// Every owner destroys through the slot: the host with its `delete`, the plug-in (driver →
// volume → root → children, collectors → extensions), our tools and tests with TarnDestroy or a
// TarnPtr. One way to destroy means nothing is destroyed twice or freed by the wrong allocator.

#include <cstdint>
#include <memory>
#include <type_traits>

// Bit 0 of the destructor slot's flags: free the object's memory after destroying it.
constexpr uint32_t kTarnDestroyFreeMemory = 1;

// The destructor slot of a concrete class, which overrides it as
//     void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }
// The class must be final: the slot destroys it as exactly this type, and frees it with the
// allocator that plain new took it from (the plug-in's own, in the plug-in).
template <class T>
void* TarnDeleteSelf(T* self, uint32_t flags) {
    static_assert(std::is_final<T>::value,
                  "only a final class may destroy itself: a subclass would be destroyed as this "
                  "type");
    if ((flags & kTarnDestroyFreeMemory) != 0)
        delete self;
    else
        self->~T();
    return self;
}

// Destroys and frees a host-facing object through its destructor slot; null is ignored.
template <class T>
void TarnDestroy(T* object) {
    if (object != nullptr)
        object->DeletingDestructor(kTarnDestroyFreeMemory);
}

struct TarnDelete {
    template <class T>
    void operator()(T* object) const {
        TarnDestroy(object);
    }
};

// Sole ownership of a host-facing object.
template <class T>
using TarnPtr = std::unique_ptr<T, TarnDelete>;
