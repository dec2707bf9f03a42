#pragma once
// The titles a command works on, as its --titles option names them.

#include <cstddef>
#include <string>
#include <vector>

#include "host/titles/TitleInfo.h"

namespace tool {

// The disc's titles. Throws ToolError when VIDEO_TS.IFO holds no readable title table.
DiscTitles KnownTitles(DiscSession& disc);

// The title numbers of a list such as "1,3-5", in order, each once. Throws ToolError (usage)
// for a list that is not one or a number outside 1 to count.
std::vector<unsigned> ParseTitleList(const std::string& text, size_t count);

// The words a list's refusal names: its option, and what it numbers, one and many.
struct ListWords {
    const char* option;
    const char* one;
    const char* many;
};
// ParseTitleList for a list of other things: "--unlisted 3: no unlisted recording 3; the disc
// has unlisted recordings 1 to 2".
std::vector<unsigned> ParseNumberList(const std::string& text, size_t count,
                                      const ListWords& words);

// Every title, 1 to count, when text is empty; otherwise ParseTitleList.
std::vector<unsigned> ChosenTitles(const std::string& text, size_t count);

}  // namespace tool
