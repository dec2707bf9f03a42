// export's file names from a --name pattern, where the sample disc's titles do not reach: three
// digits, durations of hours, the placeholders side by side.
#include "cli/TitleNames.h"

#include <gtest/gtest.h>

#include "cli/Diagnostics.h"

namespace {

using tool::NamedTitle;

TEST(TitleNames, PlaceholdersGrowPastTwoDigitsAndHours) {
    const struct {
        std::string pattern;
        NamedTitle title;
        std::string name;
    } cases[] = {
        {"Title %n", {7, 1, 0}, "Title 07"},
        {"Title %n", {100, 1, 0}, "Title 100"},
        {"%s_%n", {3, 12, 0}, "12_03"},
        {"%d", {1, 1, 59999}, "0h00m59s"},  // whole seconds, cut rather than rounded
        {"%d", {1, 1, (25 * 60 + 3) * 1000}, "0h25m03s"},
        {"%d", {1, 1, uint64_t{(12 * 60 + 1) * 60 + 2} * 1000}, "12h01m02s"},
        {"%n%n%%%s", {2, 3, 0}, "0202%03"},
        {"%%n", {2, 3, 0}, "%n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(tool::TitleNames(c.pattern, {c.title}), std::vector<std::string>{c.name});
    }
}

TEST(TitleNames, TheSameNameForTwoTitlesIsRefusedWithTheirNumbers) {
    try {
        tool::TitleNames("%d", {{1, 1, 5000}, {2, 1, 6000}, {4, 2, 5400}});
        ADD_FAILURE() << "not refused";
    } catch (const tool::ToolError& e) {
        EXPECT_EQ(e.Status(), tool::kExitUsage);
        EXPECT_EQ(std::string(e.what()),
                  "--name %d: titles 1 and 4 would both be named \"0h00m05s\"; %n tells them "
                  "apart");
    }
}

}  // namespace
