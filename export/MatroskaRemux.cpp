#include "export/MatroskaRemux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "export/LibavLog.h"
#include "export/Lpcm.h"
#include "export/MatroskaTracks.h"
#include "export/Pipeline.h"
#include "export/ProgramStream.h"
#include "export/StartCode.h"
#include "export/StreamSurvey.h"
#include "export/Timeline.h"
#include "export/TrackMetadata.h"
#include "host/io/BackgroundWriter.h"
#include "host/io/UniqueFd.h"

namespace remux {

namespace {

constexpr int kIoBufferBytes = 256 << 10;
// The stream is read in chunks of this size, and at most kBatches chunks' worth of units wait
// for the muxer: little enough that what the splitter wrote is still in cache when the muxer
// copies it (1 MiB chunks measured slower).
constexpr size_t kReadBytes = 256 << 10;
constexpr size_t kBatches = 4;
constexpr AVRational kClock = {1, programstream::kTicksPerSecond};

std::string AvText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The failure of the export of finalName: what went wrong, and libavformat's word for why.
RemuxError Failure(const std::string& finalName, const std::string& what, int error) {
    return RemuxError("cannot export " + finalName + ": " + what + " (" + AvText(error) + ")");
}

// --- The title's start, and libavformat's demuxer over it ------------------------------------

// libavformat's input: the title's start, read beforehand (ReadHead).
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

extern "C" int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    Input& input = *static_cast<Input*>(opaque);
    const size_t n = std::min(static_cast<size_t>(size), input.size - input.at);
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(buffer, input.data + input.at, n);
    input.at += n;
    return static_cast<int>(n);
}

// The title's start is read up to this many bytes at most (and up to
// programstream::StreamSurvey::kLongestHead of its time).
constexpr size_t kHeadBytes = 32u << 20;

// The title's start, and how far into it libavformat must look to find the parameters of
// every stream that begins there. Audio and sub-picture streams may start some way into a
// title; libavformat's demuxer reads every packet it is given and parses the pictures and
// frames, so it is given no more than the streams need (StreamSurvey).
struct Head {
    std::vector<uint8_t> bytes;
    int64_t analyzeMicroseconds = 0;
};

// The program stream's numbers of the streams the title set names; empty when one of them has
// a coding the splitter does not know, and only the time limit ends the head.
std::vector<int> NamedStreams(const dvdtitles::Title& title) {
    std::vector<int> streams;
    for (const dvdtitles::AudioStream& audio : title.audio) {
        if (audio.vobStream < 0)
            continue;
        const int number = StreamNumber(audio);
        if (number < 0)
            return {};
        streams.push_back(number);
    }
    for (const dvdtitles::SubpictureStream& subpicture : title.subpictures)
        if (subpicture.vobStream >= 0)
            streams.push_back(StreamNumber(subpicture));
    return streams;
}

Head ReadHead(const StreamReader& read, const dvdtitles::Title& title) {
    Head head;
    programstream::StreamSurvey survey(NamedStreams(title));
    constexpr size_t kChunk = 256 << 10;
    while (head.bytes.size() < kHeadBytes && !survey.Enough()) {
        const size_t old = head.bytes.size();
        head.bytes.resize(old + kChunk);
        const size_t n = read(head.bytes.data() + old, kChunk);
        head.bytes.resize(old + n);
        if (n == 0)
            break;
        survey.Feed(head.bytes.data() + old, n);
    }
    head.analyzeMicroseconds = survey.Ticks() * 1000000 / programstream::kTicksPerSecond;
    return head;
}

struct FreeIo {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // libavformat may have replaced the buffer it was given
        avio_context_free(&io);
    }
};
struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// libavformat's demuxer over the title's start, its streams found.
struct Demuxer {
    Input input;
    std::unique_ptr<AVIOContext, FreeIo> io;
    std::unique_ptr<AVFormatContext, CloseInput> context;  // freed before io, which it reads
};

// Whether bytes hold a pack header anywhere: a title without one (all zeros, say) holds no
// MPEG data, where libavformat would only say that it reached the end.
bool HoldsAPack(const std::vector<uint8_t>& bytes) {
    for (size_t at = programstream::FindStartCode(bytes.data(), 0, bytes.size(), true);
         at != programstream::kNone;
         at = programstream::FindStartCode(bytes.data(), at + 1, bytes.size(), true))
        if (bytes[at + 3] == 0xBA)
            return true;
    return false;
}

// Opens the demuxer over head, which must outlive it, and finds the streams.
std::unique_ptr<Demuxer> OpenHead(const Head& head, const std::string& finalName) {
    if (!HoldsAPack(head.bytes))
        throw RemuxError("cannot export " + finalName +
                         ": the title's program stream holds no MPEG data");
    auto demuxer = std::make_unique<Demuxer>();
    demuxer->input.data = head.bytes.data();
    demuxer->input.size = head.bytes.size();

    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (ioBuffer == nullptr)
        throw std::bad_alloc();
    demuxer->io.reset(avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &demuxer->input, ReadPacket,
                                         nullptr, nullptr));
    if (!demuxer->io) {
        av_free(ioBuffer);
        throw std::bad_alloc();
    }
    demuxer->io->seekable = 0;

    AVFormatContext* opened = avformat_alloc_context();
    if (opened == nullptr)
        throw std::bad_alloc();
    opened->pb = demuxer->io.get();
    // Not AVFMT_FLAG_GENPTS: it finds the pictures' missing presentation times by reading
    // ahead and costs most of the remux's time; PictureClock counts them as packets pass.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "probesize", std::to_string(kHeadBytes).c_str(), 0);
    av_dict_set(&options, "analyzeduration", std::to_string(head.analyzeMicroseconds).c_str(), 0);
    // avformat_open_input frees the context when it fails.
    int status = avformat_open_input(&opened, nullptr, av_find_input_format("mpeg"), &options);
    av_dict_free(&options);
    if (status < 0)
        throw Failure(finalName, "the title's program stream cannot be opened", status);
    demuxer->context.reset(opened);
    status = avformat_find_stream_info(demuxer->context.get(), nullptr);
    if (status < 0)
        throw Failure(finalName, "the title's streams cannot be found", status);
    return demuxer;
}

// --- The Matroska file ----------------------------------------------------------------------

// libavformat 7 passes the bytes to write as const.
#if defined(FF_API_AVIO_WRITE_NONCONST) && !FF_API_AVIO_WRITE_NONCONST
using OutputBytes = const uint8_t*;
#else
using OutputBytes = uint8_t*;
#endif

// The Matroska file: libavformat's buffer in front of a BackgroundWriter, so that the
// kernel's work of writing runs beside the muxer's. The muxer seeks back to fill in sizes and
// the cues: a seek waits for what was written before it.
struct Output {
    UniqueFd fd;
    std::unique_ptr<BackgroundWriter> writer;  // stopped before fd is closed
    std::unique_ptr<AVIOContext, FreeIo> io;
};

// The AVERROR of what a callback caught.
int CaughtError() {
    try {
        throw;
    } catch (const std::system_error& e) {
        return AVERROR(e.code().value());
    } catch (...) {
        return AVERROR(ENOMEM);
    }
}

extern "C" int WriteOutput(void* opaque, OutputBytes buffer, int size) {
    try {
        static_cast<Output*>(opaque)->writer->Write(buffer, static_cast<size_t>(size));
        return size;
    } catch (...) {
        return CaughtError();
    }
}

extern "C" int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
    Output& output = *static_cast<Output*>(opaque);
    try {
        output.writer->Flush();
    } catch (...) {
        return CaughtError();
    }
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(output.fd.Get(), &status) == 0 ? static_cast<int64_t>(status.st_size)
                                                      : AVERROR(errno);
    }
    const off_t at = ::lseek(output.fd.Get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Opens path for the muxer to write through.
std::unique_ptr<Output> OpenOutput(const std::string& path, const std::string& finalName) {
    auto output = std::make_unique<Output>();
    output->fd.Reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!output->fd)
        throw Failure(finalName, "the file cannot be opened for writing", AVERROR(errno));
    output->writer = std::make_unique<BackgroundWriter>(output->fd.Get());
    auto* outputBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (outputBuffer == nullptr)
        throw std::bad_alloc();
    output->io.reset(avio_alloc_context(outputBuffer, kIoBufferBytes, 1, output.get(), nullptr,
                                        WriteOutput, SeekOutput));
    if (!output->io) {
        av_free(outputBuffer);
        throw std::bad_alloc();
    }
    output->io->seekable = AVIO_SEEKABLE_NORMAL;
    // Large writes (the clusters) go to the writer as they are, not through the buffer.
    output->io->direct = 1;
    return output;
}

struct FreeOutput {
    void operator()(AVFormatContext* context) const {
        // Its file is an Output's (AVFMT_FLAG_CUSTOM_IO), closed by the Output.
        avformat_free_context(context);
    }
};
using Muxer = std::unique_ptr<AVFormatContext, FreeOutput>;

Muxer CreateMuxer(const std::string& path, const std::string& finalName) {
    AVFormatContext* created = nullptr;
    const int status = avformat_alloc_output_context2(&created, nullptr, "matroska", path.c_str());
    if (status < 0)
        throw Failure(finalName, "no Matroska muxer", status);
    return Muxer(created);
}

// --- Chapters ------------------------------------------------------------------------------

// Adds a chapter to the output; libavformat frees it with the context.
void AddChapter(AVFormatContext& out, int64_t id, int64_t startMs, int64_t endMs,
                const std::string& name) {
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (chapter == nullptr)
        throw std::bad_alloc();
    auto** chapters = static_cast<AVChapter**>(
        av_realloc_array(out.chapters, out.nb_chapters + 1, sizeof(AVChapter*)));
    if (chapters == nullptr) {
        av_free(chapter);
        throw std::bad_alloc();
    }
    out.chapters = chapters;
    out.chapters[out.nb_chapters++] = chapter;
    chapter->id = id;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = startMs;
    chapter->end = endMs;
    av_dict_set(&chapter->metadata, "title", name.c_str(), 0);
}

// A chapter at each of the title's, counted from the output's zero, each until the next.
void AddChapters(AVFormatContext& out, const dvdtitles::Title& title) {
    for (size_t i = 0; i < title.chapters.size(); ++i) {
        const uint64_t startMs = title.chapters[i].startMs;
        const uint64_t endMs =
            i + 1 < title.chapters.size() ? title.chapters[i + 1].startMs : title.durationMs;
        char name[32];
        std::snprintf(name, sizeof name, "Chapter %02zu", i + 1);
        AddChapter(out, static_cast<int64_t>(i + 1), static_cast<int64_t>(startMs),
                   static_cast<int64_t>(std::max(startMs, endMs)), name);
    }
}

void WriteHeader(AVFormatContext& out, Output& output, const std::string& finalName) {
    // Decoding times before zero are no reason to move every time: the chapters stay where
    // the title set puts them.
    out.avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    out.pb = output.io.get();
    out.flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "write_crc32", "0", 0);
    const int status = avformat_write_header(&out, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0)
        throw Failure(finalName, "the Matroska header cannot be written", status);
}

// --- The packets ----------------------------------------------------------------------------

// A unit's bytes lent to the muxer, and where they go back when it is done with them.
struct Held {
    std::vector<uint8_t> data;
    programstream::BufferPool* pool;
};

struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// What a packet of stream (the program stream's number) that the muxer did not take met, in
// place of libavformat's errno: a write of the file that failed, or the muxer's refusal.
std::string PacketFailure(const AVFormatContext& out, int stream, int status) {
    if (out.pb != nullptr && out.pb->error < 0)
        return "cannot write the file";
    if (status != AVERROR(EINVAL))
        return "the Matroska muxer does not take a packet of the title";
    // Its only refusal of a packet that a program stream gives: a time before the last one.
    switch (programstream::CodingOf(stream)) {
        case programstream::Coding::Video:
            return "the times of the title's video run backwards, which Matroska does not take";
        case programstream::Coding::Subpicture:
            return "the times of the title's sub-pictures run backwards, which Matroska does not "
                   "take";
        default:
            return "the times of the title's audio run backwards, which Matroska does not take";
    }
}

// Hands the unit to the muxer at its place in output stream index: the packet takes the unit's
// bytes over rather than have the muxer copy them.
void WritePacket(AVFormatContext& out, AVPacket& packet, programstream::Unit& unit, int index,
                 const Placement& place, programstream::BufferPool& pool,
                 const std::string& finalName) {
    auto* owner = new Held{std::move(unit.data), &pool};
    packet.buf = av_buffer_create(
        owner->data.data(), owner->data.size(),
        [](void* opaque, uint8_t*) {
            auto* held = static_cast<Held*>(opaque);
            held->pool->Give(std::move(held->data));
            delete held;
        },
        owner, 0);
    if (packet.buf == nullptr) {
        delete owner;
        throw std::bad_alloc();
    }
    packet.data = owner->data.data();
    packet.size = static_cast<int>(owner->data.size());
    packet.pts = place.pts;
    packet.dts = place.dts;
    packet.duration = place.duration;
    packet.flags = unit.key ? AV_PKT_FLAG_KEY : 0;
    packet.stream_index = index;
    packet.pos = -1;
    av_packet_rescale_ts(&packet, kClock, out.streams[index]->time_base);
    const int status = av_interleaved_write_frame(&out, &packet);
    if (status < 0)
        throw Failure(finalName, PacketFailure(out, unit.stream, status),
                      out.pb != nullptr && out.pb->error < 0 ? out.pb->error : status);
}

// A sub-picture unit lasts as long as its display control shows it, where it says.
Placement WithDisplayTime(Placement place, const programstream::Unit& unit) {
    if (programstream::CodingOf(unit.stream) == programstream::Coding::Subpicture)
        if (const int64_t ticks = SubpictureDisplayTicks(unit.data.data(), unit.data.size()))
            place.duration = ticks;
    return place;
}

// What the muxing of a title passed over.
struct MuxCounts {
    uint64_t timesOutOfLine = 0;   // packets' times out of line with their packs' clock
    uint64_t lpcmRefused = 0;      // LPCM packets of another format than their track's
    programstream::Losses losses;  // what damaged data cost
};

// The title's units from head on, muxed: the program stream is read and split into units on
// a thread of its own, while this one muxes and writes the units split before; they are
// handed over in batches, one per chunk read.
MuxCounts MuxUnits(const StreamReader& read, const GapsRead& gaps, Head& head,
                   const Streams& streams, Timeline& timeline, AVFormatContext& out,
                   programstream::BufferPool& pool, const std::string& finalName,
                   std::vector<uint64_t>& written) {
    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    using Batch = std::vector<programstream::Unit>;
    MuxCounts counts;  // the producer's, read once it has returned
    const auto produce = [&](const Pipeline<Batch>::Put& put) {
        Batch batch;
        std::vector<std::pair<int, lpcm::Repack>> repacks;
        for (const auto& [stream, format] : streams.lpcm)
            repacks.emplace_back(stream, lpcm::Repack(format));
        programstream::Splitter splitter(
            [&](programstream::Unit& unit) {
                for (auto& [stream, repack] : repacks) {
                    if (stream == unit.stream && !repack.Convert(unit)) {
                        pool.Give(std::move(unit.data));
                        return;
                    }
                }
                batch.push_back(std::move(unit));
            },
            &pool);
        for (int stream = 0; stream < programstream::kStreamNumbers; ++stream)
            if (streams.map[stream] >= 0)
                splitter.Want(stream);
        // The bytes read are fed with the splitter told of each gap among them.
        uint64_t fed = 0;
        std::vector<uint64_t> known;
        size_t told = 0;
        const auto feed = [&](const uint8_t* data, size_t n) {
            if (gaps)
                known = gaps();  // those told of before stay where they were
            while (n > 0) {
                while (told < known.size() && known[told] <= fed) {
                    splitter.Gap();
                    ++told;
                }
                size_t piece = n;
                if (told < known.size())
                    piece = static_cast<size_t>(std::min<uint64_t>(n, known[told] - fed));
                splitter.Feed(data, piece);
                data += piece;
                n -= piece;
                fed += piece;
            }
        };
        const auto handOver = [&] {
            if (batch.empty())
                return true;
            const bool taken = put(std::move(batch));
            batch = Batch();
            return taken;
        };
        for (size_t at = 0; at < head.bytes.size(); at += kReadBytes) {
            feed(head.bytes.data() + at, std::min(kReadBytes, head.bytes.size() - at));
            if (!handOver())
                return;
        }
        std::vector<uint8_t>().swap(head.bytes);
        std::vector<uint8_t> buffer(kReadBytes);
        while (const size_t n = read(buffer.data(), buffer.size())) {
            feed(buffer.data(), n);
            if (!handOver())
                return;
        }
        splitter.Finish();
        counts.timesOutOfLine = splitter.TimesOutOfLine();
        counts.losses = splitter.Damage();
        for (const auto& repack : repacks)
            counts.lpcmRefused += repack.second.Refused();
        handOver();
    };
    Pipeline<Batch> pipeline(produce, kBatches);
    while (std::optional<Batch> batch = pipeline.Take()) {
        for (programstream::Unit& unit : *batch) {
            if (const std::optional<Placement> place = timeline.Place(unit)) {
                const int index = streams.map[unit.stream];
                WritePacket(out, *packet, unit, index, WithDisplayTime(*place, unit), pool,
                            finalName);
                ++written[static_cast<size_t>(index)];
            }
            pool.Give(std::move(unit.data));  // the bytes of a unit that was not written
        }
    }
    return counts;
}

// Warns once for the title of each kind of unit passed over.
void WarnOfPassedOver(const MuxCounts& counts, uint64_t units, const std::string& finalName,
                      const Warn& warn) {
    if (!warn)
        return;
    const uint64_t packets = counts.timesOutOfLine;
    if (packets > 0)
        warn(finalName + ": " + std::to_string(packets) +
             (packets == 1 ? " packet had a timestamp" : " packets had timestamps") +
             " out of line with the stream's clock; " + (packets == 1 ? "it was" : "they were") +
             " dropped, and the units timed from those around them");
    if (units > 0)
        warn(finalName + ": " + std::to_string(units) +
             (units == 1 ? " unit whose timestamp falls" : " units whose timestamps fall") +
             " behind the stream before " + (units == 1 ? "it was" : "them were") + " dropped");
    if (counts.lpcmRefused > 0)
        warn(finalName + ": " + std::to_string(counts.lpcmRefused) +
             (counts.lpcmRefused == 1 ? " LPCM packet" : " LPCM packets") +
             " of another sample format than their track's were left out");
    if (const std::string damage = programstream::DescribeLosses(counts.losses); !damage.empty())
        warn(finalName + ": " + damage);
}

// The trailer and the cues written, and every byte of the file on its way to the disk.
void FinishFile(AVFormatContext& out, Output& output, const std::string& finalName) {
    const int status = av_write_trailer(&out);
    if (status < 0)
        throw Failure(finalName, "cannot finish the file", status);
    avio_flush(output.io.get());
    if (output.io->error < 0)
        throw Failure(finalName, "cannot write the file", output.io->error);
    try {
        output.writer->Flush();
    } catch (const std::system_error& e) {
        throw Failure(finalName, "cannot write the file", AVERROR(e.code().value()));
    }
    output.writer.reset();
    if (const int error = output.fd.Close(); error != 0)
        throw Failure(finalName, "cannot write the file", AVERROR(error));
}

}  // namespace

void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const std::string& discName, const Warn& warn, const GapsRead& gaps) {
    libavlog::KeepQuiet();
    Head head = ReadHead(read, title);
    std::unique_ptr<Demuxer> demuxer = OpenHead(head, finalName);
    // The buffers of the units on their way through the muxer, and the file; before the
    // muxer, which frees the units it still holds when it is freed.
    programstream::BufferPool pool;
    const std::unique_ptr<Output> output = OpenOutput(path, finalName);
    const Muxer out = CreateMuxer(path, finalName);
    const Streams streams = AddStreams(*demuxer->context, *out, title, finalName, warn);
    if (av_dict_set(&out->metadata, "title", SegmentTitle(title.number, discName).c_str(), 0) < 0)
        throw std::bad_alloc();
    // The title starts at the earliest time of any of its streams: that is the output's zero,
    // where the first chapter begins.
    const int64_t origin =
        demuxer->context->start_time == AV_NOPTS_VALUE ? 0 : demuxer->context->start_time;
    demuxer.reset();  // its packets and buffers are not needed any more
    AddChapters(*out, title);
    WriteHeader(*out, *output, finalName);
    Timeline timeline(streams.frameTicks, origin);
    std::vector<uint64_t> written(out->nb_streams);
    const MuxCounts counts =
        MuxUnits(read, gaps, head, streams, timeline, *out, pool, finalName, written);
    FinishFile(*out, *output, finalName);
    WarnOfEmptyTracks(streams, written, finalName, warn);
    WarnOfPassedOver(counts, timeline.OutOfLine(), finalName, warn);
}

}  // namespace remux
