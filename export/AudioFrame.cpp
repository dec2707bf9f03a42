/*
 * Works out the length, duration and sampling rate of one compressed audio frame from its header
 * bytes alone. ParseAudioFrame picks the parser by coding; each parser checks size and sync word
 * before it reads further, then rejects reserved field values. AudioHeaderBytes and
 * AudioSyncPrefix serve a caller whose data ends inside a header, who must decide whether to wait
 * for more. Nothing checks that the whole frame is present, only its header.
 */
#include "export/AudioFrame.h"

#include <algorithm>

namespace programstream {

namespace {

// The result may be partly filled when this returns false, so its fields count only after true.
bool Ac3Frame(const uint8_t* p, size_t size, AudioFrame& frame) {
    if (size < 6 || p[0] != 0x0B || p[1] != 0x77)
        return false;
    // Read before anything else because it decides the layout: up to 10 the length comes from a
    // rate code, from 11 to 16 it is a field of its own.
    const int bsid = p[5] >> 3;
    const int fscod = p[4] >> 6;
    if (bsid <= 10) {
        static const int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
        static const int kWords441[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                          417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
        const int code = p[4] & 0x3F;
        // 38 codes are two for each of the 19 table entries, so this check also keeps the index in
        // range.
        if (fscod == 3 || code >= 38)
            return false;
        // Length in 16-bit words. 1536 samples last 32 ms at 48 kHz and 48 ms at 32 kHz, hence
        // kbit/s times 2 or 3: code 28 at 48 kHz is 384 kbit/s, 768 words, 1536 bytes. At 44.1 kHz
        // the length is not whole, so a table gives the lower value and the code's low bit adds a
        // word: 835 for code 28, 836 for 29.
        const int words = fscod == 0   ? kKbps[code / 2] * 2
                          : fscod == 1 ? kWords441[code / 2] + (code & 1)
                                       : kKbps[code / 2] * 3;
        frame.bytes = static_cast<size_t>(words) * 2;
        frame.samples = 1536;
        frame.rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
        return true;
    }
    if (bsid > 16)
        return false;
    // Enhanced AC-3 gives its length outright.
    frame.bytes = ((static_cast<size_t>(p[2] & 7) << 8 | p[3]) + 1) * 2;
    // This value means a reduced sampling rate. The two bits that otherwise give the block count
    // then select the rate, and the count is fixed at 6.
    if (fscod == 3) {
        const int fscod2 = (p[4] >> 4) & 3;
        if (fscod2 == 3)
            return false;
        frame.rate = fscod2 == 0 ? 24000 : fscod2 == 1 ? 22050 : 16000;
        frame.samples = 6 * 256;
    } else {
        static const int kBlocks[4] = {1, 2, 3, 6};
        frame.rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
        frame.samples = kBlocks[(p[4] >> 4) & 3] * 256;
    }
    // A length shorter than the header just read cannot be a real frame, and a caller stepping by
    // it would land inside that header.
    return frame.bytes >= 6;
}

bool MpegAudioFrame(const uint8_t* p, size_t size, AudioFrame& frame) {
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    // The field counts backwards: 3 is layer I, 1 is layer III, and the reserved 0 becomes 4,
    // which is rejected below before it can index the table.
    const int layer = 4 - ((p[1] >> 1) & 3);
    const int rateIndex = (p[2] >> 2) & 3;
    const int bitrateIndex = p[2] >> 4;
    // Free format (index 0) gives no length: such frames are not cut.
    if (version == 1 || layer == 4 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return false;
    static const int kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int bitrate = kKbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    if (layer == 1) {
        frame.bytes = static_cast<size_t>((12 * bitrate / rate + padding) * 4);
        frame.samples = 384;
    } else {
        // The factor is the samples per frame divided by 8 bits. Layer II at 224 kbit/s and 48 kHz
        // gives 144 * 224000 / 48000 = 672 bytes.
        const int perFrame = layer == 3 && !mpeg1 ? 72 : 144;
        frame.bytes = static_cast<size_t>(perFrame * bitrate / rate + padding);
        frame.samples = layer == 3 && !mpeg1 ? 576 : 1152;
    }
    frame.rate = rate;
    return frame.bytes >= 4;
}

bool DtsFrame(const uint8_t* p, size_t size, AudioFrame& frame) {
    // The 16-bit big-endian core of DVDs; the 14-bit forms of CDs are not cut.
    if (size < 10 || p[0] != 0x7F || p[1] != 0xFE || p[2] != 0x80 || p[3] != 0x01)
        return false;
    static const int kRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                   44100, 0,    0,     12000, 24000, 48000, 0,     0};
    // Both this count and the length below are stored less one and straddle bytes. With p[4] even
    // and p[5] to p[7] 3C 7D B0, there are 15 + 1 = 16 blocks, or 512 samples, and 0x7DB + 1 =
    // 2012 bytes.
    const int blocks = ((p[4] & 1) << 6 | p[5] >> 2) + 1;
    frame.bytes =
        (static_cast<size_t>(p[5] & 3) << 12 | static_cast<size_t>(p[6]) << 4 | p[7] >> 4) + 1;
    frame.rate = kRates[(p[8] >> 2) & 0xF];
    frame.samples = blocks * 32;
    // Zero entries in the rate table mark unusable codes; the two minimums discard sync words that
    // turn up by chance in other data.
    return frame.rate != 0 && frame.bytes >= 96 && blocks >= 6;
}

}  // namespace

bool ParseAudioFrame(Coding coding, const uint8_t* data, size_t size, AudioFrame& frame) {
    switch (coding) {
        case Coding::Ac3:
            return Ac3Frame(data, size, frame);
        case Coding::MpegAudio:
            return MpegAudioFrame(data, size, frame);
        case Coding::Dts:
            return DtsFrame(data, size, frame);
        default:
            return false;
    }
}

// Compares only as many bytes as there are, so no bytes at all match for the three frame codings.
bool AudioSyncPrefix(Coding coding, const uint8_t* data, size_t size) {
    static const uint8_t kAc3[] = {0x0B, 0x77};
    static const uint8_t kDts[] = {0x7F, 0xFE, 0x80, 0x01};
    switch (coding) {
        case Coding::Ac3:
            return std::equal(data, data + std::min(size, sizeof kAc3), kAc3);
        case Coding::Dts:
            return std::equal(data, data + std::min(size, sizeof kDts), kDts);
        case Coding::MpegAudio:
            return (size < 1 || data[0] == 0xFF) && (size < 2 || (data[1] & 0xE0) == 0xE0);
        default:
            return false;
    }
}

size_t AudioHeaderBytes(Coding coding) {
    switch (coding) {
        case Coding::Ac3:
            return 6;
        case Coding::MpegAudio:
            return 4;
        default:
            return 10;
    }
}

}  // namespace programstream
