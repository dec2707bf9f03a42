#include "support/PlatformTime.h"

namespace {

// The run-time's 64-bit time functions, the only lines that differ between the platforms.
#ifdef _WIN32
using TimeValue = __time64_t;
TimeValue RuntimeNow() {
    return _time64(nullptr);
}
const std::tm* RuntimeLocal(const TimeValue* t) {
    return _localtime64(t);
}
const std::tm* RuntimeUtc(const TimeValue* t) {
    return _gmtime64(t);
}
TimeValue RuntimeFromLocal(std::tm* fields) {
    return _mktime64(fields);
}
#else
static_assert(sizeof(std::time_t) == 8, "time values must be 64-bit on this platform");
using TimeValue = std::time_t;
TimeValue RuntimeNow() {
    return std::time(nullptr);
}
const std::tm* RuntimeLocal(const TimeValue* t) {
    return std::localtime(t);
}
const std::tm* RuntimeUtc(const TimeValue* t) {
    return std::gmtime(t);
}
TimeValue RuntimeFromLocal(std::tm* fields) {
    return std::mktime(fields);
}
#endif

// One structure per conversion, shared by the whole process. The run-time's own buffer is
// copied out at once: on several run-times localtime and gmtime share a single buffer.
std::tm g_local;
std::tm g_utc;
uint64_t g_localConversions = 0;

std::tm* Convert(int64_t value, const std::tm* (*convert)(const TimeValue*), std::tm& into) {
    if (value < 0)
        return nullptr;
    const TimeValue t = value;
    const std::tm* converted = convert(&t);
    if (converted == nullptr)
        return nullptr;
    into = *converted;
    return &into;
}

}  // namespace

namespace PlatformTime {

int64_t Now() {
    return RuntimeNow();
}

std::tm* ToLocal(int64_t value) {
    ++g_localConversions;
    return Convert(value, RuntimeLocal, g_local);
}

uint64_t LocalConversions() {
    return g_localConversions;
}

std::tm* ToUtc(int64_t value) {
    return Convert(value, RuntimeUtc, g_utc);
}

int64_t FromLocal(std::tm* fields) {
    return RuntimeFromLocal(fields);
}

}  // namespace PlatformTime
