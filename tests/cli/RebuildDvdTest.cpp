// What extract --rebuild gives dvdauthor: the project's text, with the file names escaped for
// XML, and the chapters at the recording's cells.
#include "cli/RebuildDvd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RebuildProject, NamesEscapedAndTimesAsDvdauthorReadsThem) {
    const struct {
        std::string text, escaped;
    } names[] = {
        {"Unlisted 01.mpg", "Unlisted 01.mpg"},
        {R"(a&b <c> "d" 'e'.mpg)", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;.mpg"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(tool::XmlEscaped(n.text), n.escaped) << n.text;
    const struct {
        uint64_t ms;
        const char* text;
    } times[] = {
        {0, "0:00:00.000"},       {1800, "0:00:01.800"},      {59999, "0:00:59.999"},
        {3723004, "1:02:03.004"}, {36000000, "10:00:00.000"},
    };
    for (const auto& t : times)
        EXPECT_EQ(tool::ChapterTime(t.ms), t.text) << t.ms;

    EXPECT_EQ(tool::DvdauthorProject({{"Unlisted 01.mpg", {0, 1800, 4200}}, {"a&b.mpg", {0}}},
                                     false, "RE<BUILT"),
              "<dvdauthor dest=\"RE&lt;BUILT\">\n"
              "  <vmgm>\n"
              "    <fpc>jump title 1;</fpc>\n"
              "    <menus><video format=\"pal\"/></menus>\n"
              "  </vmgm>\n"
              "  <titleset><titles><pgc><vob file=\"Unlisted 01.mpg\" "
              "chapters=\"0:00:00.000,0:00:01.800,0:00:04.200\"/></pgc></titles></titleset>\n"
              "  <titleset><titles><pgc><vob file=\"a&amp;b.mpg\" "
              "chapters=\"0:00:00.000\"/></pgc></titles></titleset>\n"
              "</dvdauthor>\n");
    EXPECT_NE(tool::DvdauthorProject({{"x.mpg", {0}}}, true, "R").find("format=\"ntsc\""),
              std::string::npos);
}

// A chapter at every cell, where the presentation times of the cells before it end: to the
// nearest millisecond, so that dvdauthor finds the VOBU the cell begins with.
TEST(RebuildProject, ChaptersAtTheCells) {
    const struct {
        const char* name;
        std::vector<uint64_t> cellPts;
        std::vector<uint64_t> starts;
    } cases[] = {
        {"three cells", {162000, 216000, 162000}, {0, 1800, 4200}},
        {"rounded to the nearest", {89, 44, 1}, {0, 1, 1}},
        {"a half rounded up", {135, 1}, {0, 2}},
        {"one cell", {900000}, {0}},
        {"no cell: one chapter", {}, {0}},
    };
    for (const auto& c : cases) {
        UnlistedRecording recording;
        for (const uint64_t pts : c.cellPts) {
            UnlistedCell cell;
            cell.durationPts = pts;
            recording.cells.push_back(cell);
        }
        EXPECT_EQ(tool::ChapterStarts(recording), c.starts) << c.name;
    }
}

}  // namespace
