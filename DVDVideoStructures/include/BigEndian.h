#pragma once
// Multi-byte fields of the DVD-Video records, stored most significant byte first. A field holds
// nothing but its bytes and has no alignment, so records built from these types are exact byte
// images of the disc and can be moved as blocks; values are converted only when got or set.

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <class TValue, std::size_t TBytes>
class BigEndianField {
public:
    using value_type = TValue;
    static constexpr std::size_t kBytes = TBytes;

    // The bytes as an unsigned number, the first byte most significant.
    TValue Get() const {
        TValue value = 0;
        for (std::size_t i = 0; i < TBytes; ++i) {
            value = static_cast<TValue>((value << 8) | bytes[i]);
        }
        return value;
    }

    // Stores the value's low bits, the least significant byte last.
    void Set(TValue value) {
        for (std::size_t i = TBytes; i-- > 0;) {
            bytes[i] = static_cast<uint8_t>(value & 0xFF);
            value = static_cast<TValue>(value >> 8);
        }
    }

    uint8_t bytes[TBytes];
};

using BigEndian16 = BigEndianField<uint16_t, 2>;
using BigEndian32 = BigEndianField<uint32_t, 4>;
using BigEndian64 = BigEndianField<uint64_t, 8>;

static_assert(sizeof(BigEndian16) == 2 && alignof(BigEndian16) == 1, "BigEndian16 is 2 bytes");
static_assert(sizeof(BigEndian32) == 4 && alignof(BigEndian32) == 1, "BigEndian32 is 4 bytes");
static_assert(sizeof(BigEndian64) == 8 && alignof(BigEndian64) == 1, "BigEndian64 is 8 bytes");
static_assert(std::is_trivially_copyable<BigEndian64>::value, "fields are moved as raw bytes");

// A view on bits [TShift, TShift + TWidth) of one big-endian word; bit 0 is the word's least
// significant bit. TWord may be const for a read-only view.
//
// Set is a read-modify-write of the whole word and does not cut the value to the field's width:
// bits of the value above the width land in the word's bits above the field. Callers that need
// a clean neighbour pass values that fit.
template <class TWord, unsigned TShift, unsigned TWidth>
class BigEndianBitField {
public:
    using word_type = std::remove_const_t<TWord>;
    using value_type = typename word_type::value_type;
    static constexpr unsigned kWordBits = 8 * word_type::kBytes;
    static_assert(TWidth > 0 && TShift + TWidth <= kWordBits, "the field lies inside its word");

    static constexpr value_type kLowMask =
        TWidth >= kWordBits ? static_cast<value_type>(~value_type{0})
                            : static_cast<value_type>((uint64_t{1} << (TWidth % 64)) - 1);
    static constexpr value_type kMask = static_cast<value_type>(uint64_t{kLowMask} << TShift);

    explicit BigEndianBitField(TWord& word) : word_(word) {}

    value_type Get() const { return static_cast<value_type>((word_.Get() >> TShift) & kLowMask); }

    void Set(value_type value) {
        const uint64_t cleared = word_.Get() & static_cast<value_type>(~kMask);
        word_.Set(static_cast<value_type>(cleared | (uint64_t{value} << TShift)));
    }

private:
    TWord& word_;
};
