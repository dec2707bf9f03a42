#include "support/PlatformTime.h"

namespace {

// One structure per conversion, shared by the whole process. The run-time's own buffer is
// copied out at once: on several run-times localtime and gmtime share a single buffer.
std::tm g_local;
std::tm g_utc;

}  // namespace

#ifdef _WIN32

namespace PlatformTime {

int64_t Now() {
    return _time64(nullptr);
}

std::tm* ToLocal(int64_t value) {
    if (value < 0)
        return nullptr;
    const __time64_t t = value;
    const std::tm* converted = _localtime64(&t);
    if (converted == nullptr)
        return nullptr;
    g_local = *converted;
    return &g_local;
}

std::tm* ToUtc(int64_t value) {
    if (value < 0)
        return nullptr;
    const __time64_t t = value;
    const std::tm* converted = _gmtime64(&t);
    if (converted == nullptr)
        return nullptr;
    g_utc = *converted;
    return &g_utc;
}

int64_t FromLocal(std::tm* fields) {
    return _mktime64(fields);
}

}  // namespace PlatformTime

#else

static_assert(sizeof(std::time_t) == 8, "time values must be 64-bit on this platform");

namespace PlatformTime {

int64_t Now() {
    return std::time(nullptr);
}

std::tm* ToLocal(int64_t value) {
    if (value < 0)
        return nullptr;
    const std::time_t t = value;
    const std::tm* converted = std::localtime(&t);
    if (converted == nullptr)
        return nullptr;
    g_local = *converted;
    return &g_local;
}

std::tm* ToUtc(int64_t value) {
    if (value < 0)
        return nullptr;
    const std::time_t t = value;
    const std::tm* converted = std::gmtime(&t);
    if (converted == nullptr)
        return nullptr;
    g_utc = *converted;
    return &g_utc;
}

int64_t FromLocal(std::tm* fields) {
    return std::mktime(fields);
}

}  // namespace PlatformTime

#endif
