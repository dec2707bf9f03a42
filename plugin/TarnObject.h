#pragma once
// How host-facing objects are destroyed: through their interface, never with a bare delete of a
// pointer that the plug-in, the host or a test did not allocate itself. Every owner (the host,
// the driver, the volume, folders, collectors, our tools and tests) goes through TarnDestroy or
// holds the object in a TarnPtr.

#include <memory>

template <class T>
void TarnDestroy(T* object) {
    delete object;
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
