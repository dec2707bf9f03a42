/*
 * Lists the disc and layout combinations to test, derives their paths under kDir and their test
 * names, and collects what code under test prints or logs. Paths and names are built from the two
 * strings in a Disc, so a changed disc or layout name must match the files on disk. StreamCapture
 * redirects the whole process's stdout and stderr from construction until Stop or destruction.
 */
#include "tests/conformance/Conformance.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace conformance {

namespace {
const char* const kDiscs[] = {"two-sets", "one-set", "many-sets"};
const char* const kLayouts[] = {"trackend", "anchor"};
}  // namespace

std::vector<Disc> AllDiscs() {
    std::vector<Disc> discs;
    for (const char* name : kDiscs)
        for (const char* layout : kLayouts)
            discs.push_back({name, layout});
    return discs;
}

std::vector<Disc> OneLayoutEach() {
    std::vector<Disc> discs;
    for (const char* name : kDiscs)
        discs.push_back({name, kLayouts[0]});
    return discs;
}

std::string Extracted(const Disc& d) {
    return kDir + "/" + d.name + "-" + d.layout;
}

std::string ExtractedWithOnly(const Disc& d, const std::string& copy) {
    return Extracted(d) + "-only-" + copy;
}

// The layout plays no part here: both layouts of a disc share one reference.
std::string Reference(const Disc& d) {
    return kDir + "/discs/" + d.name + "/reference";
}

std::string BurntImage(const Disc& d) {
    return Extracted(d) + ".iso";
}

// GoogleTest allows no hyphens in the names of parameterized tests, so "two-sets" becomes
// "two_sets".
std::string DiscName(const Disc& d) {
    std::string name = d.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

std::string CaseName(const Disc& d) {
    return DiscName(d) + "_" + d.layout;
}

void PrintTo(const Disc& d, std::ostream* out) {
    *out << d.name << " " << d.layout;
}

StreamCapture::StreamCapture() {
    // Text buffered before the capture must leave now, or it would land in the capture file.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/conformance-capture-XXXXXX";
    m_file = mkstemp(path);
    if (m_file < 0)
        return;
    // The open descriptors keep the nameless file alive; it vanishes once the last one is closed.
    unlink(path);
    m_savedOut = dup(STDOUT_FILENO);
    m_savedErr = dup(STDERR_FILENO);
    dup2(m_file, STDOUT_FILENO);
    dup2(m_file, STDERR_FILENO);
}

StreamCapture::~StreamCapture() {
    Stop();
}

std::string StreamCapture::Stop() {
    if (m_file < 0)
        return {};
    // Flushing has to come before the descriptors are restored, or the tail of the captured text
    // would go to the original output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_savedOut, STDOUT_FILENO);
    dup2(m_savedErr, STDERR_FILENO);
    close(m_savedOut);
    close(m_savedErr);
    std::string text;
    char buffer[4096];
    // The redirected streams share this descriptor's offset, which their writes left at the end.
    lseek(m_file, 0, SEEK_SET);
    for (ssize_t n; (n = read(m_file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(m_file);
    // Makes a second Stop, including the destructor's, return an empty string without touching the
    // streams.
    m_file = -1;
    return text;
}

std::string MessageLog::Joined() const {
    std::string text;
    for (const std::string& m : messages)
        text += m + "\n";
    return text;
}

// The callback's priv must point to a MessageLog. Text beyond 1023 characters is cut off.
void MessageLog::Log(void* priv, int level, const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    static_cast<MessageLog*>(priv)->messages.push_back("[" + std::to_string(level) + "] " + buffer);
}

}  // namespace conformance
