// A program stream from arbitrary bytes, fed in pieces of a size the input chooses, split with
// every stream wanted and surveyed as a title's start is, with a gap the reader tells of before
// every fiftieth piece: no crash and no read outside the bytes, units as the splitter promises
// them (none longer than a picture can be), sub-picture units' display times read within them,
// LPCM units repacked in the format of each stream's first, and every start-code search the
// processor has finding what the byte-by-byte one finds.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "export/Lpcm.h"
#include "export/ProgramStream.h"
#include "export/StartCode.h"
#include "export/StreamSurvey.h"
#include "export/TrackMetadata.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "program stream fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace programstream;
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] * 97u;
    ++data;
    --size;

    std::vector<std::unique_ptr<lpcm::Repack>> repacks(kStreamNumbers);
    Splitter splitter([&](Unit& unit) {
        if (unit.data.empty())
            Fail("an empty unit");
        lpcm::Format format;
        if (CodingOf(unit.stream) == Coding::Lpcm && lpcm::ParseHeader(unit.data.data(), format)) {
            auto& repack = repacks[static_cast<size_t>(unit.stream)];
            if (!repack)
                repack = std::make_unique<lpcm::Repack>(format);
            if (repack->Convert(unit) &&
                (unit.data.empty() ||
                 unit.data.size() %
                         (lpcm::SampleBytes(format) * static_cast<size_t>(format.channels)) !=
                     0 ||
                 unit.duration <= 0))
                Fail("LPCM samples that are not whole sample frames");
        }
        if (CodingOf(unit.stream) == Coding::Video &&
            !(unit.data.size() >= 4 && unit.data[0] == 0 && unit.data[1] == 0 && unit.data[2] == 1))
            Fail("a picture that does not begin with a start code");
        if (CodingOf(unit.stream) == Coding::Subpicture) {
            // Each in a buffer of its own size, so that a read past it is caught.
            const std::vector<uint8_t> bytes(unit.data);
            const int64_t ticks = remux::SubpictureDisplayTicks(bytes.data(), bytes.size());
            if (ticks < 0 || ticks % 1024 != 0 || ticks > int64_t{0xFFFF} * 1024)
                Fail("a display time that no delay gives");
        }
        if (unit.data.size() > kLongestPicture)
            Fail("a unit longer than any picture");
    });
    for (int stream = 0; stream < kStreamNumbers; ++stream)
        splitter.Want(stream);
    StreamSurvey survey({0x80, 0x1C0, 0x20});
    for (size_t at = 0, pieces = 0; at < size; at += piece, ++pieces) {
        if (pieces % 50 == 49)
            splitter.Gap();
        // Each piece in a buffer of its own, so that a read past it is caught.
        const size_t n = std::min(piece, size - at);
        const std::vector<uint8_t> bytes(data + at, data + at + n);
        splitter.Feed(bytes.data(), bytes.size());
        survey.Feed(bytes.data(), bytes.size());
    }
    splitter.Finish();
    if (survey.Ticks() < StreamSurvey::kParameterTicks)
        Fail("a survey that looks less than a stream's parameters need");

    const std::vector<uint8_t> whole(data, data + size);
    for (const bool skipSlices : {false, true}) {
        const size_t expected =
            FindStartCodeBy(Search::Scalar, whole.data(), 0, whole.size(), skipSlices);
        for (const Search search : {Search::Sse2, Search::Avx2})
            if (SearchAvailable(search) &&
                FindStartCodeBy(search, whole.data(), 0, whole.size(), skipSlices) != expected)
                Fail("the vector search and the byte-by-byte one disagree");
    }
    return 0;
}
