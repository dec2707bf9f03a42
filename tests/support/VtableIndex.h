#pragma once
// The virtual-table index of a virtual member function, read from its member-function pointer.
// Itanium C++ ABI (g++, clang, mingw-w64): a pointer to a virtual member holds 1 + the byte
// offset of its entry in the table. Our interfaces have no C++ virtual destructor (which that
// ABI would give two entries), so the index is the host's slot number.

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class MemberFunction>
std::ptrdiff_t VtableIndex(MemberFunction function) {
    static_assert(sizeof(MemberFunction) == 2 * sizeof(std::uintptr_t),
                  "expects the Itanium layout of member-function pointers");
    std::uintptr_t words[2];
    std::memcpy(words, &function, sizeof words);
    if ((words[0] & 1) == 0)
        return -1;  // not virtual
    return static_cast<std::ptrdiff_t>((words[0] - 1) / sizeof(void*));
}
