/*
 * Exercises CBasicString with wchar_t through its observable state: length, capacity, and the
 * buffer contents up to the capacity. The cases build strings from text, copy, format, reserve and
 * write into the buffer directly. Each test starts from fresh strings, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/BasicString.h"

namespace {

using WideString = CBasicString<wchar_t>;

void ExpectNulFrom(const WideString& s, int32_t from) {
    // Runs to the capacity rather than the length, so the unused tail must be zero as well as the
    // terminator.
    for (int32_t i = from; i < s.GetCapacity(); ++i)
        EXPECT_EQ(s.GetBuffer()[i], 0) << "at " << i;
}

struct ConstructCase {
    const wchar_t* text;
    uint32_t length;
    uint32_t expectedLength;
    int32_t expectedCapacity;
};

TEST(BasicString, ConstructionReservesTwiceTheLengthPlusTwo) {
    // Four characters still fit the smallest capacity, 6; five no longer do and give 2 * 5 + 2 =
    // 12.
    const ConstructCase cases[] = {
        {L"VIDEO_TS", WideString::kWholeText, 8, 18}, {nullptr, WideString::kWholeText, 0, 6},
        {L"ABCD", WideString::kWholeText, 4, 6},      {L"ABCDE", WideString::kWholeText, 5, 12},
        {L"", WideString::kWholeText, 0, 6},
    };
    for (const auto& c : cases) {
        WideString s(c.text, c.length);
        EXPECT_EQ(s.GetLength(), c.expectedLength);
        EXPECT_EQ(s.GetCapacity(), c.expectedCapacity);
        // A null text is compared as an empty one, because std::wstring must not be built from a
        // null pointer.
        EXPECT_EQ(std::wstring(s.GetBuffer()), std::wstring(c.text ? c.text : L""));
        ExpectNulFrom(s, static_cast<int32_t>(c.expectedLength));
    }
}

TEST(BasicString, ExplicitLengthCopiesExactlyThatManyCharacters) {
    const wchar_t text[] = {L'A', 0, L'B', L'C'};  // no terminator needed
    WideString s(text, 4);
    EXPECT_EQ(s.GetLength(), 4u);
    EXPECT_EQ(s.GetBuffer()[2], L'B');
    EXPECT_EQ(s.GetBuffer()[4], 0);
    WideString prefix(L"VIDEO_TS", 5);
    EXPECT_STREQ(prefix.GetBuffer(), L"VIDEO");
}

TEST(BasicString, CopyIsIndependent) {
    auto* source = new WideString(L"AUDIO_TS");
    // The source is deleted before the copy is read, so a shared buffer would dangle here.
    WideString copy(*source);
    delete source;
    EXPECT_STREQ(copy.GetBuffer(), L"AUDIO_TS");
    EXPECT_EQ(copy.GetLength(), 8u);
}

TEST(BasicString, FormatWritesTheVtsNames) {
    WideString s;
    s.Format(L"VTS_%02i_0.IFO", 3);
    EXPECT_STREQ(s.GetBuffer(), L"VTS_03_0.IFO");
    s.Format(L"VTS_%02i_%i.VOB", 12, 10);
    EXPECT_STREQ(s.GetBuffer(), L"VTS_12_10.VOB");
    // %02i sets a minimum width, so 100 keeps its three digits and the name grows to 13
    // characters.
    s.Format(L"VTS_%02i_%i.VOB", 100, 1);
    EXPECT_STREQ(s.GetBuffer(), L"VTS_100_1.VOB");
    EXPECT_EQ(s.GetLength(), 13u);
}

TEST(BasicString, FormatCutsOutputAt16383Characters) {
    WideString s;
    s.Format(L"%20000ls", L"x");
    EXPECT_EQ(s.GetLength(), 16383u);
    EXPECT_GE(s.GetCapacity(), 16385);
}

TEST(BasicString, ShorterFormatKeepsTheBuffer) {
    WideString s;
    s.Format(L"VTS_%02i_%i.VOB", 1, 12);
    const int32_t capacity = s.GetCapacity();
    s.Format(L"A%i", 1);
    EXPECT_EQ(s.GetLength(), 2u);
    EXPECT_STREQ(s.GetBuffer(), L"A1");
    EXPECT_EQ(s.GetCapacity(), capacity);
}

TEST(BasicString, ReserveNeverShrinksAndKeepsTheText) {
    WideString s(L"TEMPVMGI");
    // Two characters would need only 6, less than the 18 already held, so nothing changes.
    s.Reserve(2);
    EXPECT_EQ(s.GetCapacity(), 18);
    s.Reserve(100);
    EXPECT_EQ(s.GetCapacity(), 202);
    EXPECT_STREQ(s.GetBuffer(), L"TEMPVMGI");
}

TEST(BasicString, UpdateLengthAfterADirectWrite) {
    WideString s(L"VIDEO_TS");
    // Writing through the buffer bypasses the stored length; UpdateLength finds the new end at
    // index 3.
    s.GetBuffer()[3] = 0;
    s.UpdateLength();
    EXPECT_EQ(s.GetLength(), 3u);
}

}  // namespace
