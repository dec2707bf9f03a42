// A Windows host for the plug-in DLL, run under Wine by the cross build's tests:
//
//   tempvmgi-wine-host.exe [--expect-volume] [PATH\tarnfs_tempvmgi.dll]
//
// It loads the DLL as the host application does (LoadLibraryW), resolves the seven exports by
// name and by ordinal and checks that both give the same function, checks what the plug-in says
// about itself, and offers it media built in memory: ones it must refuse or decline, and a
// recorder's disc. For a volume that it gets, it walks the whole tree through the entry
// interfaces and reads every file to its end, printing one line per entry.
//
// Without --expect-volume a declined recorder's disc is reported, not failed. Exit status: 0 when
// every check held, 1 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnInterfaces.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"
#include "tests/support/RecorderDisc.h"

static_assert(sizeof(wchar_t) == 2, "the host's wide strings are UTF-16");
static_assert(sizeof(void*) == 4, "the host is a 32-bit program");

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr)
        return "(null)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return "(unconvertible)";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The exports in the order of the DLL's export table: ordinal i + 1 names kExportNames[i].
constexpr const char* kExportNames[] = {
    "TARN_PLUGIN_GetInterfaceVersion", "TARN_PLUGIN_GetPluginName",
    "TARN_PLUGIN_GetPluginType",       "TARN_PLUGIN_GetVersion",
    "TARN_PLUGIN_SetInterfaceVersion", "TARN_PLUGIN_SetVendorInformations",
    "TarnFileSystemDriver_Create",
};
constexpr int kExportCount = sizeof kExportNames / sizeof kExportNames[0];

struct Plugin {
    TarnPluginGetInterfaceVersionFn getInterfaceVersion = nullptr;
    TarnPluginGetStringFn getPluginName = nullptr;
    TarnPluginGetStringFn getPluginType = nullptr;
    TarnPluginGetVersionFn getVersion = nullptr;
    TarnPluginSetInterfaceVersionFn setInterfaceVersion = nullptr;
    TarnPluginSetVendorInformationsFn setVendorInformations = nullptr;
    TarnFileSystemDriverCreateFn create = nullptr;
};

template <class Fn>
Fn As(FARPROC address) {
    Fn fn;
    static_assert(sizeof fn == sizeof address, "function pointers of one size");
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

bool ResolveExports(HMODULE module, Plugin& plugin) {
    FARPROC byName[kExportCount];
    bool complete = true;
    for (int i = 0; i < kExportCount; ++i) {
        byName[i] = GetProcAddress(module, kExportNames[i]);
        const FARPROC byOrdinal =
            GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(i + 1)));
        std::printf("export @%d %-34s %s\n", i + 1, kExportNames[i],
                    byName[i] == nullptr     ? "missing by name"
                    : byOrdinal == nullptr   ? "missing by ordinal"
                    : byName[i] != byOrdinal ? "name and ordinal differ"
                                             : "ok");
        if (byName[i] == nullptr || byName[i] != byOrdinal)
            complete = false;
    }
    Check(complete, "every export resolves, by name and by ordinal alike");
    Check(GetProcAddress(module, MAKEINTRESOURCEA(kExportCount + 1)) == nullptr,
          "no export after the seventh ordinal");
    if (!complete)
        return false;
    plugin.getInterfaceVersion = As<TarnPluginGetInterfaceVersionFn>(byName[0]);
    plugin.getPluginName = As<TarnPluginGetStringFn>(byName[1]);
    plugin.getPluginType = As<TarnPluginGetStringFn>(byName[2]);
    plugin.getVersion = As<TarnPluginGetVersionFn>(byName[3]);
    plugin.setInterfaceVersion = As<TarnPluginSetInterfaceVersionFn>(byName[4]);
    plugin.setVendorInformations = As<TarnPluginSetVendorInformationsFn>(byName[5]);
    plugin.create = As<TarnFileSystemDriverCreateFn>(byName[6]);
    return true;
}

void CheckDescription(const Plugin& plugin) {
    const wchar_t* type = plugin.getPluginType();
    std::printf("type \"%s\", name \"%s\", version 0x%x, interface version %d\n",
                Narrow(type).c_str(), Narrow(plugin.getPluginName()).c_str(),
                static_cast<unsigned>(plugin.getVersion()), plugin.getInterfaceVersion());
    Check(type != nullptr && std::wcscmp(type, L"TarnFSDriver") == 0,
          "the plug-in type is \"TarnFSDriver\"");
    Check(plugin.getVersion() == 0x10000, "the version is 0x10000");
    Check(plugin.getInterfaceVersion() == 3, "the interface version starts at 3");
    plugin.setInterfaceVersion(4);
    Check(plugin.getInterfaceVersion() == 4, "the interface version keeps the value set");
    plugin.setInterfaceVersion(3);
    plugin.setVendorInformations(nullptr);
}

// FNV-1a over a file's bytes, so that two runs (or two builds) can be compared by eye.
struct Checksum {
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
};

// The medium the volume being walked lies on, and what the walk found.
FakeMedium* g_medium = nullptr;
std::vector<std::string> g_paths;
std::vector<uint8_t> g_ifo, g_bup;

void ReadWholeFile(ITarnFileSystemEntry* file, const std::string& path) {
    g_paths.push_back(path);
    ITarnFileSystemFileHandle* handle = nullptr;
    const uint32_t status = file->OpenFile(&handle);
    if (status != kTarnFSOk || handle == nullptr) {
        std::printf("FAILED: %s: OpenFile gave status %u\n", path.c_str(), status);
        ++g_failures;
        return;
    }
    const uint64_t size = file->GetSize();
    // An odd chunk size makes reads begin and end inside sectors.
    std::vector<uint8_t> buffer(3000);
    std::vector<uint8_t> bytes;
    uint64_t total = 0;
    Checksum sum;
    while (total < size) {
        const uint64_t want = std::min<uint64_t>(buffer.size(), size - total);
        const int64_t got = handle->Read(buffer.data(), static_cast<int64_t>(want));
        if (got <= 0) {
            std::printf("FAILED: %s: Read at %llu gave %lld, status %u\n", path.c_str(),
                        static_cast<unsigned long long>(total), static_cast<long long>(got),
                        handle->GetLastError());
            ++g_failures;
            break;
        }
        sum.Add(buffer.data(), static_cast<size_t>(got));
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
        total += static_cast<uint64_t>(got);
    }
    const uint64_t start = file->GetStartSector();
    if (start != ~uint64_t{0} && g_medium != nullptr) {
        // A disc-mapped file holds exactly the bytes of its sectors.
        bool same = bytes.size() == size;
        for (uint64_t i = 0; same && i < size / 2048; ++i) {
            const std::vector<uint8_t> sector = g_medium->SectorBytes(start + i);
            same = std::equal(sector.begin(), sector.end(), bytes.begin() + i * 2048);
        }
        Check(same, (path + " holds the bytes of its sectors").c_str());
    }
    if (path == "/TEMPVMGI/VIDEO_TS/VIDEO_TS.IFO")
        g_ifo = bytes;
    if (path == "/TEMPVMGI/VIDEO_TS/VIDEO_TS.BUP")
        g_bup = bytes;
    std::printf("file   %-40s %12llu bytes  sector %-20s fnv1a %016llx\n", path.c_str(),
                static_cast<unsigned long long>(total),
                start == ~uint64_t{0} ? "(memory)" : std::to_string(start).c_str(),
                static_cast<unsigned long long>(sum.value));
    TarnDestroy(handle);
}

void Walk(ITarnFileSystemEntry* entry, const std::string& parent, int depth) {
    const std::string path = parent + "/" + Narrow(entry->GetName());
    if (depth > 16) {
        std::printf("FAILED: %s: the tree is deeper than any volume of ours\n", path.c_str());
        ++g_failures;
        return;
    }
    if (entry->IsFolder() == 0) {
        ReadWholeFile(entry, path);
        return;
    }
    std::printf("folder %s\n", path.c_str());
    Check(entry->GetSize() == 0, "a folder's size is 0");
    ITarnFileSystemFileHandle* untouched = nullptr;
    Check(entry->OpenFile(&untouched) == kTarnFSNotAFile && untouched == nullptr,
          "a folder cannot be opened");
    ITarnFileSystemEntry* child = nullptr;
    uint32_t status = entry->GetFirstChild(&child);
    while (status == kTarnFSOk && child != nullptr) {
        Walk(child, path, depth + 1);
        status = entry->GetNextChild(&child);
    }
    if (status != kTarnFSOk) {
        std::printf("FAILED: %s: listing stopped with status %u\n", path.c_str(), status);
        ++g_failures;
    }
}

void WalkVolume(ITarnMediumDriver* driver) {
    Check(driver->GetVolumeCount() == 1, "a driver offers one volume");
    Check(driver->GetVolume(1) == nullptr, "there is no second volume");
    ITarnFileSystemVolume* volume = driver->GetVolume(0);
    if (volume == nullptr) {
        Check(false, "volume 0 exists");
        return;
    }
    std::printf("volume \"%s\", type %d\n", Narrow(volume->GetName()).c_str(),
                volume->GetVolumeType());
    auto* location =
        static_cast<ITarnFSExtTEMPVMGILocation*>(volume->FindExtension(TarnFSExt_TEMPVMGILocation));
    if (location != nullptr)
        std::printf("temporary VMGI at sector %llu, %llu bytes\n",
                    static_cast<unsigned long long>(location->GetStartSector()),
                    static_cast<unsigned long long>(location->GetSize()));
    ITarnFileSystemEntry* root = volume->GetRootEntry();
    Check(root != nullptr, "the volume has a root");
    if (root != nullptr)
        Walk(root, "", 0);
}

// A recorder's disc: two title sets, the first with a menu; the anchor at sector 704 names the
// temporary VMGI.
void WriteRecordersDisc(FakeMedium& medium) {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    recorder::LayOut(disc, medium);
}

void CheckTree() {
    std::sort(g_paths.begin(), g_paths.end());
    const std::vector<std::string> expected = {
        "/TEMPVMGI/VIDEO_TS/VIDEO_TS.BUP", "/TEMPVMGI/VIDEO_TS/VIDEO_TS.IFO",
        "/TEMPVMGI/VIDEO_TS/VTS_01_0.BUP", "/TEMPVMGI/VIDEO_TS/VTS_01_0.IFO",
        "/TEMPVMGI/VIDEO_TS/VTS_01_0.VOB", "/TEMPVMGI/VIDEO_TS/VTS_01_1.VOB",
        "/TEMPVMGI/VIDEO_TS/VTS_02_0.BUP", "/TEMPVMGI/VIDEO_TS/VTS_02_0.IFO",
        "/TEMPVMGI/VIDEO_TS/VTS_02_1.VOB",
    };
    Check(g_paths == expected, "the tree holds exactly the files of the two title sets");
    Check(g_ifo.size() == 6144 && g_ifo == g_bup,
          "VIDEO_TS.IFO is three sectors, equal to the BUP");
    Check(g_ifo.size() > 12 && std::memcmp(g_ifo.data(), "DVDVIDEO-VMG", 12) == 0,
          "VIDEO_TS.IFO is a Video Manager");
}

void OfferMedia(const Plugin& plugin, bool expectVolume) {
    Check(plugin.create(nullptr, 0) == nullptr, "a null block access is refused");
    {
        FakeMedium medium(100000);
        Check(plugin.create(&medium, -1) == nullptr && medium.Log().empty(),
              "the host value -1 is refused without touching the medium");
    }
    {
        FakeMedium blank(100000);
        ITarnMediumDriver* driver = plugin.create(&blank, 0);
        Check(driver == nullptr, "a blank medium is declined");
        Check(blank.CountCalls(FakeMedium::Slot::ReadSectors) > 0, "the blank medium was read");
        TarnDestroy(driver);
    }
    FakeMedium disc;
    WriteRecordersDisc(disc);
    g_medium = &disc;
    ITarnMediumDriver* driver = plugin.create(&disc, 0);
    if (driver == nullptr) {
        std::printf("recorder's disc: declined, the plug-in offers no volume for it\n");
        Check(!expectVolume, "the recorder's disc gives a volume");
        return;
    }
    WalkVolume(driver);
    TarnDestroy(driver);
    g_medium = nullptr;
    CheckTree();
}

std::wstring DllBesideProgram() {
    std::vector<wchar_t> path(MAX_PATH);
    DWORD n = 0;
    for (;;) {
        n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size())
            break;
        path.resize(path.size() * 2);
    }
    std::wstring dir(path.data(), n);
    const size_t slash = dir.find_last_of(L"\\/");
    dir = slash == std::wstring::npos ? L"" : dir.substr(0, slash + 1);
    return dir + L"tarnfs_tempvmgi.dll";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool expectVolume = false;
    std::wstring dll;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--expect-volume") == 0)
            expectVolume = true;
        else
            dll = argv[i];
    }
    if (dll.empty())
        dll = DllBesideProgram();

    std::printf("loading %s\n", Narrow(dll.c_str()).c_str());
    HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) {
        std::printf("FAILED: LoadLibraryW gave error %lu\n", GetLastError());
        return 1;
    }
    Plugin plugin;
    if (ResolveExports(module, plugin)) {
        CheckDescription(plugin);
        OfferMedia(plugin, expectVolume);
    }
    FreeLibrary(module);

    if (g_failures != 0) {
        std::printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("every check held\n");
    return 0;
}
