// Files of the Matroska writer read back by libavformat and by mkvinfo: the tracks as declared,
// the chapters, every block at its time with its bytes, flags and duration, the duration, and
// the clusters and cues that seeking needs.
#include "export/MatroskaWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/export/MatroskaReadBack.h"
#include "tests/export/StreamBuilder.h"
#include "tests/host/TempImage.h"

namespace {

// The file in memory.
class MemorySink : public matroska::Sink {
public:
    void Append(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        // Patches can only touch bytes already appended. The assertion returns from the function
        // when the range passes the end, so the copy is skipped.
        ASSERT_LE(offset + size, bytes.size());
        std::memcpy(bytes.data() + offset, data, size);
    }
    std::vector<uint8_t> bytes;
};

using readback::Input;
using readback::Open;
using readback::Text;

// What libavformat reads of a packet.
struct Read {
    int stream;
    int64_t pts;  // ms
    int64_t duration;
    bool key;
    std::vector<uint8_t> data;
    // Stream 3 is the sub-picture track, the fourth that TitleHeader declares, and the one whose
    // duration has to match.
    bool operator==(const Read& o) const {
        // The durations of the others libavformat works out itself, from the track's default
        // duration or the samples.
        return stream == o.stream && pts == o.pts && (stream != 3 || duration == o.duration) &&
               key == o.key && data == o.data;
    }
};

// gtest prints differing blocks through this. Of the data it shows the size alone, so blocks of
// equal length with different bytes look the same in the message.
std::ostream& operator<<(std::ostream& os, const Read& r) {
    return os << "{stream " << r.stream << " at " << r.pts << " for " << r.duration
              << (r.key ? " key" : "") << ", " << r.data.size() << " bytes}";
}

// Reads on from the input's current position until av_read_frame returns a negative value, which
// the end and an error both do. A read broken off early therefore shows as too few packets, not as
// an error.
std::vector<Read> Packets(AVFormatContext& input) {
    std::vector<Read> read;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(&input, packet) >= 0) {
        read.push_back({packet->stream_index, packet->pts, packet->duration,
                        (packet->flags & AV_PKT_FLAG_KEY) != 0,
                        std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return read;
}

// A title's worth of tracks: MPEG-2 video shown at 16:9, AC-3 5.1, LPCM as little-endian PCM,
// sub-pictures with their private text.
matroska::Header TitleHeader() {
    matroska::Header header;
    header.title = "DISC - Title 01";
    header.muxingApp = "tempvmgi";
    header.writingApp = "tempvmgi";
    matroska::Track video;
    video.type = matroska::TrackType::Video;
    video.codecId = "V_MPEG2";
    video.isDefault = true;
    // 40,000,000 ns is 40 ms a frame, which reads back as 25 frames a second.
    video.defaultDurationNs = 40000000;
    video.pixelWidth = 720;
    video.pixelHeight = 576;
    // 576 lines at 16:9 are 1024 wide. Spread over 720 stored pixels, that makes a pixel 1024/720
    // = 64/45 wide, the sample aspect ratio the first test expects.
    video.displayWidth = 1024;
    video.displayHeight = 576;
    video.interlaced = 1;
    video.fieldOrder = 1;
    matroska::Track ac3;
    ac3.type = matroska::TrackType::Audio;
    ac3.codecId = "A_AC3";
    ac3.name = "English AC-3 5.1";
    ac3.language = "eng";
    ac3.isDefault = true;
    ac3.samplingFrequency = 48000;
    ac3.channels = 6;
    matroska::Track pcm;
    pcm.type = matroska::TrackType::Audio;
    pcm.codecId = "A_PCM/INT/LIT";
    pcm.language = "ger";
    pcm.samplingFrequency = 96000;
    pcm.channels = 2;
    pcm.bitDepth = 24;
    matroska::Track sub;
    sub.type = matroska::TrackType::Subtitle;
    sub.codecId = "S_VOBSUB";
    const std::string text = "size: 720x576\npalette: 000000\n";
    sub.codecPrivate.assign(text.begin(), text.end());
    // The order matters: blocks name their track from 1, while libavformat counts streams from 0.
    // Video is track 1 and stream 0, sub-pictures are track 4 and stream 3.
    header.tracks = {video, ac3, pcm, sub};
    // Start and end are in milliseconds. The first chapter ends where the second starts, and the
    // second ends at the time of the first test's last video block.
    header.chapters = {{1, 0, 30000, "Chapter 01"}, {2, 30000, 70000, "Chapter 02"}};
    return header;
}

// Fills a block with bytes that climb by 7 and wrap at 256: seed 1 gives 1, 8, 15 and so on.
// Blocks with neighbouring seeds differ from their first byte, so a swapped or shifted one is
// noticed.
std::vector<uint8_t> Payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST(MatroskaWriter, LibavformatReadsTheTracksChaptersAndEveryBlock) {
    MemorySink sink;
    matroska::Writer writer(sink, TitleHeader());
    // Blocks over 70 s: the 40 s step does not fit a cluster's 16-bit times; key frames of
    // 5 KiB and more begin clusters.
    struct Given {
        unsigned track;
        int64_t ms;
        int64_t duration;
        bool key;
        // Not used for track 2, whose blocks are as long as the AC-3 frame built for them.
        size_t size;
    };
    // Video stands in decoding order, so its times run back: 120 comes before 40 and 80. Near the
    // end, audio at 69990 follows video at 70000, so time steps back between tracks too. From 160
    // to 40160 is 40000 ms, past the 32767 that a signed 16-bit offset holds.
    const Given given[] = {
        {1, 0, 0, true, 6000},     {2, 0, 0, true, 100},     {3, 5, 0, true, 960},
        {1, 120, 0, false, 300},   {1, 40, 0, false, 200},   {4, 100, 2002, true, 50},
        {1, 80, 0, false, 250},    {1, 160, 0, true, 5000},  {2, 32, 0, true, 100},
        {1, 40160, 0, true, 5000}, {2, 40170, 0, true, 100}, {4, 40200, 0, true, 20},
        {1, 70000, 0, true, 100},  {2, 69990, 0, true, 100},
    };
    std::vector<Read> expected;
    uint8_t seed = 1;
    for (const Given& g : given) {
        // The AC-3 track is parsed as it is read: its blocks must be frames.
        const std::vector<uint8_t> data =
            g.track == 2 ? streambuilder::Ac3Frame(seed++) : Payload(g.size, seed++);
        // data dies at the end of this turn, so the writer may not use the pointer once Write has
        // returned.
        writer.Write({g.track, data.data(), data.size(), g.ms, g.duration, g.key});
        expected.push_back({static_cast<int>(g.track - 1), g.ms, g.duration, g.key, data});
    }
    writer.Finish();
    TempFolder folder;
    const std::string path = folder.Write("title.mkv", sink.bytes);

    const Input input = Open(path);
    ASSERT_TRUE(input);
    EXPECT_EQ(Text(input->metadata, "title"), "DISC - Title 01");
    // The latest end of a block: the last video frame's time, as its duration is not written.
    EXPECT_EQ(input->duration, 70000 * 1000);
    ASSERT_EQ(input->nb_streams, 4u);
    struct Stream {
        AVCodecID codec;
        bool isDefault;
        const char* name;
        const char* language;
    };
    // libavformat leaves "und" out.
    const Stream streams[] = {{AV_CODEC_ID_MPEG2VIDEO, true, "", ""},
                              {AV_CODEC_ID_AC3, true, "English AC-3 5.1", "eng"},
                              {AV_CODEC_ID_PCM_S24LE, false, "", "ger"},
                              {AV_CODEC_ID_DVD_SUBTITLE, false, "", ""}};
    for (unsigned i = 0; i < 4; ++i) {
        const AVStream& s = *input->streams[i];
        EXPECT_EQ(s.codecpar->codec_id, streams[i].codec) << i;
        EXPECT_EQ((s.disposition & AV_DISPOSITION_DEFAULT) != 0, streams[i].isDefault) << i;
        EXPECT_EQ(Text(s.metadata, "title"), streams[i].name) << i;
        EXPECT_EQ(Text(s.metadata, "language"), streams[i].language) << i;
        // A time base of 1/1000 makes packet times milliseconds, which the comparison with
        // expected and the seek to 40200 both count on.
        EXPECT_EQ(s.time_base.num, 1) << i;
        EXPECT_EQ(s.time_base.den, 1000) << i;
    }
    const AVStream& video = *input->streams[0];
    EXPECT_EQ(video.codecpar->width, 720);
    EXPECT_EQ(video.codecpar->height, 576);
    EXPECT_EQ(av_cmp_q(video.sample_aspect_ratio, AVRational{64, 45}), 0);
    EXPECT_EQ(av_cmp_q(video.avg_frame_rate, AVRational{25, 1}), 0);
    EXPECT_EQ(video.codecpar->field_order, AV_FIELD_TT);
    const AVCodecParameters& ac3 = *input->streams[1]->codecpar;
    EXPECT_EQ(ac3.sample_rate, 48000);
    EXPECT_EQ(ac3.ch_layout.nb_channels, 2);  // the frames' own, which the parser reads
    const AVCodecParameters& pcm = *input->streams[2]->codecpar;
    EXPECT_EQ(pcm.sample_rate, 96000);
    EXPECT_EQ(pcm.ch_layout.nb_channels, 2);
    const AVCodecParameters& sub = *input->streams[3]->codecpar;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.extradata),
                          static_cast<size_t>(sub.extradata_size)),
              "size: 720x576\npalette: 000000\n");

    ASSERT_EQ(input->nb_chapters, 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const AVChapter& chapter = *input->chapters[i];
        // A chapter carries a time base of its own, so its ends are brought to milliseconds before
        // they are compared.
        EXPECT_EQ(av_rescale_q(chapter.start, chapter.time_base, AVRational{1, 1000}),
                  i == 0 ? 0 : 30000);
        EXPECT_EQ(av_rescale_q(chapter.end, chapter.time_base, AVRational{1, 1000}),
                  i == 0 ? 30000 : 70000);
        EXPECT_EQ(Text(chapter.metadata, "title"), i == 0 ? "Chapter 01" : "Chapter 02");
    }

    // Each stream's blocks in the order written (the AC-3 parser hands its frames on late).
    std::vector<Read> read = Packets(*input);
    const auto byStream = [](const Read& a, const Read& b) { return a.stream < b.stream; };
    // The sort has to be stable: it compares streams alone, and the blocks within one must keep
    // their order, such as video at 120, 40, 80. Sorting both lists this way leaves the
    // interleaving of the streams out of the comparison.
    std::stable_sort(read.begin(), read.end(), byStream);
    std::stable_sort(expected.begin(), expected.end(), byStream);
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], expected[i]) << "block " << i;

    // The cues take a seek to the key frame at 40.16 s.
    ASSERT_GE(av_seek_frame(input.get(), 0, 40200, AVSEEK_FLAG_BACKWARD), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_GE(av_read_frame(input.get(), packet), 0);
    EXPECT_EQ(packet->stream_index, 0);
    // Video key frames lie at 0, 160, 40160 and 70000. The seek asks for 40200 and looks backward,
    // so 40160 is the nearest one; landing on an earlier key frame fails here.
    EXPECT_EQ(packet->pts, 40160);
    av_packet_free(&packet);
}

TEST(MatroskaWriter, MkvinfoReadsItWithoutAComplaint) {
    if (std::system("command -v mkvinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkvinfo is not installed";
    MemorySink sink;
    matroska::Writer writer(sink, TitleHeader());
    // The last video block is at 299 * 40 = 11960 and the last audio block 7 ms later, at 11967,
    // the duration expected below. Key frames come every 12 frames, or 480 ms; the last, i = 288,
    // is at 11520, the cue time expected.
    for (int i = 0; i < 300; ++i) {
        const std::vector<uint8_t> data =
            Payload(i % 12 == 0 ? 8000 : 900, static_cast<uint8_t>(i));
        writer.Write({1, data.data(), data.size(), i * 40, 0, i % 12 == 0});
        writer.Write({2, data.data(), 200, i * 40 + 7, 0, true});
    }
    writer.Finish();
    TempFolder folder;
    const std::string path = folder.Write("title.mkv", sink.bytes);
    // Standard error is joined to the output, so complaints end up in text and in the failure
    // messages.
    const std::string command = "mkvinfo --all '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    std::array<char, 4096> chunk;
    // Empties the pipe before pclose: closing it with output still to come could end mkvinfo on a
    // broken pipe and spoil its exit status.
    while (const size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        text.append(chunk.data(), n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("rror"), std::string::npos) << text;
    // The texts follow mkvinfo's wording and are searched for anywhere in its output, so some stop
    // short of the line's end. The PCM track gets no blocks in this test, yet its declaration must
    // be listed.
    for (const char* line :
         {"Timestamp scale: 1000000", "Duration: 00:00:11.967", "Title: DISC - Title 01",
          "Codec ID: V_MPEG2", "Display width: 1024", "Display height: 576", "Interlaced: 1",
          "Field order: 1 (top field displayed first",
          "Default duration: 00:00:00.040000000 (25.000 frames/fields per second",
          "Codec ID: A_PCM/INT/LIT", "Bit depth: 24", "Sampling frequency: 96000",
          "Name: English AC-3 5.1", "Edition flag default: 1", "Chapter string: Chapter 02",
          "Cue point", "Cue time: 00:00:11.520"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
