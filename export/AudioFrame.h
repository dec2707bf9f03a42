#pragma once
// The frame headers of the audio codings a DVD carries cut into frames (AC-3 and Enhanced
// AC-3, MPEG audio, DTS): how long a frame is, in bytes and in samples.

#include <cstddef>
#include <cstdint>

#include "export/StreamCoding.h"

namespace programstream {

// The length in bytes and in samples of the audio frame at data, and its sampling rate, or
// false when no frame header of the coding starts there or size is too short to hold one.
struct AudioFrame {
    size_t bytes = 0;
    int samples = 0;
    int rate = 0;
};
bool ParseAudioFrame(Coding coding, const uint8_t* data, size_t size, AudioFrame& frame);

// The bytes ParseAudioFrame needs to tell a frame header of the coding from none: fewer may be
// the start of one.
size_t AudioHeaderBytes(Coding coding);
// Whether the size bytes at data, fewer than AudioHeaderBytes, begin as the coding's sync word
// does.
bool AudioSyncPrefix(Coding coding, const uint8_t* data, size_t size);

}  // namespace programstream
