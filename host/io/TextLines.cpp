#include "host/io/TextLines.h"

#include <limits>
#include <vector>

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
    const bool cut = in.fail() && !in.eof() && static_cast<size_t>(in.gcount()) == maxLength;
    if (!cut && in.fail() && in.gcount() == 0)
        return LineRead::End;
    line.assign(buffer.data());
    if (!cut)
        return LineRead::Line;
    if (!IsComment(buffer.data()))
        return LineRead::TooLong;
    in.clear();
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return LineRead::Line;
}
