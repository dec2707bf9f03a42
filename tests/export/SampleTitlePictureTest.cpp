// The pictures of the sample discs' titles, through the export module as the tool loads it: a
// title's stream read through the plug-in, one picture of the title set's aspect each, not
// black, and each title's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/ExportModuleLibrary.h"
#include "host/session/DiscSession.h"
#include "host/titles/TitleInfo.h"
#include "host/titles/TitleStream.h"

namespace {

const std::string kSample = TEMPVMGI_SAMPLE_DIR;

struct Layout {
    const char* image;
    SearchMode search;
};

class SampleTitlePicture : public testing::TestWithParam<Layout> {};

struct Reader {
    TitleStream& stream;
};

exportmodule::Callbacks CallbacksOf(Reader& reader) {
    exportmodule::Callbacks callbacks;
    callbacks.context = &reader;
    callbacks.read = [](void* context, uint8_t* buffer, size_t size, size_t* got) noexcept {
        try {
            *got = static_cast<Reader*>(context)->stream.Read(buffer, size);
            return true;
        } catch (...) {
            return false;
        }
    };
    return callbacks;
}

double Mean(const pictures::Picture& picture) {
    double sum = 0;
    for (const uint8_t v : picture.rgb)
        sum += v;
    return sum / static_cast<double>(picture.rgb.size());
}

TEST_P(SampleTitlePicture, EachTitleGivesItsOwnPicture) {
    SessionOptions options;
    options.image = kSample + "/" + GetParam().image;
    options.plugin = TEMPVMGI_PLUGIN_PATH;
    options.search = GetParam().search;
    DiscSession disc(options);
    const std::optional<DiscTitles> titles = ReadDiscTitles(disc);
    ASSERT_TRUE(titles);
    ASSERT_EQ(titles->titles.size(), 3u);
    const ExportModuleLibrary module({TEMPVMGI_EXPORT_MODULE_PATH});

    std::vector<pictures::Picture> shown;
    for (const DiscTitle& title : titles->titles) {
        ASSERT_NE(title.details, nullptr) << title.error;
        ASSERT_EQ(title.details->video.aspect, dvdtitles::AspectRatio::FourByThree);
        TitleStream stream(disc, title, false);
        Reader reader{stream};
        pictures::Picture picture;
        const exportmodule::Result result = module.Interface().pictureOfTitle(
            CallbacksOf(reader), *title.details, pictures::kDefaultAt, &picture);
        ASSERT_EQ(result.outcome, exportmodule::Outcome::Written) << result.message;
        // 4:3 at the thumbnail's height; test patterns, far from black.
        EXPECT_EQ(picture.width, 240u) << title.row.number;
        EXPECT_EQ(picture.height, 180u) << title.row.number;
        EXPECT_EQ(picture.rgb.size(), 240u * 180 * 3) << title.row.number;
        EXPECT_GT(Mean(picture), 60) << title.row.number;
        // A few seconds at most: the stream is read only up to the picture.
        EXPECT_LT(stream.Consumed(), stream.Total()) << title.row.number;
        shown.push_back(std::move(picture));
    }
    // Three different clips: testsrc, testsrc2 and smptebars.
    EXPECT_NE(shown[0].rgb, shown[1].rgb);
    EXPECT_NE(shown[1].rgb, shown[2].rgb);
    EXPECT_NE(shown[0].rgb, shown[2].rgb);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleTitlePicture,
                         testing::Values(Layout{"sample-anchor.img", SearchMode::Anchor},
                                         Layout{"sample-trackend.img", SearchMode::TrackEnd}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(
                                 info.param.search == SearchMode::Anchor ? "Anchor" : "TrackEnd");
                         });

}  // namespace
