#include "host/medium/NarrowedRead.h"

#include <algorithm>

uint64_t ReadNarrowed(uint64_t count, const AttemptRead& attempt, int* error) {
    SectorAttempt run = attempt(0, count);
    uint64_t done = std::min(run.sectors, count);
    *error = run.error;
    if (done == count || run.error == 0)
        return done;
    for (const uint64_t step : {uint64_t{16}, uint64_t{1}}) {
        while (done < count) {
            const uint64_t n = std::min(step, count - done);
            run = attempt(done, n);
            done += std::min(run.sectors, n);
            if (run.sectors < n) {
                if (run.error == 0)
                    return done;  // the data ended meanwhile
                *error = run.error;
                break;
            }
        }
    }
    return done;
}
