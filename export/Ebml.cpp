/*
 * Appends EBML elements to a byte buffer, each as an ID, a size and a payload. Values whose length
 * is known are written in one pass. A master element is opened with a placeholder size by
 * BeginMaster, filled by further Put calls, and closed by EndMaster, which patches the size in
 * place.
 */
#include "export/Ebml.h"

#include <cstring>
#include <stdexcept>

namespace ebml {

namespace {

// The bytes of value, big-endian, in the shortest form that keeps its value (one at least).
size_t UnsignedBytes(uint64_t value) {
    size_t n = 1;
    // The bound also keeps the shift below 64, where it would be undefined.
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    return n;
}

// Readers extend the sign from the top bit, so that bit must agree with the value: 127 and -128
// fit 1 byte, 128 needs 2.
size_t SignedBytes(int64_t value) {
    size_t n = 1;
    while (n < 8) {
        const int64_t low = -(int64_t{1} << (8 * n - 1));
        const int64_t high = (int64_t{1} << (8 * n - 1)) - 1;
        if (value >= low && value <= high)
            break;
        ++n;
    }
    return n;
}

void PutBigEndian(Buffer& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

size_t IdBytes(uint32_t id) {
    if (id >= 0x1000000)
        return 4;
    if (id >= 0x10000)
        return 3;
    return id >= 0x100 ? 2 : 1;
}

// An ID already contains its length marker, so it is written as it stands.
void PutId(Buffer& out, uint32_t id) {
    PutBigEndian(out, id, IdBytes(id));
}

size_t SizeBytes(uint64_t size) {
    size_t n = 1;
    // Each byte adds 7 value bits, and all ones is reserved for an unknown size. One byte
    // therefore holds up to 126, and 127 takes two.
    while (n < kLongestSize && size > (uint64_t{1} << (7 * n)) - 2)
        ++n;
    return n;
}

void PatchSize(uint8_t* field, uint64_t size, size_t length) {
    if (length < 1 || length > kLongestSize || size > (uint64_t{1} << (7 * length)) - 2)
        throw std::length_error("an EBML size does not fit its field");
    // The marker bit sits just above the value bits and tells the reader the field's length: 126
    // in 1 byte is FE, 127 in 2 is 40 7F.
    const uint64_t coded = size | (uint64_t{1} << (7 * length));
    for (size_t i = 0; i < length; ++i)
        field[i] = static_cast<uint8_t>(coded >> (8 * (length - 1 - i)));
}

void PutSize(Buffer& out, uint64_t size, size_t length) {
    if (length == 0)
        length = SizeBytes(size);
    // Grown before the pointer is taken, since growing may move the buffer.
    out.resize(out.size() + length);
    PatchSize(out.data() + out.size() - length, size, length);
}

void PutUnknownSize(Buffer& out, size_t length) {
    // Marker and value bits all ones: FF for length 1, 01 and seven FF for length 8. The length
    // must be 1 to 8.
    out.push_back(static_cast<uint8_t>(0xFF >> (length - 1)));
    for (size_t i = 1; i < length; ++i)
        out.push_back(0xFF);
}

void PutUnsigned(Buffer& out, uint32_t id, uint64_t value) {
    const size_t n = UnsignedBytes(value);
    PutId(out, id);
    PutSize(out, n);
    PutBigEndian(out, value, n);
}

void PutSigned(Buffer& out, uint32_t id, int64_t value) {
    const size_t n = SignedBytes(value);
    PutId(out, id);
    PutSize(out, n);
    PutBigEndian(out, static_cast<uint64_t>(value), n);
}

void PutFloat(Buffer& out, uint32_t id, double value) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "a double is 8 bytes");
    std::memcpy(&bits, &value, sizeof bits);
    PutId(out, id);
    PutSize(out, 8);
    PutBigEndian(out, bits, 8);
}

void PutString(Buffer& out, uint32_t id, const std::string& value) {
    PutBinary(out, id, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

void PutBinary(Buffer& out, uint32_t id, const uint8_t* data, size_t size) {
    PutId(out, id);
    PutSize(out, size);
    // The data must not lie in out itself, which may move as it grows.
    out.insert(out.end(), data, data + size);
}

size_t BeginMaster(Buffer& out, uint32_t id, size_t sizeLength) {
    PutId(out, id);
    // An offset rather than a pointer, so it stays valid while the payload is appended.
    const size_t at = out.size();
    PutUnknownSize(out, sizeLength);
    return at;
}

// Call it once the payload is complete and before anything follows it, with the length given to
// BeginMaster. With the field at 4, 8 bytes long, and 112 bytes in the buffer, the size is 100.
void EndMaster(Buffer& out, size_t sizeAt, size_t sizeLength) {
    PatchSize(out.data() + sizeAt, out.size() - sizeAt - sizeLength, sizeLength);
}

void PutVoid(Buffer& out, size_t bytes) {
    if (bytes < 2)
        throw std::length_error("a Void element takes 2 bytes at least");
    // One byte of ID, then a size field of 1 byte up to 128 bytes in all (its payload 126 at
    // most), of 8 beyond.
    const size_t length = bytes <= 128 ? 1 : kLongestSize;
    PutId(out, id::kVoid);
    // The total comes out exact: 128 is 1 + 1 + 126, and 129 is 1 + 8 + 120.
    PutSize(out, bytes - 1 - length, length);
    out.resize(out.size() + bytes - 1 - length, 0);
}

}  // namespace ebml
