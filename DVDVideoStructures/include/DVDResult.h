#pragma once
// The outcome of every table read and write. Failures are values, never exceptions: the code
// says what went short, file and line say which step of which table reported it.
//
// File and line are fixed values that each table assigns to its steps, not the place in our
// sources: callers compare them, so they stay as they are when a table's code moves. Each table
// names its lines in one place; never replace them with __FILE__ or __LINE__.

#include <cstdint>
#include <string>

struct CDVDResult {
    static constexpr uint32_t kSuccess = 0;
    static constexpr uint32_t kShortWrite = 1;
    static constexpr uint32_t kShortRead = 2;

    uint32_t code = kSuccess;
    std::string file;   // empty on success
    uint32_t line = 0;  // 0 on success

    static CDVDResult Success() { return CDVDResult{}; }
    static CDVDResult Failure(uint32_t code, const char* file, uint32_t line) {
        return CDVDResult{code, file, line};
    }

    bool Succeeded() const { return code == kSuccess; }
    bool Failed() const { return code != kSuccess; }
};
