#pragma once
// One offer's watch over the medium: while it lives the medium notes every read it refuses and
// keeps the given sectors out of the plug-in's sight; however the offer ends, both are switched
// off with it and the refusals not taken are dropped.

#include <cstdint>
#include <utility>
#include <vector>

#include "host/medium/HostBlockAccess.h"

class RefusalScope {
public:
    explicit RefusalScope(HostBlockAccess& medium,
                          std::vector<std::pair<uint64_t, uint64_t>> hidden = {})
        : m_medium(medium), m_hides(!hidden.empty()) {
        if (m_hides)
            m_medium.SetHidden(std::move(hidden));
        m_medium.KeepRefusals(true);
    }
    ~RefusalScope() {
        m_medium.KeepRefusals(false);
        if (m_hides)
            m_medium.SetHidden({});
        m_medium.TakeRefusals();
    }
    RefusalScope(const RefusalScope&) = delete;
    RefusalScope& operator=(const RefusalScope&) = delete;

    // The refusals noted since the scope began or the last Take, in the order made.
    std::vector<SectorFailure> Take() { return m_medium.TakeRefusals(); }

private:
    HostBlockAccess& m_medium;
    bool m_hides;
};
