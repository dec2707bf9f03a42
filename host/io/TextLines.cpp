/*
 * Reads small text files line by line with a fixed cap on line length. ReadLinesOf opens the file
 * and loops over ReadLine, which answers with a line, the end or an overlong line. ReadLinesOf
 * turns the overlong case into an exception, strips comments and passes on what is left.
 */
#include "host/io/TextLines.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "host/io/PosixIo.h"

namespace {

bool IsComment(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '#';
}

}  // namespace

LineRead ReadLine(std::istream& in, std::string& line, size_t maxLength) {
    std::vector<char> buffer(maxLength + 1);
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A line of exactly maxLength characters is not cut: getline also extracts its newline, so
    // gcount is maxLength + 1 and failbit stays clear.
    const bool cut = in.fail() && !in.eof() && static_cast<size_t>(in.gcount()) == maxLength;
    if (!cut && in.fail() && in.gcount() == 0)
        return LineRead::End;
    line.assign(buffer.data());
    if (!cut)
        return LineRead::Line;
    if (!IsComment(buffer.data()))
        return LineRead::TooLong;
    // ignore does nothing while failbit is set, so the state is cleared first.
    in.clear();
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return LineRead::Line;
}

bool ReadLinesOf(const std::string& path, const std::string& what, size_t maxLength,
                 const std::function<void(int number, const std::string& line)>& each) {
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT)
            return false;
        throw std::runtime_error("cannot read " + (what.empty() ? "" : what + " ") + path + ": " +
                                 Reason(errno));
    }
    std::string line;
    for (int number = 1;; ++number) {
        const LineRead got = ReadLine(in, line, maxLength);
        if (got == LineRead::End)
            return true;
        if (got == LineRead::TooLong)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": a line longer than " +
                                     std::to_string(maxLength) + " characters");
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        // Skipped lines still advance number. A carriage return counts as blank here but stays in
        // the lines handed on.
        if (line.find_first_not_of(" \t\r\n\v\f") != std::string::npos)
            each(number, line);
    }
}
