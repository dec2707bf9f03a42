// EBML's encodings, byte for byte: sizes at each length's limits, element IDs, the shortest
// integers, floats, masters patched, Void space.
#include "export/Ebml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using ebml::Buffer;

// A size field of n bytes has 7n value bits below its length marker, and all ones in them mean
// "unknown", so n bytes reach up to 2^(7n) - 2. The cases stand on both sides of that limit: 126
// fits one byte, 127 takes two, 16382 fits two, 16383 takes three.
TEST(Ebml, SizesTakeTheShortestFieldAndAvoidTheUnknownValue) {
    struct Case {
        uint64_t size;
        Buffer expected;
    };
    const Case cases[] = {
        {0, {0x80}},
        {126, {0xFE}},
        {127, {0x40, 0x7F}},  // 0xFF would be "unknown"
        {16382, {0x7F, 0xFE}},
        {16383, {0x20, 0x3F, 0xFF}},
        {(1u << 21) - 2, {0x3F, 0xFF, 0xFE}},
        {(1u << 21) - 1, {0x10, 0x1F, 0xFF, 0xFF}},
        {(1u << 28) - 2, {0x1F, 0xFF, 0xFF, 0xFE}},
        {(1u << 28) - 1, {0x08, 0x0F, 0xFF, 0xFF, 0xFF}},
        {ebml::kLargestSize, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        Buffer out;
        ebml::PutSize(out, c.size);
        EXPECT_EQ(out, c.expected) << c.size;
        // The length computed beforehand has to agree with the bytes PutSize really writes.
        EXPECT_EQ(ebml::SizeBytes(c.size), c.expected.size()) << c.size;
    }
}

// The calls append to one buffer, so the expected bytes follow their order. A wider field than
// needed pads with zeros after the marker: 5 is 0x40 0x05 in two bytes.
TEST(Ebml, SizesInAFieldOfAGivenLength) {
    Buffer out;
    ebml::PutSize(out, 5, 8);
    ebml::PutSize(out, 5, 2);
    ebml::PutUnknownSize(out, 8);
    ebml::PutUnknownSize(out, 1);
    EXPECT_EQ(out, Buffer({0x01, 0, 0, 0, 0, 0, 0, 0x05, 0x40, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF}));
    // A size its field cannot hold is refused, not cut.
    EXPECT_THROW(ebml::PutSize(out, 127, 1), std::length_error);
    // With no length given the limit is the eight-byte field's, whose next value would be the
    // unknown one.
    EXPECT_THROW(ebml::PutSize(out, ebml::kLargestSize + 1), std::length_error);
}

TEST(Ebml, ElementsWithTheirIdsAndShortestPayloads) {
    struct Case {
        const char* what;
        void (*put)(Buffer&);
        Buffer expected;
    };
    // An ID goes out as it stands, its own length marker included, then the size, then a
    // big-endian payload. Zero still takes one payload byte. Signed values keep a byte for the
    // sign where needed: 128 is 0x00 0x80, since 0x80 alone reads as -128.
    const Case cases[] = {
        {"1-byte id, 0", [](Buffer& b) { ebml::PutUnsigned(b, 0xD7, 0); }, {0xD7, 0x81, 0x00}},
        {"255", [](Buffer& b) { ebml::PutUnsigned(b, 0xD7, 255); }, {0xD7, 0x81, 0xFF}},
        {"256", [](Buffer& b) { ebml::PutUnsigned(b, 0xD7, 256); }, {0xD7, 0x82, 0x01, 0x00}},
        {"2-byte id", [](Buffer& b) { ebml::PutUnsigned(b, 0x4286, 1); }, {0x42, 0x86, 0x81, 1}},
        {"3-byte id",
         [](Buffer& b) { ebml::PutUnsigned(b, 0x2AD7B1, 1000000); },
         {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40}},
        {"4-byte id", [](Buffer& b) { ebml::PutId(b, 0x1A45DFA3); }, {0x1A, 0x45, 0xDF, 0xA3}},
        {"largest unsigned",
         [](Buffer& b) { ebml::PutUnsigned(b, 0xD7, UINT64_MAX); },
         {0xD7, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"signed -1", [](Buffer& b) { ebml::PutSigned(b, 0xFB, -1); }, {0xFB, 0x81, 0xFF}},
        {"signed 127", [](Buffer& b) { ebml::PutSigned(b, 0xFB, 127); }, {0xFB, 0x81, 0x7F}},
        {"signed 128", [](Buffer& b) { ebml::PutSigned(b, 0xFB, 128); }, {0xFB, 0x82, 0x00, 0x80}},
        {"signed -128", [](Buffer& b) { ebml::PutSigned(b, 0xFB, -128); }, {0xFB, 0x81, 0x80}},
        {"signed -129",
         [](Buffer& b) { ebml::PutSigned(b, 0xFB, -129); },
         {0xFB, 0x82, 0xFF, 0x7F}},
        {"float 48000",
         [](Buffer& b) { ebml::PutFloat(b, 0xB5, 48000.0); },
         {0xB5, 0x88, 0x40, 0xE7, 0x70, 0, 0, 0, 0, 0}},
        {"float -0.5",
         [](Buffer& b) { ebml::PutFloat(b, 0xB5, -0.5); },
         {0xB5, 0x88, 0xBF, 0xE0, 0, 0, 0, 0, 0, 0}},
        {"string",
         [](Buffer& b) { ebml::PutString(b, 0x86, "A_AC3"); },
         {0x86, 0x85, 'A', '_', 'A', 'C', '3'}},
        {"empty string", [](Buffer& b) { ebml::PutString(b, 0x536E, ""); }, {0x53, 0x6E, 0x80}},
        {"master",
         [](Buffer& b) {
             // BeginMaster returns the place that EndMaster patches once the children are written,
             // so both need the same field length. The child here takes 4 bytes, hence 0x84.
             const size_t at = ebml::BeginMaster(b, 0xE0, 1);
             ebml::PutUnsigned(b, 0xB0, 720);
             ebml::EndMaster(b, at, 1);
         },
         {0xE0, 0x84, 0xB0, 0x82, 0x02, 0xD0}},
        {"master, 8-byte size",
         [](Buffer& b) {
             // Without a length both calls use eight bytes, and the 3 bytes of the child are
             // patched into the last of them.
             const size_t at = ebml::BeginMaster(b, 0xE0);
             ebml::PutUnsigned(b, 0xB0, 1);
             ebml::EndMaster(b, at);
         },
         {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0x03, 0xB0, 0x81, 0x01}},
        {"void of 2", [](Buffer& b) { ebml::PutVoid(b, 2); }, {0xEC, 0x80}},
        {"void of 5", [](Buffer& b) { ebml::PutVoid(b, 5); }, {0xEC, 0x83, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Buffer out = {0x55};  // what was there before stays
        c.put(out);
        Buffer expected = {0x55};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << c.what;
    }
}

// At 128 bytes in all, the ID and a one-byte size leave 126, the most that size can say. At 129
// the field grows to eight bytes and the payload drops to 120.
TEST(Ebml, VoidTakesExactlyTheSpaceAskedFor) {
    for (const size_t bytes : {2u, 3u, 127u, 128u, 129u, 130u, 200u, 70000u}) {
        Buffer out;
        ebml::PutVoid(out, bytes);
        // Stops here on a wrong length, as the lines below index into the buffer.
        ASSERT_EQ(out.size(), bytes);
        EXPECT_EQ(out[0], 0xEC);
        // The size field says the rest: 1 byte up to 128 in all, 8 beyond.
        const size_t field = bytes <= 128 ? 1 : 8;
        // The mask drops the length marker: 0x7F for a one-byte field, 0 for eight bytes, whose
        // first byte holds no value bits.
        uint64_t size = out[1] & (0xFF >> field);
        for (size_t i = 2; i <= field; ++i)
            size = size << 8 | out[i];
        EXPECT_EQ(size, bytes - 1 - field) << bytes;
    }
    // The ID and the shortest size already take two bytes, so a gap of one cannot be filled.
    Buffer out;
    EXPECT_THROW(ebml::PutVoid(out, 1), std::length_error);
}

}  // namespace
