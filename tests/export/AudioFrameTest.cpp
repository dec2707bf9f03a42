// The frame headers of AC-3, MPEG audio and DTS: the lengths a frame gives, and headers that
// are none.
#include "export/AudioFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each header is parsed alone, without the frame's body, so the length has to come from the
// header's fields.
TEST(AudioFrame, ReadsFrameHeaders) {
    struct Case {
        programstream::Coding coding;
        Bytes header;
        size_t bytes;
        int samples, rate;
    };
    using programstream::Coding;
    // AC-3's fifth byte holds the sample rate in its top two bits and the size code below: 0x14 is
    // 48 kHz, code 20, so 192000 / 8 * 1536 / 48000 = 768 bytes. DTS stores its length less one:
    // 0x7FF gives 2048.
    const Case cases[] = {
        {Coding::Ac3, {0x0B, 0x77, 0, 0, 0x14, 0x40}, 768, 1536, 48000},  // 192 kbit/s
        {Coding::Ac3, {0x0B, 0x77, 0, 0, 0x41, 0x40}, 140, 1536, 44100},  // 32, odd code
        {Coding::Ac3, {0x0B, 0x77, 0, 0, 0x80, 0x40}, 192, 1536, 32000},
        {Coding::MpegAudio, {0xFF, 0xFD, 0xA4, 0}, 576, 1152, 48000},  // L2 192 kbit/s
        {Coding::MpegAudio, {0xFF, 0xFB, 0x92, 0}, 418, 1152, 44100},  // L3 128, padded
        {Coding::Dts, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x7F, 0xF0, 0x34, 0}, 2048, 512, 48000},
    };
    for (const Case& c : cases) {
        programstream::AudioFrame frame;
        ASSERT_TRUE(
            programstream::ParseAudioFrame(c.coding, c.header.data(), c.header.size(), frame));
        EXPECT_EQ(frame.bytes, c.bytes);
        EXPECT_EQ(frame.samples, c.samples);
        EXPECT_EQ(frame.rate, c.rate);
    }
    programstream::AudioFrame frame;
    const Bytes reserved = {0xFF, 0xFD, 0xFC, 0};  // bit rate 15
    EXPECT_FALSE(programstream::ParseAudioFrame(Coding::MpegAudio, reserved.data(), 4, frame));
    // Four bytes end before the byte with AC-3's rate and size code, so the sync word alone is not
    // enough.
    const Bytes shortHeader = {0x0B, 0x77, 0, 0};
    EXPECT_FALSE(programstream::ParseAudioFrame(Coding::Ac3, shortHeader.data(), 4, frame));
}

}  // namespace
