#pragma once
// What the conformance tests share: the discs the fixture prepared, and the capture of what a
// library we did not write says while it reads them.

#include <cstdarg>
#include <ostream>
#include <string>
#include <vector>

namespace conformance {

// Made by prepare.py: for every disc and layout the folder extracted through the plug-in, the
// same with only VIDEO_TS.IFO or only VIDEO_TS.BUP of the Video Manager, and dvdauthor's own
// finalised folder of the same title sets.
const std::string kDir = TEMPVMGI_CONFORMANCE_DIR;

struct Disc {
    const char* name;    // two-sets, one-set, many-sets
    const char* layout;  // trackend, anchor
};

// Every disc in both layouts.
std::vector<Disc> AllDiscs();
// Every disc once (the layouts give the same files).
std::vector<Disc> OneLayoutEach();

// Folders (each holding VIDEO_TS, for DVDOpen).
std::string Extracted(const Disc& d);  // VIDEO_TS.IFO, VIDEO_TS.BUP, VTS files
std::string ExtractedWithOnly(const Disc& d, const std::string& copy);  // "IFO" or "BUP"
std::string Reference(const Disc& d);                                   // dvdauthor's folder
std::string BurntImage(const Disc& d);  // genisoimage's image of Extracted(d)

// Test case names: the disc (two_sets), or the disc and layout (two_sets_trackend).
std::string DiscName(const Disc& d);
std::string CaseName(const Disc& d);
// For GoogleTest's messages and test names.
void PrintTo(const Disc& d, std::ostream* out);

// Everything written to standard output and standard error between construction and Stop()
// (libdvdread prints some of its complaints there when no logger takes them).
class StreamCapture {
public:
    StreamCapture();
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string Stop();

private:
    int m_savedOut = -1;
    int m_savedErr = -1;
    int m_file = -1;
};

// Messages a library hands its logger callback, formatted.
struct MessageLog {
    std::vector<std::string> messages;
    std::string Joined() const;
    // The callback for the loggers of libdvdread and libdvdnav (priv: a MessageLog).
    static void Log(void* priv, int level, const char* format, va_list args);
};

}  // namespace conformance
