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
#include "host/tree/ReadAt.h"
#include "host/tree/TreeWalk.h"
#include "host/tree/WideText.h"
#include "plugin/PluginExportNames.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnInterfaces.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"
#include "tests/support/RecorderDisc.h"

// The paths from the Win32 W functions and the plug-in's strings go through WideToUtf8 as wchar_t
// text, so a compiler with a 4-byte wchar_t must stop here.
static_assert(sizeof(wchar_t) == 2, "the host's wide strings are UTF-16");
// A 64-bit process cannot load a 32-bit DLL; a host built for the wrong target fails here instead
// of later in LoadLibraryW.
static_assert(sizeof(void*) == 4, "the host is a 32-bit program");

namespace {

// Shared by the whole run. Check counts here, and ReadWholeFile and Walk add to it directly where
// their message carries values of its own. A failure does not end the run by itself, so one run
// can report several; wmain turns a non-zero count into exit status 1.
int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

// ResolveExports fills all the pointers or none. They point into the loaded DLL, so they must not
// be called after FreeLibrary.
struct Plugin {
    TarnPluginGetInterfaceVersionFn getInterfaceVersion = nullptr;
    TarnPluginGetStringFn getPluginName = nullptr;
    TarnPluginGetStringFn getPluginType = nullptr;
    TarnPluginGetVersionFn getVersion = nullptr;
    TarnPluginSetInterfaceVersionFn setInterfaceVersion = nullptr;
    TarnPluginSetVendorInformationsFn setVendorInformations = nullptr;
    TarnFileSystemDriverCreateFn create = nullptr;
};

// Copies the pointer's bits instead of casting between unrelated function types, which GCC can
// warn about. Nothing checks that Fn matches the export: a wrong signature or calling convention
// shows only when the pointer is called.
template <class Fn>
Fn As(FARPROC address) {
    Fn fn;
    static_assert(sizeof fn == sizeof address, "function pointers of one size");
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

bool ResolveExports(HMODULE module, Plugin& plugin) {
    FARPROC byName[kTarnPluginExportCount];
    bool complete = true;
    // The index doubles as the enum value and as the slot in byName, so the enumerators must run
    // from 0 without gaps.
    for (size_t i = 0; i < kTarnPluginExportCount; ++i) {
        const TarnPluginExport which = static_cast<TarnPluginExport>(i);
        const WORD ordinal = TarnPluginExportOrdinal(which);
        byName[i] = GetProcAddress(module, TarnPluginExportName(which));
        // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose high word is zero,
        // which is how GetProcAddress tells an ordinal from a name.
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
        std::printf("export @%u %-34s %s\n", unsigned{ordinal}, TarnPluginExportName(which),
                    byName[i] == nullptr     ? "missing by name"
                    : byOrdinal == nullptr   ? "missing by ordinal"
                    : byName[i] != byOrdinal ? "name and ordinal differ"
                                             : "ok");
        if (byName[i] == nullptr || byName[i] != byOrdinal)
            complete = false;
    }
    Check(complete, "every export resolves, by name and by ordinal alike");
    Check(GetProcAddress(module, MAKEINTRESOURCEA(kTarnPluginExportCount + 1)) == nullptr,
          "no export after the seventh ordinal");
    // Leaving only now lets the loop print a line for each export and both checks count. The
    // plugin is still all null, and wmain then makes no call through it.
    if (!complete)
        return false;
    const auto address = [&byName](TarnPluginExport which) {
        return byName[static_cast<size_t>(which)];
    };
    plugin.getInterfaceVersion =
        As<TarnPluginGetInterfaceVersionFn>(address(TarnPluginExport::GetInterfaceVersion));
    plugin.getPluginName = As<TarnPluginGetStringFn>(address(TarnPluginExport::GetPluginName));
    plugin.getPluginType = As<TarnPluginGetStringFn>(address(TarnPluginExport::GetPluginType));
    plugin.getVersion = As<TarnPluginGetVersionFn>(address(TarnPluginExport::GetVersion));
    plugin.setInterfaceVersion =
        As<TarnPluginSetInterfaceVersionFn>(address(TarnPluginExport::SetInterfaceVersion));
    plugin.setVendorInformations =
        As<TarnPluginSetVendorInformationsFn>(address(TarnPluginExport::SetVendorInformations));
    plugin.create =
        As<TarnFileSystemDriverCreateFn>(address(TarnPluginExport::FileSystemDriverCreate));
    return true;
}

void CheckDescription(const Plugin& plugin) {
    const wchar_t* type = plugin.getPluginType();
    std::printf("type \"%s\", name \"%s\", version 0x%x, interface version %d\n",
                WideToUtf8(type).c_str(), WideToUtf8(plugin.getPluginName()).c_str(),
                static_cast<unsigned>(plugin.getVersion()), plugin.getInterfaceVersion());
    Check(type != nullptr && std::wcscmp(type, L"TarnFSDriver") == 0,
          "the plug-in type is \"TarnFSDriver\"");
    Check(plugin.getVersion() == 0x10000, "the version is 0x10000");
    Check(plugin.getInterfaceVersion() == 3, "the interface version starts at 3");
    // The version is state inside the DLL, so the check for the starting value has to come before
    // this call.
    plugin.setInterfaceVersion(4);
    Check(plugin.getInterfaceVersion() == 4, "the interface version keeps the value set");
    // Put back, so that the create calls in OfferMedia run under the version the plug-in started
    // with.
    plugin.setInterfaceVersion(3);
    plugin.setVendorInformations(nullptr);
}

// FNV-1a over a file's bytes, so that two runs (or two builds) can be compared by eye.
struct Checksum {
    // The starting value of 64-bit FNV-1a, which is also what an empty file prints. Add carries
    // the value on from call to call, so the result does not depend on how the bytes are cut into
    // chunks; the product wraps modulo 2^64 by design.
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
};

// The medium the volume being walked lies on, and what the walk found.
FakeMedium* g_medium = nullptr;
// ReadWholeFile fills these by path and CheckTree compares them, so the walk has to be finished
// first. A file that was not found leaves its vector empty, which fails the size check there.
std::vector<uint8_t> g_ifo, g_bup;

void ReadWholeFile(const TreeNode& file) {
    uint32_t status = 0;
    const TarnPtr<ITarnFileSystemFileHandle> handle = OpenHandle(*file.entry, &status);
    if (handle == nullptr) {
        std::printf("FAILED: %s: OpenFile gave status %u\n", file.path.c_str(), status);
        ++g_failures;
        return;
    }
    // An odd chunk size makes reads begin and end inside sectors.
    std::vector<uint8_t> bytes;
    // With 2048-byte sectors, the first read ends 952 bytes into sector 1 and the second covers
    // bytes 3000 to 5999, across sectors 1 and 2.
    std::vector<uint8_t> chunk(3000);
    Checksum sum;
    while (bytes.size() < file.size) {
        // The bytes gathered so far give the next offset, and the last request is cut to what
        // remains: a file of 6144 bytes is read as 3000, 3000 and 144. An empty file is not read
        // at all.
        const uint64_t want = std::min<uint64_t>(chunk.size(), file.size - bytes.size());
        const ReadResult read = ReadAt(*handle, bytes.size(), chunk.data(), want);
        // The bytes of a read that stopped early are added before its outcome is looked at, so the
        // checksum and the printed size cover what did arrive.
        sum.Add(chunk.data(), static_cast<size_t>(read.bytes));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(read.bytes));
        if (read.outcome != ReadOutcome::Complete) {
            std::printf("FAILED: %s: read at %llu ended after %llu bytes, status %u\n",
                        file.path.c_str(), static_cast<unsigned long long>(bytes.size()),
                        static_cast<unsigned long long>(read.bytes), read.status);
            ++g_failures;
            break;
        }
    }
    if (file.startSector != kTarnNoSector && g_medium != nullptr) {
        // A disc-mapped file holds exactly the bytes of its sectors.
        bool same = bytes.size() == file.size;
        // Testing same first ends the loop at the first difference. It also keeps std::equal
        // inside bytes, because a file that came out short enters with same already false.
        for (uint64_t i = 0; same && i < file.size / kTarnSectorSize; ++i) {
            const std::vector<uint8_t> sector = g_medium->SectorBytes(file.startSector + i);
            same = std::equal(sector.begin(), sector.end(), bytes.begin() + i * kTarnSectorSize);
        }
        Check(same, (file.path + " holds the bytes of its sectors").c_str());
    }
    if (file.path == "VIDEO_TS/VIDEO_TS.IFO")
        g_ifo = bytes;
    if (file.path == "VIDEO_TS/VIDEO_TS.BUP")
        g_bup = bytes;
    std::printf(
        "file   %-30s %12llu bytes  sector %-20s fnv1a %016llx\n", file.path.c_str(),
        static_cast<unsigned long long>(bytes.size()),
        file.startSector == kTarnNoSector ? "(memory)" : std::to_string(file.startSector).c_str(),
        static_cast<unsigned long long>(sum.value));
}

// The tree as our other hosts walk it; checks what folders answer, reads every file, and returns
// the paths and sizes found.
std::vector<TreeNode> Walk(ITarnFileSystemEntry* root) {
    std::vector<TreeNode> tree;
    try {
        tree = WalkTree(root);
    } catch (const TreeError& e) {
        // The throw comes before the assignment, so an empty tree is returned. CheckTree still
        // runs on it and adds failures of its own.
        std::printf("FAILED: %s\n", e.what());
        ++g_failures;
        return tree;
    }
    for (const TreeNode& node : tree) {
        if (!node.folder) {
            ReadWholeFile(node);
            continue;
        }
        std::printf("folder %s\n", node.path.c_str());
        Check(node.size == 0, "a folder's size is 0");
        // Starts as null so that the check below also shows that a refused OpenFile hands out no
        // handle.
        ITarnFileSystemFileHandle* untouched = nullptr;
        Check(node.entry->OpenFile(&untouched) == kTarnFSNotAFile && untouched == nullptr,
              "a folder cannot be opened");
    }
    return tree;
}

// A recorder's disc: two title sets, the first with a menu; the anchor at sector 704 names the
// temporary VMGI.
recorder::Disc RecordersDisc() {
    // OfferMedia lays out the medium from this description and CheckTree derives the expected tree
    // from it, so a change here moves both sides together.
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    return disc;
}

// The tree as the disc's description has it.
void CheckTree(const std::vector<TreeNode>& tree) {
    const std::vector<recorder::ExpectedEntry> expected = recorder::ExpectedTree(RecordersDisc());
    bool same = tree.size() == expected.size();
    // Entries are compared by position, so the walk must give them in the same order as
    // ExpectedTree. Unequal counts skip the loop, which keeps the index inside both vectors.
    for (size_t i = 0; same && i < tree.size(); ++i) {
        const recorder::ExpectedEntry& e = expected[i];
        // For an entry held in memory the size is left out of the comparison; path, kind and start
        // sector still have to match.
        same = tree[i].path == e.path && tree[i].folder == e.folder &&
               tree[i].startSector == e.startSector && (e.inMemory || tree[i].size == e.size);
    }
    Check(same, "the tree holds exactly the folders and files of the disc's description");
    Check(g_ifo.size() == 6144 && g_ifo == g_bup,
          "VIDEO_TS.IFO is three sectors, equal to the BUP");
    // The size test comes first so that memcmp does not read past the end of a short or missing
    // file. The 12 bytes are the identifier without its terminating zero.
    Check(g_ifo.size() > 12 && std::memcmp(g_ifo.data(), "DVDVIDEO-VMG", 12) == 0,
          "VIDEO_TS.IFO is a Video Manager");
}

void WalkVolume(ITarnMediumDriver* driver) {
    Check(driver->GetVolumeCount() == 1, "a driver offers one volume");
    Check(driver->GetVolume(1) == nullptr, "there is no second volume");
    ITarnFileSystemVolume* volume = driver->GetVolume(0);
    if (volume == nullptr) {
        Check(false, "volume 0 exists");
        return;
    }
    std::printf("volume \"%s\", type %d\n", WideToUtf8(volume->GetName()).c_str(),
                volume->GetVolumeType());
    // The cast rests on the id alone: whatever is found under it is taken to be this interface. A
    // volume without the extension is no failure; its line is just not printed.
    auto* location =
        static_cast<ITarnFSExtTEMPVMGILocation*>(volume->FindExtension(TarnFSExt_TEMPVMGILocation));
    if (location != nullptr)
        std::printf("temporary VMGI at sector %llu, %llu bytes\n",
                    static_cast<unsigned long long>(location->GetStartSector()),
                    static_cast<unsigned long long>(location->GetSize()));
    ITarnFileSystemEntry* root = volume->GetRootEntry();
    Check(root != nullptr, "the volume has a root");
    if (root != nullptr)
        CheckTree(Walk(root));
}

void OfferMedia(const Plugin& plugin, bool expectVolume) {
    Check(plugin.create(nullptr, 0) == nullptr, "a null block access is refused");
    {
        FakeMedium medium(100000);
        // The operands run left to right, so the log is looked at after create has returned; any
        // call recorded on the medium fails the check.
        Check(plugin.create(&medium, -1) == nullptr && medium.Log().empty(),
              "the host value -1 is refused without touching the medium");
    }
    {
        FakeMedium blank(100000);
        ITarnMediumDriver* driver = plugin.create(&blank, 0);
        Check(driver == nullptr, "a blank medium is declined");
        // A plug-in that declined everything unseen would pass the check above; this one shows
        // that it looked at the medium first.
        Check(blank.CountCalls(FakeMedium::Slot::ReadSectors) > 0, "the blank medium was read");
        TarnDestroy(driver);
    }
    FakeMedium disc;
    recorder::LayOut(RecordersDisc(), disc);
    // ReadWholeFile fetches sectors straight from the medium through this pointer, to compare them
    // with what the plug-in returned, so it must be set before the walk.
    g_medium = &disc;
    ITarnMediumDriver* driver = plugin.create(&disc, 0);
    if (driver == nullptr) {
        std::printf("recorder's disc: declined, the plug-in offers no volume for it\n");
        Check(!expectVolume, "the recorder's disc gives a volume");
        return;
    }
    WalkVolume(driver);
    // The tree was a temporary inside WalkVolume and is gone by now, and the medium outlives the
    // driver because disc is declared before it.
    TarnDestroy(driver);
    g_medium = nullptr;
}

std::wstring DllBesideProgram() {
    std::vector<wchar_t> path(MAX_PATH);
    DWORD n = 0;
    for (;;) {
        n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and on. A failure gives 0, which also ends the loop and leaves the bare
        // DLL name.
        if (n < path.size())
            break;
        path.resize(path.size() * 2);
    }
    std::wstring dir(path.data(), n);
    const size_t slash = dir.find_last_of(L"\\/");
    // Keeps the separator: C:\t\host.exe gives C:\t\, ready for the file name to be appended.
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

    std::printf("loading %s\n", WideToUtf8(dll.c_str()).c_str());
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
    // Comes after OfferMedia has destroyed its driver, whose code lies in this module.
    FreeLibrary(module);

    if (g_failures != 0) {
        std::printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("every check held\n");
    return 0;
}
