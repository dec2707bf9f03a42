#include "export/MatroskaRemux.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "export/Lpcm.h"
#include "export/MatroskaTracks.h"
#include "export/MatroskaWriter.h"
#include "export/Pipeline.h"
#include "export/ProgramStream.h"
#include "export/StartCode.h"
#include "export/StreamParameters.h"
#include "export/StreamSurvey.h"
#include "export/Timeline.h"
#include "export/TrackMetadata.h"
#include "host/io/BackgroundWriter.h"
#include "host/io/UniqueFd.h"

namespace remux {

namespace {

// The stream is read in chunks of this size, and at most kBatches chunks wait for the splitting
// and kBatches chunks' worth of units for the writer: little enough that what the splitter wrote is
// still in cache when the writer copies it (1 MiB chunks measured slower).
constexpr size_t kReadBytes = 256 << 10;
constexpr size_t kBatches = 4;

// The failure of the export of finalName: what went wrong, and the system's word for why.
RemuxError Failure(const std::string& finalName, const std::string& what, int error) {
    return RemuxError("cannot export " + finalName + ": " + what + " (" + std::strerror(error) +
                      ")");
}

// --- The title's start ----------------------------------------------------------------------

// The title's start is read up to this many bytes at most (and up to
// programstream::StreamSurvey::kLongestHead of its time).
constexpr size_t kHeadBytes = 32u << 20;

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

// The title's start: far enough into the title for the parameters of every stream that begins
// there, and of every stream the title set names that begins soon enough (StreamSurvey).
std::vector<uint8_t> ReadHead(const StreamReader& read, const dvdtitles::Title& title) {
    std::vector<uint8_t> head;
    programstream::StreamSurvey survey(NamedStreams(title));
    constexpr size_t kChunk = 256 << 10;
    while (head.size() < kHeadBytes && !survey.Enough()) {
        const size_t old = head.size();
        head.resize(old + kChunk);
        const size_t n = read(head.data() + old, kChunk);
        head.resize(old + n);
        if (n == 0)
            break;
        survey.Feed(head.data() + old, n);
    }
    return head;
}

// Whether bytes hold a pack header anywhere: a title without one (all zeros, say) holds no
// MPEG data.
bool HoldsAPack(const std::vector<uint8_t>& bytes) {
    for (size_t at = programstream::FindStartCode(bytes.data(), 0, bytes.size(), true);
         at != programstream::kNone;
         at = programstream::FindStartCode(bytes.data(), at + 1, bytes.size(), true))
        if (bytes[at + 3] == 0xBA)
            return true;
    return false;
}

// --- The Matroska file ----------------------------------------------------------------------

// The file, written on a BackgroundWriter's thread so that the kernel's work of writing runs
// beside the splitting; a patch waits for what was written before it.
class FileSink : public matroska::Sink {
public:
    FileSink(const std::string& path, const std::string& finalName) {
        m_fd.Reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        if (!m_fd)
            throw Failure(finalName, "the file cannot be opened for writing", errno);
        m_writer = std::make_unique<BackgroundWriter>(m_fd.Get());
    }

    void Append(const uint8_t* data, size_t size) override { m_writer->Write(data, size); }

    // A cluster goes to the writer's thread as it is, and one of the writer's buffers comes
    // back for the next.
    void AppendBuffer(std::vector<uint8_t>&& bytes, std::vector<uint8_t>* next) override {
        m_writer->Write(std::move(bytes));
        *next = m_writer->Buffer();
        next->clear();
    }

    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        m_writer->Flush();
        while (size > 0) {
            const ssize_t n = ::pwrite(m_fd.Get(), data, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
            data += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
    }

    // Every byte on its way to the disk, and the file closed.
    void Close() {
        m_writer->Flush();
        m_writer.reset();
        if (const int error = m_fd.Close(); error != 0)
            throw std::system_error(error, std::generic_category());
    }

private:
    UniqueFd m_fd;
    std::unique_ptr<BackgroundWriter> m_writer;  // stopped before m_fd is closed
};

// The header: the segment's title, the tracks, a chapter at each of the title's, counted from
// the output's zero, each until the next.
matroska::Header HeaderOf(const Streams& streams, const dvdtitles::Title& title,
                          const std::string& discName) {
    matroska::Header header;
    header.title = SegmentTitle(title.number, discName);
    header.muxingApp = "tempvmgi";
    header.writingApp = "tempvmgi";
    header.tracks = streams.tracks;
    for (size_t i = 0; i < title.chapters.size(); ++i) {
        const uint64_t startMs = title.chapters[i].startMs;
        const uint64_t endMs =
            i + 1 < title.chapters.size() ? title.chapters[i + 1].startMs : title.durationMs;
        char name[32];
        std::snprintf(name, sizeof name, "Chapter %02zu", i + 1);
        header.chapters.push_back({i + 1, static_cast<int64_t>(startMs),
                                   static_cast<int64_t>(std::max(startMs, endMs)), name});
    }
    return header;
}

// Ticks as milliseconds, to the nearest, halves away from zero: the times libavformat wrote.
int64_t Milliseconds(int64_t ticks) {
    const int64_t magnitude = ticks < 0 ? -ticks : ticks;
    const int64_t ms = (magnitude + 45) / 90;
    return ticks < 0 ? -ms : ms;
}

// --- The blocks -----------------------------------------------------------------------------

// A unit placed on the timeline, waiting for its turn in the file.
struct Placed {
    programstream::Unit unit;
    Placement place;
    uint64_t order;  // among units of the same decoding time, the order they came in
};
struct Later {
    bool operator()(const Placed& a, const Placed& b) const {
        return a.place.dts != b.place.dts ? a.place.dts > b.place.dts : a.order > b.order;
    }
};

// The units go into the file in the order of their decoding times, as a player reads them,
// though the program stream carries each stream's a little ahead of or behind the others': a
// unit waits until the latest time come is this far past its own.
constexpr int64_t kInterleaveTicks = programstream::kTicksPerSecond;

class Interleaver {
public:
    Interleaver(matroska::Writer& writer, const Streams& streams, programstream::BufferPool& pool,
                std::vector<uint64_t>& written)
        : m_writer(writer), m_streams(streams), m_pool(pool), m_written(written) {}

    void Put(programstream::Unit& unit, const Placement& place) {
        m_latest = std::max(m_latest, place.dts);
        m_waiting.push_back({std::move(unit), place, m_order++});
        std::push_heap(m_waiting.begin(), m_waiting.end(), Later());
        while (!m_waiting.empty() && m_waiting.front().place.dts <= m_latest - kInterleaveTicks)
            WriteFirst();
    }

    void Finish() {
        while (!m_waiting.empty())
            WriteFirst();
    }

private:
    void WriteFirst() {
        std::pop_heap(m_waiting.begin(), m_waiting.end(), Later());
        Placed& first = m_waiting.back();
        const int index = m_streams.map[first.unit.stream];
        const bool video =
            programstream::CodingOf(first.unit.stream) == programstream::Coding::Video;
        m_writer.Write({static_cast<unsigned>(index + 1), first.unit.data.data(),
                        first.unit.data.size(), Milliseconds(first.place.pts),
                        Milliseconds(first.place.duration), video ? first.unit.key : true});
        ++m_written[static_cast<size_t>(index)];
        m_pool.Give(std::move(first.unit.data));
        m_waiting.pop_back();
    }

    matroska::Writer& m_writer;
    const Streams& m_streams;
    programstream::BufferPool& m_pool;
    std::vector<uint64_t>& m_written;
    std::vector<Placed> m_waiting;  // a heap of Later: the earliest first
    int64_t m_latest = INT64_MIN + kInterleaveTicks;
    uint64_t m_order = 0;
};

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

// A chunk of the stream as read, and where the stream read so far leaves bytes out.
struct Chunk {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> gaps;
};

// The buffers of the chunks, back from the splitting for the reading.
class ChunkBuffers {
public:
    std::vector<uint8_t> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.empty())
            return std::vector<uint8_t>();
        std::vector<uint8_t> buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }
    void Give(std::vector<uint8_t>&& buffer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.push_back(std::move(buffer));
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_spare;
};

// The title's units from head on, written: the program stream is read on a thread of its own,
// split into units on a second, while this one places and writes the units split before; the
// chunks read go to the splitting a few at a time, and the units to this thread in batches,
// one per chunk.
MuxCounts MuxUnits(const StreamReader& read, const GapsRead& gaps, std::vector<uint8_t>& head,
                   const Streams& streams, Timeline& timeline, Interleaver& interleaver,
                   programstream::BufferPool& pool) {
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
        // The bytes read are fed with the splitter told of each gap among them (known: those
        // of the stream read up to their end; those told of before stay where they were).
        uint64_t fed = 0;
        size_t told = 0;
        const auto feed = [&](const uint8_t* data, size_t n, const std::vector<uint64_t>& known) {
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
        // The gaps of the head, before the reading goes on on its own thread.
        const std::vector<uint64_t> headGaps = gaps ? gaps() : std::vector<uint64_t>();
        ChunkBuffers buffers;
        Pipeline<Chunk> reads(
            [&](const Pipeline<Chunk>::Put& putChunk) {
                for (;;) {
                    Chunk chunk{buffers.Take(), {}};
                    chunk.bytes.resize(kReadBytes);
                    const size_t n = read(chunk.bytes.data(), chunk.bytes.size());
                    if (n == 0)
                        return;
                    chunk.bytes.resize(n);
                    if (gaps)
                        chunk.gaps = gaps();
                    if (!putChunk(std::move(chunk)))
                        return;
                }
            },
            kBatches);
        for (size_t at = 0; at < head.size(); at += kReadBytes) {
            feed(head.data() + at, std::min(kReadBytes, head.size() - at), headGaps);
            if (!handOver())
                return;
        }
        std::vector<uint8_t>().swap(head);
        while (std::optional<Chunk> chunk = reads.Take()) {
            feed(chunk->bytes.data(), chunk->bytes.size(), gaps ? chunk->gaps : headGaps);
            buffers.Give(std::move(chunk->bytes));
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
            if (const std::optional<Placement> place = timeline.Place(unit))
                interleaver.Put(unit, WithDisplayTime(*place, unit));
            else
                pool.Give(std::move(unit.data));  // the bytes of a unit that was not written
        }
    }
    interleaver.Finish();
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

// The title's start as a time in microseconds, as the timeline takes it.
int64_t OriginOf(const programstream::HeadSurvey& survey) {
    const int64_t start = survey.Start();
    if (start == programstream::kNoTime)
        return 0;
    return (start * 100 + (start < 0 ? -4 : 4)) / 9;
}

}  // namespace

void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const std::string& discName, const Warn& warn, const GapsRead& gaps) {
    std::vector<uint8_t> head = ReadHead(read, title);
    if (!HoldsAPack(head))
        throw RemuxError("cannot export " + finalName +
                         ": the title's program stream holds no MPEG data");
    programstream::HeadSurvey survey;
    survey.Feed(head.data(), head.size());
    survey.Finish();
    const Streams streams = AddStreams(survey, title, finalName, warn);
    // The title starts at the earliest time of any of its streams: that is the output's zero,
    // where the first chapter begins.
    Timeline timeline(streams.frameTicks, OriginOf(survey));
    programstream::BufferPool pool;
    FileSink sink(path, finalName);
    std::vector<uint64_t> written(streams.tracks.size());
    MuxCounts counts;
    try {
        matroska::Writer writer(sink, HeaderOf(streams, title, discName));
        Interleaver interleaver(writer, streams, pool, written);
        counts = MuxUnits(read, gaps, head, streams, timeline, interleaver, pool);
        writer.Finish();
        sink.Close();
    } catch (const std::system_error& e) {
        throw Failure(finalName, "cannot write the file", e.code().value());
    }
    WarnOfEmptyTracks(streams, written, finalName, warn);
    WarnOfPassedOver(counts, timeline.OutOfLine(), finalName, warn);
}

}  // namespace remux
