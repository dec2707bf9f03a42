/*
 * Turns dates and byte counts into short text for display.
 */
#include "cli/Format.h"

#include <cstdio>

namespace tool {

std::string FormatTime(const TarnFSTime& t) {
    if (IsUnset(t))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes are divided once and give "1.5 KiB". The limit of 4 keeps unit inside kUnits, so
    // 2048 TiB stays "2048.0 TiB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace tool
