// Packets' times held against their packs' system clock: damaged ones told from clocks that
// start again, jump or wrap.
#include "export/PackClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using programstream::PackClock;

constexpr int64_t kNone = PackClock::kNoTime;
// Stream times have 33 bits, so at 90000 ticks a second they start again after about 26.5 hours.
constexpr int64_t kWrap = int64_t{1} << 33;
constexpr int kVideo = 0x1E0;
constexpr int kAudio = 0x80;
constexpr int kSubpicture = 0x20;

struct Packet {
    int64_t scr;  // kNone: no new pack
    int stream;
    int64_t time;
    bool inLine;
};

TEST(PackClock, TellsDamagedTimesFromClocksThatMove) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
    };
    // The cases turn on the lead, a packet's time less its pack's clock. In the second, video
    // leads by 18000 at 900000, and at kWrap - 1000 the time 17000 is again a lead of 18000 once
    // the wrap is counted. In the fourth the lead goes from 18000 to 918000: the first packet to
    // show it is refused, and the next is accepted with the same lead. Sub-pictures pass at 40 s
    // ahead but not at 200 s.
    const Case cases[] = {
        {"no pack's clock yet, and a stream's first time",
         {{kNone, kVideo, 999999999, true}, {1000, kVideo, 50000, true}}},
        {"a clock that starts again, wraps or jumps over lost sectors keeps the lead",
         {{900000, kVideo, 918000, true},
          {900000, kAudio, 905000, true},
          {0, kVideo, 20000, true},
          {0, kAudio, 4000, true},
          {kWrap - 1000, kVideo, 17000, true},
          {kWrap - 1000, kAudio, kWrap + 4000, true},
          {5000000, kVideo, 5020000, true}}},
        {"ten hours late, and before the clock: damaged; each stream on its own",
         {{90000, kVideo, 108000, true},
          {90000, kAudio, 95000, true},
          {93600, kVideo, 111600 + 3240000000, false},
          {93600, kAudio, 98600, true},
          {97200, kVideo, 115200, true},
          {97200, kVideo, 115200 - 900000, false},
          {100800, kVideo, 118800, true}}},
        {"a lead that moved: the next packet agrees with the one out of line",
         {{90000, kVideo, 108000, true},
          {93600, kVideo, 111600 + 900000, false},
          {97200, kVideo, 115200 + 900000, true},
          {100800, kVideo, 118800 + 900000, true}}},
        {"sub-pictures may lead by far more",
         {{90000, kSubpicture, 100000, true},
          {180000, kSubpicture, 180000 + 40 * 90000, true},
          {270000, kSubpicture, 270000 + 200 * 90000, false}}},
    };
    for (const Case& c : cases) {
        PackClock clock;
        uint64_t outOfLine = 0;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Packet& p = c.packets[i];
            // kNone is tested before the mask is applied, and the clock of the pack before then
            // stays in force.
            if (p.scr != kNone)
                clock.Pack(p.scr & (kWrap - 1));
            EXPECT_EQ(clock.InLine(p.stream, p.time & (kWrap - 1)), p.inLine)
                << c.name << ", packet " << i;
            // Counted from the table, not from the answers, so the check after the loop holds the
            // clock's own tally against what was expected.
            outOfLine += p.inLine ? 0 : 1;
        }
        EXPECT_EQ(clock.OutOfLine(), outOfLine) << c.name;
    }
}

}  // namespace
