// Why a read failed, in the words the tool's messages and reports use: the whole reason with its
// place, and the cause alone that failures are counted by.
#include "host/medium/ReadFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using Kind = SectorFailure::Kind;

TEST(ReadFailure, EachFailureHasAReasonAndACauseWithoutItsPlace) {
    const struct {
        // Holds the kind, the sector, an errno value and the device's own text. The errno value
        // supplies the words when the text is empty, as EIO does here.
        SectorFailure failure;
        std::string reason;
        // The leading "READ of sector 2010: " or "READ of 512 sectors at 1079: " is dropped, so
        // the same fault at different places counts as one cause. Text without such a lead, like
        // the drive's timeout, stays whole.
        std::string cause;
    } cases[] = {
        {{Kind::ReadError, 2010, 0, "READ of sector 2010: sense 03/11/00 (unrecovered read error)"},
         "read error: READ of sector 2010: sense 03/11/00 (unrecovered read error)",
         "sense 03/11/00 (unrecovered read error)"},
        {{Kind::ReadError, 1079, 0, "READ of 512 sectors at 1079: Invalid argument"},
         "read error: READ of 512 sectors at 1079: Invalid argument",
         "Invalid argument"},
        {{Kind::ReadError, 7, 0, "the drive took longer than 60 s for one read"},
         "read error: the drive took longer than 60 s for one read",
         "the drive took longer than 60 s for one read"},
        {{Kind::ReadError, 7, EIO, ""}, "read error: Input/output error", "Input/output error"},
        {{Kind::Unreadable, 7, 0, ""}, "the sector is marked unreadable", "marked unreadable"},
        {{Kind::OutsideMedium, 7, 0, ""},
         "the sector lies outside the image (is the image truncated?)",
         "outside the medium"},
    };
    // The reason puts "read error: " before the text of a ReadError only; the other kinds have
    // fixed sentences of their own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(FailureReason(c.failure), c.reason);
        EXPECT_EQ(FailureCause(c.failure), c.cause);
    }
}

}  // namespace
