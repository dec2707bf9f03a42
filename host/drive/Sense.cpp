/*
 * Turns the raw sense bytes of a refused command into key, ASC and ASCQ, then looks these up in
 * one table for their class, wording and READ handling. DecodeSense comes first; Classify,
 * DescribeSense and HandlingOf each pass its result to RowOf, so all three answers for one sense
 * come from the same row. Nothing here keeps state between calls.
 */
#include "host/drive/Sense.h"

#include <cstdio>

namespace mmc {

namespace {

// Lies outside the 0 to 255 of a sense byte, so it cannot equal a real code; the rows hold int for
// its sake.
constexpr int kAny = -1;

using H = ReadHandling;

// The first row that matches a sense gives its class, its words and what a READ makes of it;
// rows for one key go from the particular to the general.
struct SenseRow {
    int key, asc, ascq;
    SenseClass sense;
    const char* meaning;  // null: the code alone
    ReadHandling handling;
};

// The order decides: 02/3A/01 fails the first 02 row on its ASC and stops at "no disc in the
// drive". With the general 02 row above it, an empty drive would be waited for instead.
constexpr SenseRow kRows[] = {
    {0x01, kAny, kAny, SenseClass::Recovered, "recovered error", H::Delivered},
    {0x02, 0x04, 0x01, SenseClass::Retry, "becoming ready", H::Retry},
    {0x02, 0x3A, kAny, SenseClass::NoMedium, "no disc in the drive", H::NoMedium},
    {0x02, kAny, kAny, SenseClass::NotReady, "not ready", H::Wait},
    {0x03, 0x11, kAny, SenseClass::MediumError, "unrecovered read error", H::Sector},
    {0x03, kAny, kAny, SenseClass::MediumError, "medium error", H::Sector},
    {0x04, kAny, kAny, SenseClass::HardwareError, "hardware error", H::Sector},
    {0x05, 0x21, kAny, SenseClass::OutOfRange, "logical block address out of range", H::OutOfRange},
    {0x05, 0x20, kAny, SenseClass::InvalidCommand, "invalid command", H::Error},
    {0x05, 0x24, kAny, SenseClass::InvalidCommand, "invalid field in the command", H::Error},
    {0x05, kAny, kAny, SenseClass::Other, "illegal request", H::Error},
    {0x06, 0x28, kAny, SenseClass::MediumChanged, "medium may have changed", H::MediumChanged},
    {0x06, 0x29, kAny, SenseClass::Retry, "reset", H::Retry},
    {0x06, kAny, kAny, SenseClass::Retry, "unit attention", H::Retry},
    {0x0B, kAny, kAny, SenseClass::Aborted, "aborted command", H::Sector},
};

// Null when no row has the key, such as 07; each caller then supplies its own fallback.
const SenseRow* RowOf(const Sense& sense) {
    for (const SenseRow& row : kRows)
        if (row.key == sense.key && (row.asc == kAny || row.asc == sense.asc) &&
            (row.ascq == kAny || row.ascq == sense.ascq))
            return &row;
    return nullptr;
}

}  // namespace

std::optional<Sense> DecodeSense(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 1)
        return std::nullopt;
    const uint8_t code = data[0] & 0x7F;
    // ASC and ASCQ sit at bytes 12 and 13 here, so 14 bytes are the least that will do.
    if ((code == 0x70 || code == 0x71) && size >= 14)
        return Sense{static_cast<uint8_t>(data[2] & 0x0F), data[12], data[13]};
    if ((code == 0x72 || code == 0x73) && size >= 4)
        return Sense{static_cast<uint8_t>(data[1] & 0x0F), data[2], data[3]};
    return std::nullopt;
}

SenseClass Classify(const Sense& sense) {
    const SenseRow* row = RowOf(sense);
    return row != nullptr ? row->sense : SenseClass::Other;
}

std::string DescribeSense(const Sense& sense) {
    const SenseRow* row = RowOf(sense);
    const char* meaning = row != nullptr ? row->meaning : nullptr;
    char text[80];
    // Without a meaning the last three strings are empty together, which leaves the bare code and
    // no stray brackets.
    std::snprintf(text, sizeof text, "%02X/%02X/%02X%s%s%s", sense.key, sense.asc, sense.ascq,
                  meaning != nullptr ? " (" : "", meaning != nullptr ? meaning : "",
                  meaning != nullptr ? ")" : "");
    return text;
}

ReadHandling HandlingOf(const Sense& sense) {
    const SenseRow* row = RowOf(sense);
    return row != nullptr ? row->handling : ReadHandling::Error;
}

}  // namespace mmc
