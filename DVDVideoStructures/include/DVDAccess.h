#pragma once
// The byte stream through which a table reads or writes itself. Tables call it through the
// virtual table, so the slots are never reordered or inserted.

#include <cstdint>

class IDVDAccess {
public:
    // Slot 0. Delivers up to count bytes into buffer and returns how many it delivered. With a
    // null buffer it passes over count bytes instead; the answer counts them the same way.
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    // Slot 1. Takes up to count bytes from buffer and returns how many it accepted. With a null
    // buffer it receives count zero bytes.
    virtual uint32_t Write(const void* buffer, uint32_t count) = 0;

    // An answer below count means no more data or no more room.

protected:
    // Streams live on the stack for one call and are never destroyed through this interface.
    ~IDVDAccess() = default;
};
