#pragma once
// Lines of the small text files that lie beside an image (a ddrescue mapfile, the track layout):
// such a file may come with the image from anywhere, so no line is held longer than its format
// allows, whatever the file holds.

#include <cstddef>
#include <functional>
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

// Hands each line of the small file at path that holds more than a comment ('#' to the end of
// the line, taken off) to each(number, line), numbered from 1. False when there is no such
// file. Throws std::runtime_error "cannot read WHAT PATH: reason" (what: "the track layout", or
// empty) when it cannot be read, and "PATH:LINE: a line longer than N characters".
bool ReadLinesOf(const std::string& path, const std::string& what, size_t maxLength,
                 const std::function<void(int number, const std::string& line)>& each);
