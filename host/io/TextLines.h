#pragma once
// Lines of the small text files that lie beside an image (a ddrescue mapfile, the track layout):
// such a file may come with the image from anywhere, so no line is held longer than its format
// allows, whatever the file holds.

#include <cstddef>
#include <istream>
#include <string>

enum class LineRead {
    Line,     // line holds the next line, without its newline
    End,      // nothing more to read
    TooLong,  // the next line is longer than allowed; what it holds is not kept
};

// Reads the next line into line, holding at most maxLength characters of it. A comment line
// ('#' after leading blanks) longer than that is read up to its end and handed over cut to
// maxLength: comments quote command lines, whose paths may be long.
LineRead ReadLine(std::istream& in, std::string& line, size_t maxLength);
