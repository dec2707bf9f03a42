#include "host/rescue/RescueStrategy.h"

#include <algorithm>
#include <optional>

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
// Skipped past the first failed read of a run of them; doubled after each further one.
constexpr uint64_t kFirstSkip = 64;
// 128 MiB: on a 4.7 GB disc the copy still comes past a long bad area in a few reads.
constexpr uint64_t kMostSkip = 65536;

struct Span {
    uint64_t first, end;  // sectors [first, end)
};

uint64_t TrackEnd(const MediumTrack& t) {
    return static_cast<uint64_t>(t.firstSector + t.sectorCount);
}

// The sectors of a block of the map, rounded outward: a sector with a byte of the status has
// that status for the strategy (a ddrescue map may count 512-byte sectors).
Span Sectors(const RescueMap::Block& b) {
    return {b.position / kSector, (b.position + b.size + kSector - 1) / kSector};
}

// The first sectors of the status in [from, end), or null.
std::optional<Span> First(const RescueRun& run, char status, uint64_t from, uint64_t end) {
    if (from >= end)
        return std::nullopt;
    const auto b = run.Map().FirstOf(status, from * kSector, end * kSector);
    if (!b)
        return std::nullopt;
    const Span s = Sectors(*b);
    return Span{std::max(s.first, from), std::min(s.end, end)};
}

// The last sectors of the status in [from, end), or null.
std::optional<Span> Last(const RescueRun& run, char status, uint64_t from, uint64_t end) {
    if (from >= end)
        return std::nullopt;
    const auto b = run.Map().LastOf(status, from * kSector, end * kSector);
    if (!b)
        return std::nullopt;
    const Span s = Sectors(*b);
    return Span{std::max(s.first, from), std::min(s.end, end)};
}

void MarkBad(RescueRun& run, uint64_t sector) {
    run.Mark(sector, 1, RescueMap::kBad);
    // Without retries, trimming and scraping are the last to try it.
    if (run.Retries() == 0)
        run.Settle(sector, 1);
}

// Forward through what was not tried, skipping ahead past failed reads. False: the run ended.
bool CopyForward(RescueRun& run) {
    for (const MediumTrack& t : run.Tracks()) {
        const uint64_t end = TrackEnd(t);
        uint64_t at = static_cast<uint64_t>(t.firstSector);
        uint64_t skip = kFirstSkip;
        while (const auto span = First(run, RescueMap::kNonTried, at, end)) {
            const uint64_t n = std::min(RescueRun::kMostSectors, span->end - span->first);
            const RescueRun::Outcome o = run.Read(span->first, n);
            if (o.ended)
                return false;
            if (!o.failed) {
                at = span->first + std::max<uint64_t>(1, o.read);
                skip = kFirstSkip;
                continue;
            }
            const uint64_t bad = span->first + o.read;
            run.Mark(bad, span->first + n - bad, RescueMap::kNonTrimmed);
            at = span->first + n + skip;
            skip = std::min(skip * 2, kMostSkip);
        }
    }
    return true;
}

// What copying skipped, from the end of each such area down: it ends where a read came after a
// bad area, so the area is met from its good side. No skipping now.
bool CopyBackward(RescueRun& run) {
    run.Enter(RescuePhase::Copying, 2);
    const auto& tracks = run.Tracks();
    for (auto t = tracks.rbegin(); t != tracks.rend(); ++t) {
        const uint64_t first = static_cast<uint64_t>(t->firstSector);
        uint64_t end = TrackEnd(*t);
        while (const auto span = Last(run, RescueMap::kNonTried, first, end)) {
            const uint64_t from =
                span->end - std::min(RescueRun::kMostSectors, span->end - span->first);
            const RescueRun::Outcome o = run.Read(from, span->end - from);
            if (o.ended)
                return false;
            if (!o.failed) {
                // A read that came short leaves the rest not tried: the next round reads it.
                end = span->end;
                continue;
            }
            const uint64_t bad = from + o.read;
            run.Mark(bad, span->end - bad, RescueMap::kNonTrimmed);
            end = from;
        }
    }
    return true;
}

// Each non-trimmed area from both its edges, a sector at a time, up to a bad sector each.
bool Trim(RescueRun& run) {
    run.Enter(RescuePhase::Trimming);
    for (const MediumTrack& t : run.Tracks()) {
        const uint64_t end = TrackEnd(t);
        uint64_t at = static_cast<uint64_t>(t.firstSector);
        while (const auto span = First(run, RescueMap::kNonTrimmed, at, end)) {
            at = span->end;
            uint64_t low = span->first;
            for (; low < span->end; ++low) {
                const RescueRun::Outcome o = run.Read(low, 1);
                if (o.ended)
                    return false;
                if (o.failed) {
                    MarkBad(run, low);
                    break;
                }
            }
            if (low >= span->end)
                continue;  // all of it came
            uint64_t high = span->end;
            while (high > low + 1) {
                const RescueRun::Outcome o = run.Read(high - 1, 1);
                if (o.ended)
                    return false;
                --high;
                if (o.failed) {
                    MarkBad(run, high);
                    break;
                }
            }
            if (high > low + 1)
                run.Mark(low + 1, high - (low + 1), RescueMap::kNonScraped);
        }
    }
    return true;
}

// Every non-scraped sector, one at a time.
bool Scrape(RescueRun& run) {
    run.Enter(RescuePhase::Scraping);
    for (const MediumTrack& t : run.Tracks()) {
        const uint64_t end = TrackEnd(t);
        uint64_t at = static_cast<uint64_t>(t.firstSector);
        while (const auto span = First(run, RescueMap::kNonScraped, at, end)) {
            at = span->end;
            for (uint64_t s = span->first; s < span->end; ++s) {
                const RescueRun::Outcome o = run.Read(s, 1);
                if (o.ended)
                    return false;
                if (o.failed)
                    MarkBad(run, s);
            }
        }
    }
    return true;
}

// Every bad sector again, once per retry, this run's and those an earlier run left.
bool Retry(RescueRun& run) {
    const unsigned retries = run.Retries();
    for (unsigned pass = 1; pass <= std::max(1u, retries); ++pass) {
        if (retries > 0)
            run.Enter(RescuePhase::Retrying, pass);
        for (const MediumTrack& t : run.Tracks()) {
            const uint64_t end = TrackEnd(t);
            uint64_t at = static_cast<uint64_t>(t.firstSector);
            while (const auto span = First(run, RescueMap::kBad, at, end)) {
                at = span->end;
                if (retries == 0) {
                    run.Settle(span->first, span->end - span->first);
                    continue;
                }
                for (uint64_t s = span->first; s < span->end; ++s) {
                    const RescueRun::Outcome o = run.Read(s, 1);
                    if (o.ended)
                        return false;
                    if (o.failed && pass == retries)
                        run.Settle(s, 1);
                }
            }
        }
    }
    return true;
}

}  // namespace

void DdrescueStrategy::Rescue(RescueRun& run) {
    run.Enter(RescuePhase::Copying);
    if (!CopyForward(run) || !CopyBackward(run) || !Trim(run) || !Scrape(run))
        return;
    Retry(run);
}
