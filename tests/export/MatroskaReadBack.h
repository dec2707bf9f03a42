#pragma once
// Written Matroska files read back with libavformat, for the tests that judge what the export
// wrote by what a player's demuxer makes of it.

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace readback {

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

// The file opened and its streams found, or null when libavformat cannot do either.
inline Input Open(const std::string& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    Input input(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0)
        return nullptr;
    return input;
}

// A metadata entry's text, empty when there is none.
inline std::string Text(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

}  // namespace readback
