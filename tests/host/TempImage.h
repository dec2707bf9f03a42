#pragma once
// Small image files in a private temporary folder, removed with the fixture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/TarnBlockAccess.h"

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        pattern += "/tempvmgi-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (::mkdtemp(buffer.data()) != nullptr)
            m_path = buffer.data();
    }
    ~TempFolder() {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // Writes the bytes as a file and returns its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string m_path;
};

// Bytes of an image whose byte i holds the low byte of (i / 2048 * 7 + i % 251): every sector,
// and every position in it, reads differently.
inline uint8_t PatternByte(uint64_t i) {
    return static_cast<uint8_t>((i / kTarnSectorSize) * 7 + i % 251);
}
inline std::vector<uint8_t> PatternImage(uint64_t bytes) {
    std::vector<uint8_t> image(bytes);
    for (uint64_t i = 0; i < bytes; ++i)
        image[i] = PatternByte(i);
    return image;
}
