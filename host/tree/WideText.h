#pragma once
// Names from the plug-in are wide strings; everything on our side is UTF-8.

#include <string>

// UTF-8 form of a wide string. Values that are not Unicode scalar values (lone surrogates,
// beyond U+10FFFF) become U+FFFD; where wchar_t holds UTF-16, a surrogate pair is one
// character. Null gives "".
std::string WideToUtf8(const wchar_t* text);
