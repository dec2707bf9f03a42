#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

// The string that holds every name handed to the host. The host receives pointers to the
// string's own NUL-terminated buffer, valid while the owning object lives.
//
// Invariants: capacity >= length + 2, the buffer is never null, buffer[length] is NUL.
template <class T>
class CBasicString {
public:
    static constexpr uint32_t kWholeText = 0xFFFFFFFF;
    static constexpr int32_t kInitialCapacity = 6;
    static constexpr size_t kFormatBufferChars = 16384;

    CBasicString() { Init(); }

    // Copies length characters of text, or the whole text up to its NUL when length is
    // kWholeText (a null text then counts as empty). An explicit length may include NULs.
    // Delegating to the default constructor makes the object complete before the copy can run
    // out of memory, so that the destructor frees the first buffer then.
    explicit CBasicString(const T* text, uint32_t length = kWholeText) : CBasicString() {
        if (length == kWholeText)
            length = text != nullptr ? CountToNul(text) : 0;
        Assign(text, length);
    }

    CBasicString(const CBasicString& other) : CBasicString() {
        Assign(other.m_buffer, other.m_length);
    }

    CBasicString& operator=(const CBasicString&) = delete;

    virtual ~CBasicString() { delete[] m_buffer; }

    // Makes room for n characters and a terminator. Grows to 2n + 2; never shrinks. Characters
    // beyond the old capacity are left for the caller to write.
    void Reserve(uint32_t n) {
        if (static_cast<int64_t>(m_capacity) >= static_cast<int64_t>(n) + 2)
            return;
        const uint64_t grown = 2 * static_cast<uint64_t>(n) + 2;
        if (grown > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            throw std::bad_alloc();
        T* buffer = new T[grown];
        std::memcpy(buffer, m_buffer, sizeof(T) * static_cast<size_t>(m_capacity));
        delete[] m_buffer;
        m_buffer = buffer;
        m_capacity = static_cast<int32_t>(grown);
    }

    // printf-style formatting in the manner of the wide printf family, replacing the contents.
    // Output beyond kFormatBufferChars - 1 characters is cut off.
    void Format(const T* format, ...) {
        T temp[kFormatBufferChars];
        temp[0] = 0;
        va_list args;
        va_start(args, format);
        vswprintf(temp, kFormatBufferChars, format, args);
        va_end(args);
        // Some run-times leave a truncated result unterminated; the cut is at the last character.
        temp[kFormatBufferChars - 1] = 0;
        const uint32_t formatted = CountToNul(temp);
        Reserve(formatted);
        const uint32_t copy = formatted + 1 <= static_cast<uint32_t>(m_capacity)
                                  ? formatted + 1
                                  : static_cast<uint32_t>(m_capacity);
        std::memcpy(m_buffer, temp, sizeof(T) * copy);
        UpdateLength();
    }

    const T* GetBuffer() const { return m_buffer; }
    T* GetBuffer() { return m_buffer; }
    uint32_t GetLength() const { return m_length; }
    int32_t GetCapacity() const { return m_capacity; }

    // Sets the length from the characters before the first NUL, after a direct write.
    void UpdateLength() {
        uint32_t length = 0;
        while (length < static_cast<uint32_t>(m_capacity) && m_buffer[length] != 0)
            ++length;
        m_length = length;
    }

private:
    void Init() {
        m_buffer = new T[kInitialCapacity];
        m_buffer[0] = 0;
        m_buffer[1] = 0;
        m_capacity = kInitialCapacity;
        m_length = 0;
    }

    void Assign(const T* text, uint32_t length) {
        Reserve(length);
        if (length > 0)
            std::memcpy(m_buffer, text, sizeof(T) * length);
        m_length = length;
        for (int32_t i = static_cast<int32_t>(length); i < m_capacity; ++i)
            m_buffer[i] = 0;
    }

    static uint32_t CountToNul(const T* text) {
        uint32_t n = 0;
        while (text[n] != 0)
            ++n;
        return n;
    }

    T* m_buffer;
    int32_t m_capacity;
    uint32_t m_length;
};
