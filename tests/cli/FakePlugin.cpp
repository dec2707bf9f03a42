// A stand-in plug-in for the tool's tests: the same seven exports and host-facing interfaces,
// but its tree comes from a text manifest in sector 0 of the medium, so a test can present any
// tree it likes, hostile names and files past the image's end included:
//
//   FAKE-TARN-PLUGIN
//   search anchor|track-end       accept the medium only for this search (default: any)
//   noroot anchor|track-end       for this search, accept the medium but offer no root entry
//   location START SECONDARY|none SIZE
//   dir NAME ... end              a folder and what it holds
//   file NAME START SIZE          a file mapped onto the disc from sector START
//   mem NAME START SIZE           a file in memory, its bytes copied from the disc at START
//   slow MILLISECONDS             every file read waits this long first
//
// Names are percent-decoded ("%2F" is '/'). A medium without the manifest is declined.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnObject.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
constexpr uint64_t kNone = kTarnNoSector;
// Shared by the whole process: a "slow" line sets it while a tree is being built, and each Handle
// reads it at the start of Read, whichever driver the handle came from.
int g_slowMilliseconds = 0;

// Works byte by byte and does no UTF-8 decoding, so a two-byte character comes out as two wide
// characters.
std::wstring Decode(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound requires two characters after the '%': in "a%2F" the '%' at 1 passes (3 < 4)
        // and becomes '/', while in "a%2" it fails (3 < 3) and the '%' is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<wchar_t>(std::stoul(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Going through unsigned char keeps a byte such as 0xE9 at 0xE9; where char is signed,
            // a direct cast would sign-extend it.
            out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
        }
    }
    return out;
}

// An open file with its own position. A null m_medium selects the bytes in memory; otherwise
// positions are mapped onto whole sectors counted from m_start. The medium is only borrowed, so it
// has to outlive the handle.
class Handle final : public ITarnFileSystemFileHandle {
public:
    Handle(ITarnBlockAccess* medium, uint64_t start, uint64_t size, std::vector<uint8_t> bytes)
        : m_medium(medium), m_start(start), m_size(size), m_bytes(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (g_slowMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMilliseconds));
        if (buffer == nullptr || count < 0)
            return Fail(8);
        const uint64_t pos = static_cast<uint64_t>(m_position);
        // At or past the end the result is 0 and m_lastError keeps its earlier value.
        if (pos >= m_size)
            return 0;
        uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), m_size - pos);
        if (m_medium == nullptr) {  // memory file
            std::memcpy(buffer, m_bytes.data() + pos, n);
        } else {
            // The medium reads whole sectors only, so the span is widened to sector bounds. With
            // 2048-byte sectors, 100 bytes at position 2000 give offset 2000 and (2000 + 100 +
            // 2047) / 2048 = 2 sectors.
            const uint64_t offset = pos % kSector;
            const uint64_t sectors = (offset + n + kSector - 1) / kSector;
            std::vector<uint8_t> temp(sectors * kSector);
            uint64_t read = 0;
            m_lastError =
                m_medium->ReadSectors(temp.data(), m_start + pos / kSector, sectors, &read);
            // A failed read also returns 0, so only GetLastError tells it from the end of the
            // file. The position stays put, and a retry asks for the same bytes.
            if (m_lastError != 0)
                return 0;
            // On a short read only the bytes that arrived count: offset 2000 with one of two
            // sectors read leaves 2048 - 2000 = 48. The inner min stops the unsigned subtraction
            // from wrapping when fewer bytes arrived than the offset skips, and gives 0 then.
            if (read < sectors)
                n = std::min<uint64_t>(n, read * kSector - std::min(offset, read * kSector));
            std::memcpy(buffer, temp.data() + offset, n);
        }
        m_position += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    // The target isn't checked against the size; a position beyond the end is accepted, and the
    // next Read returns 0. An unknown origin leaves the position as it was.
    int64_t Seek(int64_t offset, int32_t origin) override {
        if (origin == kTarnFSSeekSet)
            m_position = offset;
        if (origin == kTarnFSSeekCurrent)
            m_position += offset;
        if (origin == kTarnFSSeekEnd)
            m_position = static_cast<int64_t>(m_size) + offset;
        return m_position;
    }
    uint32_t GetLastError() override { return m_lastError; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    int64_t Fail(uint32_t status) {
        m_lastError = status;
        return -1;
    }
    ITarnBlockAccess* m_medium;
    uint64_t m_start, m_size;
    std::vector<uint8_t> m_bytes;
    int64_t m_position = 0;
    uint32_t m_lastError = 0;
};

// A node of the tree, folder or file. TarnFileSystemDriver_Create fills the public fields directly
// after construction. Child pointers handed to the host stay owned by the parent folder and are
// valid only while the tree lives.
class Entry final : public ITarnFileSystemEntry {
public:
    Entry(std::wstring name, bool folder) : m_name(std::move(name)), m_folder(folder) {}

    ITarnFileSystemEntry* Clone() override { return nullptr; }
    const wchar_t* GetName() override { return m_name.c_str(); }
    uint64_t GetStartSector() override { return m_medium != nullptr ? m_start : kNone; }
    uint32_t GetExtensionCount() override { return 0; }
    ITarnFileSystemExtension* GetExtension(int32_t) override { return nullptr; }
    ITarnFileSystemExtension* FindExtension(TarnFSExtensionsType) override { return nullptr; }
    // An empty folder is a success with a null child, not an error.
    uint32_t GetFirstChild(ITarnFileSystemEntry** child) override {
        if (!m_folder)
            return kTarnFSNotAFolder;
        *child = m_children.empty() ? nullptr : m_children.front().get();
        return 0;
    }
    // The argument is both input and output: it comes in as the current child and leaves as the
    // next one, or null after the last. The current child is found by address, so a pointer that
    // isn't in this folder is refused and left unchanged.
    uint32_t GetNextChild(ITarnFileSystemEntry** child) override {
        if (!m_folder)
            return kTarnFSNotAFolder;
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i].get() != *child)
                continue;
            *child = i + 1 < m_children.size() ? m_children[i + 1].get() : nullptr;
            return 0;
        }
        return kTarnFSInvalidArgument;
    }
    // Clears the host's pointer without deleting anything, since the folder's unique_ptr still
    // owns the child.
    uint32_t ReleaseChild(ITarnFileSystemEntry** child) override {
        *child = nullptr;
        return 0;
    }
    // Each call makes a new handle with its own position and its own copy of a memory file's
    // bytes; the entry keeps no pointer to it.
    uint32_t OpenFile(ITarnFileSystemFileHandle** handle) override {
        if (m_folder)
            return kTarnFSNotAFile;
        *handle = new Handle(m_medium, m_start, m_size, m_bytes);
        return 0;
    }
    uint64_t GetSize() override { return m_folder ? 0 : m_size; }
    uint32_t GetTime1(TarnFSTime* time) override { return Time(time, 2); }
    uint32_t GetTime2(TarnFSTime* time) override { return Time(time, 2); }
    uint32_t GetTime3(TarnFSTime* time) override { return Time(time, 1); }
    int32_t IsFolder() override { return m_folder ? 1 : 0; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

    // Held by pointer so that an entry's address survives growth of the vector; the parser's
    // folder stack and the host's child pointers rely on that.
    std::vector<std::unique_ptr<Entry>> m_children;
    ITarnBlockAccess* m_medium = nullptr;  // null for folders and memory files
    uint64_t m_start = 0, m_size = 0;
    std::vector<uint8_t> m_bytes;

private:
    // The three times share everything but the day, which lets a test tell the third from the
    // first two.
    static uint32_t Time(TarnFSTime* time, int day) {
        *time = TarnFSTime{0, 9, 8, 7, day, 5, 2024, 1, 0};
        return 0;
    }
    std::wstring m_name;
    bool m_folder;
};

class Volume final : public ITarnFileSystemVolume {
public:
    int32_t GetVolumeType() override { return 2; }
    const wchar_t* GetName() override { return L"FAKE"; }
    uint32_t GetExtensionCount() override { return m_location ? 1 : 0; }
    ITarnFileSystemVolumeExtension* GetExtension(int32_t index) override {
        return index == 0 ? m_location.get() : nullptr;
    }
    ITarnFileSystemVolumeExtension* FindExtension(TarnFSExtensionsType type) override {
        return type == TarnFSExt_TEMPVMGILocation ? m_location.get() : nullptr;
    }
    // With m_noRoot set the tree is still built and the volume still offered; only the root is
    // withheld.
    ITarnFileSystemEntry* GetRootEntry() override { return m_noRoot ? nullptr : m_root.get(); }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

    // Present from construction, so the parser has a folder to add to before it reads any "dir"
    // line.
    std::unique_ptr<Entry> m_root = std::make_unique<Entry>(L"FAKE", true);
    bool m_noRoot = false;
    TarnPtr<CTarnFSExtTEMPVMGILocation> m_location;
};

// Holds its one volume by value, so the pointer from GetVolume lasts only as long as the driver.
class Driver final : public ITarnMediumDriver {
public:
    uint32_t GetVolumeCount() override { return 1; }
    ITarnFileSystemVolume* GetVolume(uint32_t index) override {
        return index == 0 ? &m_volume : nullptr;
    }
    uint32_t GetExtensionCount() override { return 0; }
    ITarnFileSystemMediumExtension* GetExtension(int32_t) override { return nullptr; }
    ITarnFileSystemMediumExtension* FindExtension(TarnFSExtensionsType) override { return nullptr; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }
    Volume m_volume;
};

// Reads whole sectors and trims the excess: 3000 bytes become a 4096-byte buffer, two sectors, cut
// back to 3000. A size of 0 skips the read.
std::vector<uint8_t> ReadBytes(ITarnBlockAccess* medium, uint64_t start, uint64_t size) {
    std::vector<uint8_t> sectors((size + kSector - 1) / kSector * kSector);
    uint64_t read = 0;
    if (!sectors.empty())
        medium->ReadSectors(sectors.data(), start, sectors.size() / kSector, &read);
    sectors.resize(size);
    return sectors;
}

}  // namespace

int32_t TARN_PLUGIN_GetVersion() {
    return 0x20003;
}
int32_t TARN_PLUGIN_GetInterfaceVersion() {
    return 3;
}
void TARN_PLUGIN_SetInterfaceVersion(int32_t) {}
const wchar_t* TARN_PLUGIN_GetPluginType() {
    return L"TarnFSDriver";
}
const wchar_t* TARN_PLUGIN_GetPluginName() {
    return L"Fake Test Plug-in";
}
void TARN_PLUGIN_SetVendorInformations(const void*) {}

// Checks the manifest's first line, then builds the tree line by line, with the innermost open
// folder on top of a stack. Returning null declines the medium, and the unique_ptr then frees
// whatever was already built.
ITarnMediumDriver* TarnFileSystemDriver_Create(ITarnBlockAccess* medium, int32_t hostValue) {
    if (medium == nullptr || hostValue == -1)
        return nullptr;
    std::vector<uint8_t> first(kSector);
    uint64_t read = 0;
    if (medium->ReadSectors(first.data(), 0, 1, &read) != 0 || read != 1)
        return nullptr;
    // The text ends at the first zero byte, so the padding of the sector isn't taken for a
    // manifest line.
    const std::string text(first.begin(), std::find(first.begin(), first.end(), uint8_t{0}));
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "FAKE-TARN-PLUGIN")
        return nullptr;

    ITarnMediumInfo* info = medium->GetMediumExtension(kBlockAccessMediumExtension);
    // A medium that offers no info counts as the track-end search.
    const bool anchor = info != nullptr && info->GetMediumType() == kMediumTypeAnchorSearch;
    auto driver = std::make_unique<Driver>();
    std::vector<Entry*> folders{driver->m_volume.m_root.get()};
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        words >> word;
        if (word == "search") {
            words >> word;
            // Only the word "anchor" is compared; any other word stands for the track-end search.
            if ((word == "anchor") != anchor)
                return nullptr;
        } else if (word == "noroot") {
            words >> word;
            if ((word == "anchor") == anchor)
                driver->m_volume.m_noRoot = true;
        } else if (word == "location") {
            uint64_t start = 0, size = 0;
            std::string secondary;
            words >> start >> secondary >> size;
            // The secondary sector is read as text because it may be the word "none", which
            // becomes kNone.
            driver->m_volume.m_location.reset(new CTarnFSExtTEMPVMGILocation(
                start, secondary == "none" ? kNone : std::stoull(secondary), size));
        } else if (word == "slow") {
            words >> g_slowMilliseconds;
        } else if (word == "dir") {
            words >> name;
            // A lone "%" stands for the empty name, which splitting at white space could not
            // deliver.
            auto folder = std::make_unique<Entry>(Decode(name == "%" ? "" : name), true);
            // Taken before the move below empties the unique_ptr; the stack needs the address
            // afterwards.
            Entry* raw = folder.get();
            folders.back()->m_children.push_back(std::move(folder));
            folders.push_back(raw);
        } else if (word == "end") {
            // The root is never popped, so a surplus "end" does nothing and later entries still
            // have a parent.
            if (folders.size() > 1)
                folders.pop_back();
        } else if (word == "file" || word == "mem") {
            uint64_t start = 0, size = 0;
            words >> name >> start >> size;
            auto file = std::make_unique<Entry>(Decode(name == "%" ? "" : name), false);
            file->m_start = start;
            file->m_size = size;
            // Setting m_medium is what makes a file disc-mapped. A "mem" file leaves it null and
            // has its bytes copied here, before the host sees the tree, so it reports kNone as its
            // start sector.
            if (word == "file")
                file->m_medium = medium;
            else
                file->m_bytes = ReadBytes(medium, start, size);
            folders.back()->m_children.push_back(std::move(file));
        }
    }
    // Ownership passes to the caller, and the volume and its tree go with the driver.
    return driver.release();
}
