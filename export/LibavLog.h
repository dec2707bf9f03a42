#pragma once
// libav's own log lines ("[matroska @ 0x55…] DTS discontinuity …") are not for the user: the
// export says what went wrong in its own sentences, and what libav's demuxer, decoders and
// muxer note on the way about damaged data is what the export repairs or reports itself.

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace libavlog {

// Silences libav's log for the process, once; called before the module's first use of libav.
// The module is the only part of the tool that links libav, so no other user's lines are lost.
inline void KeepQuiet() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace libavlog
