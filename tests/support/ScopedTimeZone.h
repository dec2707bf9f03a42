#pragma once
// Sets the process's time zone for the life of the object and restores the previous one.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Wine's C run-time takes the zone's offset from TZ but ignores its summer time: conversions
// that depend on summer time cannot be checked there.
inline bool SummerTimeFollowsTZ() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
    return true;
#endif
}

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_previous = old;
        Set(zone);
    }
    ~ScopedTimeZone() {
#ifdef _WIN32
        _putenv_s("TZ", m_previous ? m_previous->c_str() : "");
        _tzset();
#else
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Switches to another zone; the destructor still restores the original one.
    static void Set(const char* zone) {
#ifdef _WIN32
        _putenv_s("TZ", zone);
        _tzset();
#else
        ::setenv("TZ", zone, 1);
        ::tzset();
#endif
    }

private:
    std::optional<std::string> m_previous;
};
