/*
 * Checks that the big-endian field types store and read integers in a fixed byte order, and that
 * bit fields laid over them change the intended bits of the shared word. Expected values are
 * mostly written as raw bytes, so a Set and a Get that were wrong in the same way could not hide
 * each other. Bit offsets count from the least significant bit, which lies in the last byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"

namespace {

template <class TField>
std::vector<uint8_t> BytesOf(const TField& field) {
    // The size comes from the bytes array itself, so one helper serves all three widths.
    return std::vector<uint8_t>(field.bytes, field.bytes + sizeof field.bytes);
}

TEST(BigEndian, SetStoresMostSignificantByteFirst) {
    BigEndian16 w16{};
    w16.Set(258);
    EXPECT_EQ(BytesOf(w16), (std::vector<uint8_t>{0x01, 0x02}));
    BigEndian32 w32{};
    w32.Set(258);
    EXPECT_EQ(BytesOf(w32), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02}));
    BigEndian64 w64{};
    w64.Set(0x0102030405060708ull);
    EXPECT_EQ(BytesOf(w64), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BigEndian, GetAssemblesFirstByteMostSignificant) {
    BigEndian16 w16{{0x01, 0x02}};
    EXPECT_EQ(w16.Get(), 258u);
    BigEndian32 w32{{0xFF, 0x00, 0x00, 0x01}};
    EXPECT_EQ(w32.Get(), 0xFF000001u);
    BigEndian64 w64{{0x80, 0, 0, 0, 0, 0, 0, 0xFF}};
    EXPECT_EQ(w64.Get(), 0x80000000000000FFull);
}

TEST(BigEndian, FieldsHaveNoAlignment) {
    struct Packed {
        uint8_t a;
        BigEndian32 b;
        BigEndian16 c;
        BigEndian64 d;
    };
    // 1 + 4 + 2 + 8 = 15 holds only if each field has an alignment of one byte. Structures laid
    // over raw sectors depend on this.
    static_assert(sizeof(Packed) == 15, "no padding between big-endian fields");
    Packed p{};
    p.b.Set(0xAABBCCDD);
    p.d.Set(1);
    uint8_t raw[15];
    std::memcpy(raw, &p, sizeof raw);
    // b occupies bytes 1 to 4 and d bytes 7 to 14, so these offsets also prove the order and
    // position of the fields.
    EXPECT_EQ(raw[1], 0xAA);
    EXPECT_EQ(raw[4], 0xDD);
    EXPECT_EQ(raw[14], 0x01);
}

struct BitField16Case {
    const char* name;
    std::vector<uint8_t> before;
    uint16_t value;
    std::vector<uint8_t> after;
};

class VTSNsField : public ::testing::TestWithParam<BitField16Case> {};

// The 7-bit field in the low bits of a 16-bit word.
TEST_P(VTSNsField, SetChangesOnlyItsBitsUnlessWider) {
    const BitField16Case& c = GetParam();
    BigEndian16 word{{c.before[0], c.before[1]}};
    BigEndianBitField<BigEndian16, 0, 7> field(word);
    field.Set(c.value);
    EXPECT_EQ(BytesOf(word), c.after);
    // Get masks to seven bits even after Set has spilled: 200 is stored as 0xC8 but reads back as
    // 200 & 0x7F = 72.
    EXPECT_EQ(field.Get(), c.value & 0x7F);
}

// Set clears the seven field bits and then ORs in the whole value. For KeepsBitsAroundIt, 0x80FF
// becomes 0x8080 and then 0x8085; for SpillsIntoHighByte, bits 7 and 8 of 0x1FF land outside the
// field.
INSTANTIATE_TEST_SUITE_P(
    BitField, VTSNsField,
    ::testing::Values(
        BitField16Case{"FitsInField", {0x00, 0x00}, 99, {0x00, 0x63}},
        // Not cut to seven bits: bit 7 of the low byte is set as well, byte 62 untouched.
        BitField16Case{"WiderSpillsIntoBit7", {0x00, 0x00}, 200, {0x00, 0xC8}},
        BitField16Case{"KeepsBitsAroundIt", {0x80, 0xFF}, 5, {0x80, 0x85}},
        BitField16Case{"SpillsIntoHighByte", {0x00, 0x00}, 0x1FF, {0x01, 0xFF}},
        BitField16Case{"ZeroClearsOnlyField", {0xFF, 0xFF}, 0, {0xFF, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitField, VolumeFieldsShareOneWord) {
    BigEndian64 word{};
    // Bit 24 of a 64-bit word is the lowest bit of byte 4.
    BigEndianBitField<BigEndian64, 24, 2>(word).Set(1);
    EXPECT_EQ(BytesOf(word), (std::vector<uint8_t>{0, 0, 0, 0, 0x01, 0, 0, 0}));
    BigEndianBitField<BigEndian64, 32, 16>(word).Set(1);
    BigEndianBitField<BigEndian64, 48, 16>(word).Set(1);
    EXPECT_EQ(BytesOf(word), (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 0}));

    // Starting from all ones shows that old field bits are cleared first: the low two bits of byte
    // 4 go from 11 to 10, giving 0xFE.
    BigEndian64 full{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    BigEndianBitField<BigEndian64, 24, 2> side(full);
    side.Set(2);
    EXPECT_EQ(BytesOf(full),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(side.Get(), 2u);
}

TEST(BitField, ThirtyTwoBitFields) {
    // Programs and cells of a program chain: the top bit of byte 2 does not count.
    const BigEndian32 counts{{0x00, 0x00, 0x83, 0x07}};
    // The const word type lets a field be read from a word that must not be written.
    EXPECT_EQ((BigEndianBitField<const BigEndian32, 8, 7>(counts).Get()), 3u);
    EXPECT_EQ((BigEndianBitField<const BigEndian32, 0, 8>(counts).Get()), 7u);

    // The frame-rate code in the top two bits of the playback time's last byte.
    BigEndian32 time{{0x01, 0x02, 0x03, 0x04}};
    BigEndianBitField<BigEndian32, 6, 2>(time).Set(1);
    EXPECT_EQ(BytesOf(time), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x44}));
}

TEST(BitField, FullWidthField) {
    // A width of 64 is the edge case for the mask, since shifting a 64-bit value by 64 is
    // undefined in C++.
    BigEndian64 word{};
    BigEndianBitField<BigEndian64, 0, 64> all(word);
    all.Set(0xFEDCBA9876543210ull);
    EXPECT_EQ(all.Get(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(word.bytes[0], 0xFE);
}

}  // namespace
