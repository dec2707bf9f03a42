/*
 * Copies the recorded sectors of a medium into an image file and keeps a map of the bytes that
 * arrived, so that a later run can take up the rest. The constructor settles what must hold before
 * copying: the tracks, a new start or a resume, the disc's identity, the image's size and the
 * files beside it. Run then hands a Pass to the strategy, and Pass turns its Read, Mark and Settle
 * calls into medium reads, image writes and map changes. Bytes go into the image before the map
 * shows them as finished. Save stores the map, from Pass at intervals and from Run at the end.
 */
#include "host/rescue/ImageRescue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "host/io/PosixIo.h"
#include "host/medium/ReadFailure.h"
#include "host/medium/TrackLayout.h"
#include "host/rescue/DiscIdentity.h"

namespace {

constexpr auto kSaveInterval = std::chrono::seconds(5);
constexpr uint64_t kSector = kTarnSectorSize;

// Calls f with each run of the status in [from, end) of the map, cut to the range.
template <typename F>
void ForEachOf(const RescueMap& map, char status, uint64_t from, uint64_t end, F&& f) {
    // The search start moves past a block before f gets it, so each run is visited once and the
    // loop ends when the range is used up.
    while (const auto b = map.FirstOf(status, from, end)) {
        from = b->position + b->size;
        f(*b);
    }
}

// "2000:33504, 40000:100".
std::string TrackList(const std::vector<MediumTrack>& tracks) {
    std::string list;
    for (const MediumTrack& t : tracks)
        list += (list.empty() ? "" : ", ") + std::to_string(t.firstSector) + ":" +
                std::to_string(t.sectorCount);
    return list;
}

// lstat looks at a symbolic link itself, so one whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The checks of tracks, mapfile and disc all come before the image is opened for writing, so that
// a refusal there leaves an existing image untouched.
ImageRescue::ImageRescue(HostBlockAccess& medium, RescueSettings settings,
                         std::unique_ptr<RescueStrategy> strategy)
    : m_medium(medium),
      m_settings(std::move(settings)),
      m_strategy(strategy ? std::move(strategy) : std::make_unique<DdrescueStrategy>()) {
    const RescueSettings& s = m_settings;
    for (const MediumTrack& t : medium.Tracks()) {
        if (t.blockSize != kTarnSectorSize)
            throw RescueError("track " + std::to_string(t.firstSector) + ":" +
                                  std::to_string(t.sectorCount) + " has sectors of " +
                                  std::to_string(t.blockSize) + " bytes; image copies " +
                                  std::to_string(kTarnSectorSize) + "-byte sectors only",
                              RescueError::Kind::Tracks);
        // An empty track has nothing to copy, and a negative count would turn into a huge unsigned
        // one below. The block size is checked first, so an empty track of another size is refused
        // too.
        if (t.sectorCount <= 0)
            continue;
        m_tracks.push_back(t);
        // Image offsets follow the medium's sector numbers, gaps between tracks included: a last
        // track 40000:100 makes the image end at 40100 * 2048 = 82124800 bytes.
        m_endBytes =
            std::max(m_endBytes, static_cast<uint64_t>(t.firstSector + t.sectorCount) * kSector);
    }
    if (m_tracks.empty())
        throw RescueError(medium.Path() + " holds no recorded sector");

    // The mapfile says what is done: with one, the image is resumed; without, it is new.
    const bool resume = Exists(s.mapfile);
    m_map = RescueMap(m_endBytes);
    if (resume) {
        m_map = RescueMap::Read(s.mapfile);
        // Map positions are image offsets, so the map read must cover the same bytes as these
        // tracks.
        if (m_map.Size() != m_endBytes)
            throw RescueError(s.mapfile + " covers " + std::to_string(m_map.Size()) +
                              " bytes, but " + medium.Path() + " holds " +
                              std::to_string(m_endBytes) +
                              " bytes of recorded sectors: is it the mapfile of another disc?");
        if (!Exists(s.image))
            throw RescueError(s.mapfile + " exists, but the image " + s.image +
                              " does not: remove the mapfile to start again");
        // Needs m_tracks and m_map as set above, and may open the image itself, read-only, as
        // m_image is not open yet.
        RecognizeDisc();
    } else if (Exists(s.image) && !s.overwrite) {
        throw RescueError(s.image + " exists already; use --force to overwrite it, or " +
                          "give the mapfile of the earlier run to resume it");
    }

    // Truncated for a new image only, since a resumed one holds the rescued bytes. Opened for
    // reading as well because Save hashes sectors through this descriptor.
    m_image.Reset(
        ::open(s.image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0644));
    if (!m_image)
        throw RescueError("cannot write " + s.image + ": " + Reason(errno));
    // Sparse where nothing is written: sectors that cannot be read stay holes.
    struct stat st {};
    // The file is only ever made longer here; one already past the end of the tracks keeps its
    // length.
    if (::fstat(m_image.Get(), &st) != 0 ||
        (static_cast<uint64_t>(st.st_size) < m_endBytes &&
         ::ftruncate(m_image.Get(), static_cast<off_t>(m_endBytes)) != 0))
        throw RescueError("cannot size " + s.image + ": " + Reason(errno));

    // On a resume this replaces a layout that RecognizeDisc found equal, or supplies one that was
    // absent.
    WriteTrackLayout(TrackLayoutPath(s.image), m_tracks, s.layoutComment);
    // A new image starts with no fingerprint; one that is resumed keeps its own.
    if (!resume || m_printsToWrite)
        WriteFingerprint(DiscIdentityPath(s.image), m_prints);
    m_printsToWrite = false;
    // Written last: its existence is what makes the next run a resume, and by now the image,
    // layout and fingerprint that a resume looks for are in place.
    m_map.Write(s.mapfile, s.commandLine);
}

// Compares the track layout first, which takes no sector read, then the fingerprint. It leaves
// m_prints and m_looked filled, from where Save goes on extending the list.
void ImageRescue::RecognizeDisc() {
    const std::string& image = m_settings.image;
    const std::string& drive = m_medium.Path();
    const std::string elsewhere = ": put that disc in, or copy this one to another image";
    if (const auto earlier = ReadTrackLayout(TrackLayoutPath(image))) {
        const auto same = [](const MediumTrack& a, const MediumTrack& b) {
            return a.firstSector == b.firstSector && a.sectorCount == b.sectorCount &&
                   a.blockSize == b.blockSize;
        };
        // With both ends given, std::equal also fails when the numbers of tracks differ. The order
        // of the tracks counts too.
        if (!std::equal(earlier->begin(), earlier->end(), m_tracks.begin(), m_tracks.end(), same))
            throw RescueError(drive + " holds other tracks (" + TrackList(m_tracks) +
                              ") than the disc " + image + " was read from (" +
                              TrackList(*earlier) + ", in " + TrackLayoutPath(image) + ")" +
                              elsewhere);
    }
    if (auto prints = ReadFingerprint(DiscIdentityPath(image))) {
        m_prints = std::move(*prints);
        // Goes on after the highest listed sector, so that none is listed twice: with sectors 0 to
        // 15 in the file, m_looked becomes 16.
        for (const SectorPrint& p : m_prints)
            m_looked = std::max(m_looked, p.sector + 1);
    } else {
        // An image made before fingerprints were kept: its first rescued sectors make one.
        const UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            throw RescueError("cannot read " + image + ": " + Reason(errno));
        ExtendFingerprint(m_prints, &m_looked, m_map, m_tracks, fd.Get());
        // Left for the constructor to write, after the check below has passed, so that a wrong
        // disc in the drive creates no file.
        m_printsToWrite = true;
    }
    // Sectors that cannot be read now say nothing: the tracks agreed, and a disc that went bad
    // there is still the disc.
    const IdentityCheck check = CheckFingerprint(m_prints, m_medium);
    if (check.identity == Identity::Other)
        throw RescueError(drive + " holds another disc than the one " + image +
                          " was read from: its sector " + std::to_string(check.sector) +
                          " differs from the image's (" + DiscIdentityPath(image) + ")" +
                          elsewhere);
}

// Sums track by track, so gaps between tracks do not count: a track of 100 sectors with 60
// finished adds 40 * 2048 = 81920 bytes.
uint64_t ImageRescue::NotRescuedBytes() const {
    uint64_t bytes = 0;
    for (const MediumTrack& t : m_tracks) {
        const uint64_t first = static_cast<uint64_t>(t.firstSector) * kSector;
        const uint64_t end = first + static_cast<uint64_t>(t.sectorCount) * kSector;
        uint64_t rescued = 0;
        ForEachOf(m_map, RescueMap::kFinished, first, end,
                  [&rescued](const RescueMap::Block& b) { rescued += b.size; });
        bytes += end - first - rescued;
    }
    return bytes;
}

// The position is in bytes. Called while the image is open, since new fingerprint sectors are read
// back from it.
void ImageRescue::Save(char status, uint64_t position) {
    // With all 32 sectors listed the size test fails first, and the image is not read again for
    // this.
    if (m_prints.size() < kFingerprintSectors &&
        ExtendFingerprint(m_prints, &m_looked, m_map, m_tracks, m_image.Get()))
        WriteFingerprint(DiscIdentityPath(m_settings.image), m_prints);
    m_map.SetCurrent(position, status);
    m_map.Write(m_settings.mapfile, m_settings.commandLine);
}

// One run: the engine's side of the strategy's reads. Keeps, besides the map, which sectors the
// run is still to settle (open), for the progress: done are the bytes of the run's total that
// are no longer open.
class ImageRescue::Pass final : public RescueRun {
public:
    Pass(ImageRescue& engine, const RescueCallbacks& callbacks)
        : m_engine(engine),
          m_callbacks(callbacks),
          m_open(engine.m_endBytes),
          m_buffer(kMostSectors * kSector),
          m_lastSave(std::chrono::steady_clock::now()) {
        // Open: what the tracks hold and the map does not show as rescued.
        uint64_t at = 0;
        for (const MediumTrack& t : engine.m_tracks) {
            const uint64_t first = static_cast<uint64_t>(t.firstSector) * kSector;
            // Closes the gap before a track: after 0:100, a track at 150 closes sectors 100 to
            // 149. A track starting before the end of the last one gives a length of 0 instead of
            // a wrapped difference.
            m_open.Set(at, first > at ? first - at : 0, RescueMap::kFinished);
            at = std::max(at, first + static_cast<uint64_t>(t.sectorCount) * kSector);
        }
        ForEachOf(engine.m_map, RescueMap::kFinished, 0, engine.m_endBytes,
                  [this](const RescueMap::Block& b) {
                      m_open.Set(b.position, b.size, RescueMap::kFinished);
                  });
        // Fixed for the whole run; done bytes are later this total less what is still open.
        m_progress.totalBytes = m_open.Total(RescueMap::kNonTried);
    }

    const std::vector<MediumTrack>& Tracks() const override { return m_engine.m_tracks; }
    const RescueMap& Map() const override { return m_engine.m_map; }
    unsigned Retries() const override { return m_engine.m_settings.retries; }

    // Carries out one read for the strategy. Once the run has ended, further calls return at once
    // with ended set and do not touch the medium.
    Outcome Read(uint64_t first, uint64_t count) override {
        Outcome outcome;
        if (m_ended || (m_callbacks.stop && m_callbacks.stop())) {
            // Set only when the callback ended the run; after a lost medium m_ended is already
            // true, and m_stopped stays false.
            m_stopped = m_stopped || !m_ended;
            m_ended = true;
            outcome.ended = true;
            return outcome;
        }
        // A request longer than the buffer is shortened, which is no failure: the strategy sees
        // from outcome.read how far it came.
        count = std::min(count, kMostSectors);
        uint64_t read = 0;
        const uint32_t status = m_engine.m_medium.ReadSectors(m_buffer.data(), first, count, &read);
        read = std::min(read, count);
        if (read > 0) {
            const uint64_t bytes = read * kSector;
            // The write comes before the map change, so that a failed write throws while the map
            // does not yet claim these bytes.
            if (const int error =
                    PwriteAll(m_engine.m_image.Get(), m_buffer.data(), bytes, first * kSector);
                error != 0)
                throw RescueError("cannot write " + m_engine.m_settings.image + ": " +
                                  Reason(error));
            m_engine.m_map.Set(first * kSector, bytes, RescueMap::kFinished);
            m_open.Set(first * kSector, bytes, RescueMap::kFinished);
        }
        outcome.read = read;
        m_sector = first + count;
        if (status != 0) {
            const SectorFailure& failure = m_engine.m_medium.LastFailure();
            // The disc is changed or gone, which says nothing about its sectors: no cause is
            // recorded and no status set, so a later run finds them as they were.
            if (failure.medium != SectorFailure::Medium::Present) {
                m_lost = failure;
                m_ended = true;
                outcome.ended = true;
            } else {
                outcome.failed = true;
                // Covers just the part that did not come: a read of 16 sectors at 1000 that
                // delivers 5 records a cause for 1005 to 1015. The map is not marked bad here;
                // that takes a call of Mark.
                Failed(first + read, first + count, failure);
            }
        } else if (read == 0) {
            outcome.failed = true;  // nothing came and nothing said why: the run moves on
            Failed(first, first + count, m_engine.m_medium.LastFailure());
        }
        Advanced();
        return outcome;
    }

    // Finished is ignored because only Read, which has written the bytes, may claim it. Marking
    // leaves m_open alone, so it adds no done bytes.
    void Mark(uint64_t first, uint64_t count, char status) override {
        if (status == RescueMap::kFinished)
            return;
        m_engine.m_map.Set(first * kSector, count * kSector, status);
        m_sector = first + count;
        Advanced();
    }

    // Declares the run done with a range. Bad sectors are counted only where the range is still
    // open, so settling it twice does not count them twice; for that, the range must be closed
    // after the count.
    void Settle(uint64_t first, uint64_t count) override {
        ForEachOf(m_open, RescueMap::kNonTried, first * kSector, (first + count) * kSector,
                  [this](const RescueMap::Block& open) {
                      ForEachOf(m_engine.m_map, RescueMap::kBad, open.position,
                                open.position + open.size, [this](const RescueMap::Block& bad) {
                                    m_badBytes += bad.size;
                                    CountCauses(bad);
                                });
                  });
        m_open.Set(first * kSector, count * kSector, RescueMap::kFinished);
        Advanced();
    }

    void Enter(RescuePhase phase, unsigned pass) override {
        m_progress.phase = phase;
        m_progress.pass = pass;
    }

    // After the strategy: what it left open is settled now, so that the run ends at its total.
    RescueResult Finish() {
        // After a stop or a lost medium, open sectors were not given up on, so they are neither
        // settled nor counted as bad.
        if (!m_ended)
            for (const MediumTrack& t : m_engine.m_tracks)
                Settle(static_cast<uint64_t>(t.firstSector), static_cast<uint64_t>(t.sectorCount));
        RescueResult result;
        result.stopped = m_stopped;
        result.mediumLost = m_lost;
        result.badCauses = m_badCauses;
        return result;
    }

    uint64_t Sector() const { return m_sector; }
    RescuePhase Phase() const { return m_progress.phase; }

private:
    // Keeps the cause for each sector of [first, end), in place of any earlier one, and tells
    // the caller.
    void Failed(uint64_t first, uint64_t end, const SectorFailure& failure) {
        // Each distinct cause text is kept once and sectors refer to it by index, which stays
        // valid as the vector grows, unlike an iterator.
        const std::string cause = FailureCause(failure);
        auto known = std::find(m_causes.begin(), m_causes.end(), cause);
        if (known == m_causes.end())
            known = m_causes.insert(m_causes.end(), cause);
        const size_t index = static_cast<size_t>(known - m_causes.begin());
        for (uint64_t s = first; s < end; ++s)
            m_causeOf[s] = index;
        if (m_callbacks.failedRead)
            m_callbacks.failedRead(
                {first, end - first, m_progress.phase, m_progress.pass, failure});
    }

    // Counts the sectors of a bad block that the run settles under the cause of each.
    void CountCauses(const RescueMap::Block& bad) {
        // A bad sector without an entry in m_causeOf had no failed read in this run, so its status
        // comes from earlier and it gets the fixed cause.
        for (uint64_t s = bad.position / kSector; s < (bad.position + bad.size) / kSector; ++s) {
            const auto known = m_causeOf.find(s);
            const std::string& cause =
                known != m_causeOf.end() ? m_causes[known->second] : m_notReadAgain;
            auto counted = std::find_if(m_badCauses.begin(), m_badCauses.end(),
                                        [&](const BadSectorCause& c) { return c.cause == cause; });
            if (counted == m_badCauses.end())
                counted = m_badCauses.insert(m_badCauses.end(), {cause, 0});
            ++counted->sectors;
        }
    }

    // Reports progress when done bytes grew; saves the mapfile every few seconds.
    void Advanced() {
        // m_open only ever loses open bytes, so done cannot shrink. With 100 sectors in total and
        // 40 open, done is 60 * 2048 = 122880 bytes.
        const uint64_t done = m_progress.totalBytes - m_open.Total(RescueMap::kNonTried);
        if (done > m_progress.doneBytes) {
            m_progress.doneBytes = done;
            m_progress.badSectors = m_badBytes / kSector;
            m_progress.sector = m_sector;
            if (m_callbacks.progress)
                m_callbacks.progress(m_progress);
        }
        // Outside the progress test, so that a long stretch of failing reads is saved as well.
        if (std::chrono::steady_clock::now() - m_lastSave > kSaveInterval) {
            m_engine.Save(static_cast<char>(m_progress.phase), m_sector * kSector);
            m_lastSave = std::chrono::steady_clock::now();
        }
    }

    ImageRescue& m_engine;
    // Held by reference: the callbacks must outlive the Pass, as they do within Run.
    const RescueCallbacks& m_callbacks;
    RescueMap m_open;  // '?': still to settle in this run; '+': settled, or no part of it
    std::vector<uint8_t> m_buffer;
    std::chrono::steady_clock::time_point m_lastSave;
    RescueProgress m_progress;
    uint64_t m_badBytes = 0;
    // The causes of the run's failed reads, and the last one of each sector that failed.
    std::vector<std::string> m_causes;
    std::map<uint64_t, size_t> m_causeOf;
    // A string, so that CountCauses can refer to it or to an entry of m_causes without a copy for
    // each sector.
    const std::string m_notReadAgain = kNotReadAgain;
    std::vector<BadSectorCause> m_badCauses;
    uint64_t m_sector = 0;
    bool m_ended = false;
    bool m_stopped = false;
    std::optional<SectorFailure> m_lost;
};

RescueResult ImageRescue::Run(const RescueCallbacks& callbacks) {
    // The strategy narrows failed reads down itself; the medium's own narrowing would read a bad
    // area twice over.
    const bool narrowing = m_medium.Narrowing();
    m_medium.SetNarrowing(false);
    // The destructor puts the caller's setting back on every way out of Run, exceptions included.
    struct Restore {
        HostBlockAccess& medium;
        bool narrowing;
        ~Restore() { medium.SetNarrowing(narrowing); }
    } restore{m_medium, narrowing};

    Pass pass(*this, callbacks);
    m_strategy->Rescue(pass);
    RescueResult result = pass.Finish();
    if (result.stopped || result.mediumLost) {
        Save(static_cast<char>(pass.Phase()), pass.Sector() * kSector);
    } else {
        // The image is made durable before the mapfile that calls the run finished, so that after
        // a power cut this mapfile does not list bytes the disk had not yet stored.
        if (::fsync(m_image.Get()) != 0)
            throw RescueError("cannot write " + m_settings.image + ": " + Reason(errno));
        Save(RescueMap::kFinished, m_endBytes);
    }
    // Taken from the map, not from this run's counts: after a stop it includes sectors that were
    // not tried yet.
    result.unreadableSectors = NotRescuedBytes() / kSector;
    return result;
}
