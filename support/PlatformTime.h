#pragma once
// The only place that calls the C run-time's time functions; the Windows and the POSIX branch
// live side by side in PlatformTime.cpp.
//
// Not thread-safe, by design: local conversion depends on the process's time zone, and the
// converted values land in structures that the whole process shares (one for local time, one for
// UTC), as the host's run-time does it. Keeping every such call here means a host of ours that
// calls the plug-in from several threads only has to serialise its calls into the plug-in.

#include <cstdint>
#include <ctime>

namespace PlatformTime {

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t Now();

// Converts a value into the process-wide local (or UTC) structure and returns it; null when the
// run-time cannot convert the value. Negative values are refused on every platform, as the
// host's run-time refuses them. Each function has its own structure, so a UTC conversion does
// not overwrite the local one; the next call of the same function does.
std::tm* ToLocal(int64_t value);
// How many local conversions have been asked of the run-time so far. Each may make it look at
// the zone again (glibc stats /etc/localtime when TZ is unset), so this is what a volume's
// construction is kept low in.
uint64_t LocalConversions();
std::tm* ToUtc(int64_t value);

// Reads the fields as a local time (the run-time's mktime, which may normalise them); -1 when
// they cannot be represented.
int64_t FromLocal(std::tm* fields);

}  // namespace PlatformTime
