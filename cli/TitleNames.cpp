/*
 * Expands the pattern of --name into one file name for each title. TitleNames checks the pattern
 * as a whole, has NameOf fill in the placeholders title by title, and remembers the names given
 * out so that two titles cannot share one. Each refusal is built by Refusal and carries the usage
 * status, and no names are returned once one is thrown.
 */
#include "cli/TitleNames.h"

#include <cstdio>
#include <map>

#include "cli/Diagnostics.h"

namespace tool {

const char* const kDefaultNamePattern = "Title %n";

namespace {

// The width is a minimum: 7 gives "07" and 100 gives "100".
std::string TwoDigits(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", n);
    return text;
}

// Hours, minutes and seconds with letters rather than colons, which some file systems refuse.
std::string FileNameDuration(uint64_t ms) {
    // 1503000 ms gives "0h25m03s". A part of a second is dropped, and the hours are not limited to
    // two digits.
    char text[48];
    std::snprintf(text, sizeof text, "%lluh%02um%02us",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60));
    return text;
}

// Returns the error instead of throwing it, so that the throw stands at the place that refuses.
ToolError Refusal(const std::string& pattern, const std::string& why) {
    return ToolError("--name " + pattern + ": " + why, kExitUsage);
}

std::string NameOf(const std::string& pattern, const NamedTitle& title) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        // The ++i takes the placeholder's letter along, so the loop does not copy it as text, and
        // the second sign of "%%" does not start another placeholder. '\0' stands for a pattern
        // that ends in a lone %.
        const char placeholder = i + 1 < pattern.size() ? pattern[++i] : '\0';
        switch (placeholder) {
            case 'n':
                name += TwoDigits(title.number);
                break;
            case 's':
                name += TwoDigits(title.titleSet);
                break;
            case 'd':
                name += FileNameDuration(title.durationMs);
                break;
            case '%':
                name += '%';
                break;
            default:
                throw Refusal(pattern,
                              (placeholder == '\0'
                                   ? std::string("a % ends it")
                                   : "%" + std::string(1, placeholder) + " is no placeholder") +
                                  "; the placeholders are %n (the title's number), %s (its "
                                  "title set), %d (its duration) and %% (a percent sign)");
        }
    }
    return name;
}

}  // namespace

std::vector<std::string> TitleNames(const std::string& pattern,
                                    const std::vector<NamedTitle>& titles) {
    if (pattern.empty())
        throw Refusal("\"\"", "the pattern is empty; the default is \"" +
                                  std::string(kDefaultNamePattern) + "\"");
    if (pattern.find('/') != std::string::npos)
        throw Refusal(pattern, "a file name cannot hold a '/'; the titles are written into OUTDIR");
    std::vector<std::string> names;
    std::map<std::string, unsigned> taken;  // name, the title that has it
    for (const NamedTitle& title : titles) {
        std::string name = NameOf(pattern, title);
        // emplace leaves an existing entry alone, so on a clash at->second is the earlier title,
        // and the message can name both. A pattern without %n is fine as long as the names differ.
        const auto [at, added] = taken.emplace(name, title.number);
        if (!added)
            throw Refusal(pattern, "titles " + std::to_string(at->second) + " and " +
                                       std::to_string(title.number) + " would both be named \"" +
                                       name + "\"; %n tells them apart");
        // The map holds its own copy by now, so the name can be moved.
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace tool
