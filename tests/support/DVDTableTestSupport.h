#pragma once
// Helpers for the DVD-Video table tests: a table's bytes as its dump gives them, and reading a
// table back from bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "DVDVideoStructures/include/DVDTableBase.h"
#include "vmg/VMGDumper.h"
#include "vmg/VMGStructureSizeCounter.h"

using Bytes = std::vector<uint8_t>;

// The table's image, through the size counter and the dumper.
inline Bytes DumpToBytes(IDVDTable& table) {
    Bytes bytes(SizeOfTable(table), 0xEE);
    DumpTable(bytes.data(), table);
    return bytes;
}

// Reads the table from bytes and checks that it consumed all of them.
inline CDVDResult ReadFromBytes(IDVDTable& table, const Bytes& bytes) {
    CDVDMemoryAccess source(bytes.data(), bytes.size());
    CDVDResult result = table.Read(source);
    EXPECT_EQ(source.Position(), result.Succeeded() ? bytes.size() : source.Position());
    return result;
}

inline void ExpectResult(const CDVDResult& result, uint32_t code, const char* file, uint32_t line) {
    EXPECT_EQ(result.code, code);
    EXPECT_EQ(result.file, file);
    EXPECT_EQ(result.line, line);
}

inline void ExpectSuccess(const CDVDResult& result) {
    ExpectResult(result, 0, "", 0);
}

inline bool AllZero(const Bytes& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}
