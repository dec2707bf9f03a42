// A host built the way the real host application is: by Microsoft's ABI (compiled with
// clang --target=i686-pc-windows-msvc). It knows the plug-in only as the host application's own
// headers describe it, plain C++ interfaces with virtual destructors, and calls the DLL through
// them as compiled code does: `delete` is a call of the destructor slot with flags 1.
//
//   msabi-host.exe [--cycles N] NAME.expect...
//
// For every fixture disc (NAME.img beside NAME.expect, written by make-fixture-discs) it loads
// the DLL, offers the disc through its own block access, checks the location extension, walks
// the tree, reads every file and compares it with the expectations and the image, clones
// entries, lets handles outlive their entries and the driver, and destroys everything with plain
// delete. It does that N times (default 300) and fails when any heap but its own has grown from
// the end of the first cycles to the end of the last, or when the stack pointer differs around
// any call into the plug-in.
//
// No C or C++ run-time exists for this target here: the program declares the Win32 functions it
// uses, brings its own entry point, allocator and formatting, and uses no floating point, no
// 64-bit division and no static constructors.

typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef int int32_t;
typedef unsigned long long uint64_t;
typedef long long int64_t;
typedef unsigned int size_t;
static_assert(sizeof(void*) == 4 && sizeof(wchar_t) == 2, "a 32-bit Windows program");

// --- Win32 -----------------------------------------------------------------------------------

typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;

// Matches the layout that HeapWalk fills on 32-bit Windows. WatchedHeapBytes reads only cbData and
// wFlags; rest stands for the trailing union, which must be present because HeapWalk writes the
// whole record: 4 + 4 + 1 + 1 + 2 + 16 = 28 bytes.
struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    uint8_t cbOverhead;
    uint8_t iRegionIndex;
    uint16_t wFlags;
    DWORD rest[4];
};
static_assert(sizeof(PROCESS_HEAP_ENTRY) == 28, "PROCESS_HEAP_ENTRY of 32-bit Windows");
// HeapWalk sets this bit on blocks that are allocated. Free ranges and region records lack it, so
// they stay out of the sum.
constexpr uint16_t kHeapEntryBusy = 0x0004;
constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kFileShareRead = 1;
constexpr DWORD kOpenExisting = 3;
// CreateFileW reports failure with this value and not with null, so a null test would miss a file
// that cannot be opened.
#define INVALID_HANDLE reinterpret_cast<HANDLE>(-1)

extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* data, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) BOOL
    __stdcall ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
__declspec(dllimport) HANDLE
    __stdcall CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                          DWORD disposition, DWORD flags, HANDLE pattern);
__declspec(dllimport) BOOL __stdcall GetFileSizeEx(HANDLE file, int64_t* size);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) HANDLE __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HANDLE module);
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) HANDLE __stdcall HeapCreate(DWORD options, size_t initial, size_t maximum);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, size_t size);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* memory);
__declspec(dllimport) DWORD __stdcall GetProcessHeaps(DWORD count, HANDLE* heaps);
__declspec(dllimport) BOOL __stdcall HeapLock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapUnlock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
}

// --- What the compiler may call: memory functions, the allocator, pure virtual calls ---------

extern "C" void* memset(void* target, int value, size_t size) {
    // The volatile pointer keeps the compiler from recognising the loop as a memset and replacing
    // it with a call to this very function, which would recurse without end.
    volatile uint8_t* p = static_cast<uint8_t*>(target);
    while (size-- > 0)
        *p++ = static_cast<uint8_t>(value);
    return target;
}

// Copies upwards one byte at a time, so the ranges must not overlap with the target above the
// source. The compiler may also call it for plain structure copies. As in memset, the volatile
// pointer keeps the loop from being turned into a call to itself.
extern "C" void* memcpy(void* target, const void* source, size_t size) {
    volatile uint8_t* t = static_cast<uint8_t*>(target);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    while (size-- > 0)
        *t++ = *s++;
    return target;
}

namespace {

HANDLE g_ownHeap;  // the host's allocations; every other heap of the process is watched
// Counts failed checks. A nonzero value stops the cycle loop in Run and turns the exit code into
// 1.
int g_failures;

[[noreturn]] void Abort(const char* why);

}  // namespace

// Allocates from the host's own heap, which WatchedHeapBytes skips, so the host's strings and
// buffers cannot look like growth of the plug-in. The memory is not cleared, and a request for
// zero bytes still yields a distinct block of one byte.
void* operator new(size_t size) {
    void* memory = HeapAlloc(g_ownHeap, 0, size == 0 ? 1 : size);
    if (memory == nullptr)
        Abort("out of memory");
    return memory;
}
void* operator new[](size_t size) {
    return operator new(size);
}
// Takes only blocks that came from operator new above. Deleting a plug-in object does not end
// here: its class has a virtual destructor, so the call goes through the object's own destructor
// slot and the DLL releases the memory with its own allocator.
void operator delete(void* memory) noexcept {
    if (memory != nullptr)
        HeapFree(g_ownHeap, 0, memory);
}
void operator delete(void* memory, size_t) noexcept {
    operator delete(memory);
}
void operator delete[](void* memory) noexcept {
    operator delete(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    operator delete(memory);
}

// Microsoft's ABI places this function in the slots of pure virtual methods. Such a call then ends
// the program with a message.
extern "C" int _purecall() {
    Abort("pure virtual call");
}

// --- The host application's interface declarations -------------------------------------------

enum TarnFSExtensionsType : int32_t { TarnFSExt_TEMPVMGILocation = 32 };

// The time queries write through a pointer to this record, so its 36 bytes must not shrink. Walk
// compares the words without interpreting them.
struct TarnFSTime {
    int32_t words[9];
};

// A record of 32 bytes handed out by pointer. ImageBlockAccess fills in the sector count (words 4
// and 5) and the sector size (word 7) and leaves the others zero.
struct TrackInfo {
    uint32_t words[8];
};

// The order of declaration is the order of the virtual table. The three placeholders keep
// GetMediumType in slot 3; removing or moving one would make the plug-in call the wrong function.
class ITarnMediumInfo {
public:
    virtual void Unused0() {}
    virtual void Unused1() {}
    virtual void Unused2() {}
    virtual uint32_t GetMediumType() = 0;
};

// The host implements this interface and the plug-in calls it, so each method must keep its slot:
// ReadSectors is slot 4 and GetMediumExtension slot 12. There is no virtual destructor, hence no
// destructor slot; adding one would change the table the plug-in expects.
class ITarnBlockAccess {
public:
    virtual int32_t GetTrackCount() = 0;
    virtual const TrackInfo* GetTrackInfo(int32_t index) = 0;
    virtual const TrackInfo* GetTrackInfoForSector(uint64_t sector) = 0;
    virtual void Unused3() {}
    virtual uint32_t ReadSectors(void* buffer, uint64_t first, uint64_t count, uint64_t* read) = 0;
    virtual void Unused5() {}
    virtual void Unused6() {}
    virtual void Unused7() {}
    virtual void Unused8() {}
    virtual void Unused9() {}
    virtual void Unused10() {}
    virtual void Unused11() {}
    virtual ITarnMediumInfo* GetMediumExtension(int32_t type) = 0;
};

// GetType is slot 0 and the destructor slot 1. Microsoft's ABI gives a virtual destructor a single
// slot, at the place where it is declared, so the position of the destructor in these classes
// matters as much as that of any other method.
class ITarnFileSystemExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;
    virtual ~ITarnFileSystemExtension() {}
};

class ITarnFileSystemVolumeExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;
    virtual ~ITarnFileSystemVolumeExtension() {}
};

class ITarnFileSystemMediumExtension {
public:
    virtual TarnFSExtensionsType GetType() = 0;
    virtual ~ITarnFileSystemMediumExtension() {}
};

// The inherited GetType and destructor keep slots 0 and 1, and the three getters follow in slots 2
// to 4. Run reaches them by a static_cast after finding the extension by its type number.
class ITarnFSExtTEMPVMGILocation : public ITarnFileSystemVolumeExtension {
public:
    virtual uint64_t GetStartSector() = 0;
    virtual uint64_t GetSecondarySector() = 0;
    virtual uint64_t GetSize() = 0;
};

// The caller of OpenFile owns the handle and ends it with delete, which calls slot 3. Run expects
// a handle to work after its entry, and even its driver, has been destroyed.
class ITarnFileSystemFileHandle {
public:
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    virtual uint32_t GetLastError() = 0;
    virtual ~ITarnFileSystemFileHandle() {}
};

// Fifteen methods precede the destructor, which is therefore slot 15. Entries reached by
// GetFirstChild and GetNextChild belong to their folder and are not deleted here; an entry
// returned by Clone belongs to the caller, who deletes it.
class ITarnFileSystemEntry {
public:
    virtual ITarnFileSystemEntry* Clone() = 0;
    virtual const wchar_t* GetName() = 0;
    virtual uint64_t GetStartSector() = 0;
    virtual uint32_t GetExtensionCount() = 0;
    virtual ITarnFileSystemExtension* GetExtension(int32_t index) = 0;
    virtual ITarnFileSystemExtension* FindExtension(TarnFSExtensionsType type) = 0;
    virtual uint32_t GetFirstChild(ITarnFileSystemEntry** child) = 0;
    virtual uint32_t GetNextChild(ITarnFileSystemEntry** child) = 0;
    virtual uint32_t ReleaseChild(ITarnFileSystemEntry** child) = 0;
    virtual uint32_t OpenFile(ITarnFileSystemFileHandle** handle) = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint32_t GetTime1(TarnFSTime* time) = 0;
    virtual uint32_t GetTime2(TarnFSTime* time) = 0;
    virtual uint32_t GetTime3(TarnFSTime* time) = 0;
    virtual int32_t IsFolder() = 0;
    virtual ~ITarnFileSystemEntry() {}
};

// The volume, its extensions and its root entry are used here as borrowed pointers: nothing in the
// host deletes them, and they are not touched once the driver is gone.
class ITarnFileSystemVolume {
public:
    virtual int32_t GetVolumeType() = 0;
    virtual const wchar_t* GetName() = 0;
    virtual uint32_t GetExtensionCount() = 0;
    virtual ITarnFileSystemVolumeExtension* GetExtension(int32_t index) = 0;
    virtual ITarnFileSystemVolumeExtension* FindExtension(TarnFSExtensionsType type) = 0;
    virtual ITarnFileSystemEntry* GetRootEntry() = 0;
    virtual ~ITarnFileSystemVolume() {}
};

// The root of ownership: Run deletes the driver and nothing else of the tree below it. The
// destructor is slot 5.
class ITarnMediumDriver {
public:
    virtual uint32_t GetVolumeCount() = 0;
    virtual ITarnFileSystemVolume* GetVolume(uint32_t index) = 0;
    virtual uint32_t GetExtensionCount() = 0;
    virtual ITarnFileSystemMediumExtension* GetExtension(int32_t index) = 0;
    virtual ITarnFileSystemMediumExtension* FindExtension(TarnFSExtensionsType type) = 0;
    virtual ~ITarnMediumDriver() {}
};

// These signatures must agree with the exports, since GetProcAddress returns an untyped pointer
// and the compiler cannot check the cast. They use the target's default calling convention, in
// which the caller removes the arguments.
typedef int32_t (*GetVersionFn)();
typedef const wchar_t* (*GetStringFn)();
typedef void (*SetInterfaceVersionFn)(int32_t);
typedef ITarnMediumDriver* (*CreateFn)(ITarnBlockAccess*, int32_t);

namespace {

// --- Output ----------------------------------------------------------------------------------

class Text {
public:
    // Starts without a buffer; the first character appended allocates one.
    Text() = default;
    // Two copies would share m_data and both destructors would free it, so copying is ruled out.
    // Contents are transferred with the operator<< that takes a Text.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { delete[] m_data; }

    Text& operator<<(const char* s) {
        while (*s != '\0')
            Put(*s++);
        return *this;
    }
    // Accepts null, because names come from the plug-in and a missing one should show up in a
    // message. Units from 0x80 upwards become '?', so such a name compares by its replacement
    // characters.
    Text& operator<<(const wchar_t* s) {
        if (s == nullptr)
            return *this << "(null)";
        for (; *s != 0; ++s)
            Put(*s < 0x80 ? static_cast<char>(*s) : '?');
        return *this;
    }
    Text& operator<<(const Text& other) {
        for (size_t i = 0; i < other.m_size; ++i)
            Put(other.m_data[i]);
        return *this;
    }
    // Numbers in hexadecimal, as the expectations hold them.
    Text& Hex(uint64_t value) {
        // Sixteen digits hold any 64-bit value at four bits a digit.
        char digits[16];
        int n = 0;
        // Digits come out lowest first and are then appended in reverse: 0x1f gives 'f', then '1',
        // and prints as "1f". The test at the end of the loop makes zero print as "0" and not as
        // nothing. Shifts serve in place of a 64-bit division, which would need a run-time helper.
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    Text& Decimal(uint32_t value) {
        // The largest 32-bit value, 4294967295, has ten digits.
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    bool operator==(const Text& other) const {
        if (m_size != other.m_size)
            return false;
        for (size_t i = 0; i < m_size; ++i)
            if (m_data[i] != other.m_data[i])
                return false;
        return true;
    }
    void Clear() { m_size = 0; }
    // Writes exactly m_size characters, since the buffer carries no terminator. The buffer itself
    // is kept for reuse.
    void Flush() {
        DWORD written = 0;
        WriteFile(GetStdHandle(kStdOutput), m_data, m_size, &written, nullptr);
        m_size = 0;
    }

private:
    void Put(char c) {
        if (m_size == m_capacity) {
            // Doubling from 256 (then 512, 1024 and so on) keeps the number of copies small when a
            // text grows by single characters.
            const size_t capacity = m_capacity == 0 ? 256 : m_capacity * 2;
            char* data = new char[capacity];
            for (size_t i = 0; i < m_size; ++i)
                data[i] = m_data[i];
            delete[] m_data;
            m_data = data;
            m_capacity = capacity;
        }
        m_data[m_size++] = c;
    }

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

void Print(const char* line) {
    Text text;
    text << line << "\n";
    text.Flush();
}

// Ends the process at once, without running destructors of the callers. It is for conditions after
// which going on makes no sense; a failed expectation goes through Check, which counts it and
// returns.
[[noreturn]] void Abort(const char* why) {
    Text text;
    text << "FAILED: " << why << "\n";
    text.Flush();
    ExitProcess(1);
}

// Silent on success. On failure it prints, counts and returns, so a caller must still guard
// against the condition itself before using a null pointer, for example.
void Check(bool ok, const char* what) {
    if (ok)
        return;
    Text text;
    text << "FAILED: " << what << "\n";
    text.Flush();
    ++g_failures;
}

// --- The stack pointer around every call into the plug-in ------------------------------------

// A callee that pops more or fewer bytes than this ABI says leaves the stack pointer moved after
// the call; the host application, which does not restore it from a frame pointer everywhere,
// would crash. Every call of the plug-in goes through CALL.
inline uint32_t StackPointer() {
    // The read is volatile so that the compiler neither drops it nor merges the two reads of one
    // CALL into one, which would make every comparison succeed.
    uint32_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

// The stack grows downwards, so a callee that pops too much leaves a higher pointer and is
// reported with "+". A callee that takes one 4-byte argument too many off the stack shows as +0x4.
// The program exits here because its own frame can no longer be relied on.
[[noreturn]] void StackMoved(const char* call, uint32_t before, uint32_t after) {
    Text text;
    text << "FAILED: the stack pointer moved by " << (after > before ? "+" : "-") << "0x";
    text.Hex(after > before ? after - before : before - after) << " bytes around " << call << "\n";
    text.Flush();
    ExitProcess(1);
}

// The statement runs in its own block, so a result must be assigned to a variable declared
// outside. Its text becomes part of the message. A comma is allowed only inside parentheses, as in
// create(&medium, 0); elsewhere the preprocessor would split the argument. The do-while form lets
// CALL stand as a single statement after an if.
#define CALL(statement)                              \
    do {                                             \
        const uint32_t before_ = StackPointer();     \
        statement;                                   \
        const uint32_t after_ = StackPointer();      \
        if (before_ != after_)                       \
            StackMoved(#statement, before_, after_); \
    } while (0)

// --- Files and the expectations -------------------------------------------------------------

struct Bytes {
    // A plain pointer without a destructor: copies share the same memory and whoever holds it last
    // must free it. The bytes of the fixtures are kept until the process ends.
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// The whole file, or no data when it cannot be read.
Bytes ReadWholeFile(const wchar_t* path) {
    Bytes bytes;
    HANDLE file =
        CreateFileW(path, kGenericRead, kFileShareRead, nullptr, kOpenExisting, 0, nullptr);
    if (file == INVALID_HANDLE)
        return bytes;
    int64_t size = 0;
    // The limit of 1 GiB makes the size fit both size_t and the DWORD that ReadFile takes, so the
    // casts below lose nothing.
    if (GetFileSizeEx(file, &size) && size >= 0 && size < (int64_t{1} << 30)) {
        // The extra byte is room for the terminator that Expectations::Parse writes behind the
        // text. It also gives an empty file a non-null pointer, which distinguishes it from one
        // that could not be read.
        bytes.data = new uint8_t[static_cast<size_t>(size) + 1];
        bytes.size = static_cast<uint64_t>(size);
        uint64_t done = 0;
        // ReadFile may deliver less than was asked, so the loop continues from where it stopped. A
        // successful read of zero bytes means the end of the file and must end the loop, or it
        // would never finish.
        while (done < bytes.size) {
            DWORD got = 0;
            if (!ReadFile(file, bytes.data + done, static_cast<DWORD>(bytes.size - done), &got,
                          nullptr) ||
                got == 0)
                break;
            done += got;
        }
        // A partly read file counts as unreadable: its buffer is released and the result is reset
        // to no data.
        if (done != bytes.size) {
            delete[] bytes.data;
            bytes = Bytes{};
        }
    }
    CloseHandle(file);
    return bytes;
}

// Stops at the first difference or at the end of a. The strings are equal only if both stand at
// their terminator then, so a mere prefix does not match. Neither pointer may be null.
bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Null equals nothing, not even another null, so a missing name from the plug-in fails its check
// without being dereferenced.
bool SameWide(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr)
        return false;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// One line of the expectations, split into words in place.
struct Line {
    // The words point into the text of the expectations and stay valid as long as that buffer. A
    // file line uses five of them: kind, path, size, start sector and checksum.
    const char* words[6] = {};
    int count = 0;
    // Set when Walk meets the entry. It exposes both an entry listed twice and, at the end of a
    // cycle, one that never appeared.
    bool seen = false;
};

// Reads lowercase hexadecimal only: "1f" gives 1 * 16 + 15 = 31. The flag is set to false on an
// error and is never set to true, so one flag can collect the outcome of several calls; the caller
// must start it as true.
uint64_t ParseHex(const char* text, bool* ok) {
    uint64_t value = 0;
    int digits = 0;
    for (; *text != '\0'; ++text, ++digits) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // With at most 16 digits the shifts below cannot push a digit out of the 64-bit value.
        if (digit < 0 || digits == 16) {
            *ok = false;
            return 0;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    // An empty word is an error and not a zero.
    if (digits == 0)
        *ok = false;
    return value;
}

// Holds one .expect file in parsed form. Parse runs once after the text is loaded, as it
// overwrites separators in the text; afterwards only the seen marks of the lines change from cycle
// to cycle.
struct Expectations {
    Bytes text;
    Line* lines = nullptr;
    int lineCount = 0;
    uint32_t mediumType = 0;
    uint64_t location[3] = {};
    int files = 0;

    // False for a text that is not what make-fixture-discs writes.
    bool Parse() {
        // One line for each newline, plus one for a last line that has none. The array thus has
        // room for every line without growing.
        int capacity = 1;
        for (uint64_t i = 0; i < text.size; ++i)
            capacity += text.data[i] == '\n';
        lines = new Line[capacity];
        // The text is split in place, so no words are copied. Spaces and newlines turn into
        // terminators, including the spare byte behind the text.
        char* p = reinterpret_cast<char*>(text.data);
        char* end = p + text.size;
        *end = '\0';
        bool ok = true;
        while (p < end) {
            Line& line = lines[lineCount++];
            while (p < end && *p != '\n') {
                // Overwriting the spaces ends the previous word. Several spaces in a row count as
                // one separator.
                while (p < end && *p == ' ')
                    *p++ = '\0';
                if (p == end || *p == '\n')
                    break;
                // A seventh word would run past the array, so the text is refused.
                if (line.count == 6)
                    return false;
                line.words[line.count++] = p;
                while (p < end && *p != ' ' && *p != '\n')
                    ++p;
            }
            if (p < end)
                *p++ = '\0';
            // A blank line gives its slot back; nothing was written to it, so the next line can
            // use it as it is.
            if (line.count == 0) {
                --lineCount;
                continue;
            }
            const char* kind = line.words[0];
            // Medium type and location are values and not entries, so they are marked as seen and
            // do not turn up among the missing ones. Any kind of line with the wrong number of
            // words ends in the refusal below, which is why later code can use the words without
            // testing them for null.
            if (SameText(kind, "medium-type") && line.count == 2) {
                mediumType = static_cast<uint32_t>(ParseHex(line.words[1], &ok));
                line.seen = true;
            } else if (SameText(kind, "location") && line.count == 4) {
                for (int i = 0; i < 3; ++i)
                    location[i] = ParseHex(line.words[i + 1], &ok);
                line.seen = true;
            } else if (SameText(kind, "file") && line.count == 5) {
                ++files;
            } else if (!(SameText(kind, "folder") && line.count == 2)) {
                return false;
            }
        }
        // A text without a single file line is refused, since a cycle over it would have nothing
        // to compare.
        return ok && files > 0;
    }

    // The line for an entry, or null; each line stands for one entry.
    Line* Find(bool folder, const Text& path) {
        // Returns the first match whether or not it was seen; the callers test seen themselves, so
        // that a second entry with the same path is reported. Folder and file lines are kept
        // apart, so an entry of the wrong kind finds no line.
        for (int i = 0; i < lineCount; ++i) {
            Line& line = lines[i];
            if (!SameText(line.words[0], folder ? "folder" : "file"))
                continue;
            Text name;
            name << line.words[1];
            if (name == path)
                return &line;
        }
        return nullptr;
    }
};

// --- The host's block access: one 2048-byte track over the image in memory -------------------

class MediumInfo final : public ITarnMediumInfo {
public:
    explicit MediumInfo(uint32_t type) : m_type(type) {}
    uint32_t GetMediumType() override { return m_type; }

private:
    uint32_t m_type;
};

// Serves the plug-in from the image in memory. It only refers to the image, which must outlive it,
// and it must itself outlive the driver and every handle, because they read through it. The
// pointers it hands out lead to its own members and are not to be deleted.
class ImageBlockAccess final : public ITarnBlockAccess {
public:
    ImageBlockAccess(const Bytes& image, uint32_t mediumType)
        : m_image(image), m_sectors(image.size >> 11), m_info(mediumType) {
        // Everything is zeroed first, so that words the host does not set reach the plug-in with a
        // defined value.
        for (uint32_t& word : m_track.words)
            word = 0;
        m_track.words[2] = 0;
        // The sector count is 64 bits wide and lies in two words, low half first. It comes from a
        // shift by 11, a division by 2048, so a partial sector at the end of the image is not
        // offered: 5000 bytes give 2 sectors.
        m_track.words[4] = static_cast<uint32_t>(m_sectors);
        m_track.words[5] = static_cast<uint32_t>(m_sectors >> 32);
        m_track.words[7] = 2048;
    }

    int32_t GetTrackCount() override { return 1; }
    const TrackInfo* GetTrackInfo(int32_t index) override {
        return index == 0 ? &m_track : nullptr;
    }
    const TrackInfo* GetTrackInfoForSector(uint64_t sector) override {
        return sector < m_sectors ? &m_track : nullptr;
    }
    uint32_t ReadSectors(void* buffer, uint64_t first, uint64_t count, uint64_t* read) override {
        // Counted before the request is examined, so refused requests count too.
        ++reads;
        // The subtraction is reached only when first lies inside the track, so it cannot wrap, and
        // the sum of first and count, which could, is never formed. With 100 sectors, a request
        // for 3 from sector 98 is refused because 3 > 2. A request is served in full or not at
        // all; on refusal the count behind read stays unchanged.
        if (buffer == nullptr || read == nullptr || first >= m_sectors || count > m_sectors - first)
            return 0x21;
        memcpy(buffer, m_image.data + (first << 11), static_cast<size_t>(count << 11));
        *read = count;
        return 0;
    }
    // Only type 15 is answered, with the medium type taken from the expectations. Other types get
    // null.
    ITarnMediumInfo* GetMediumExtension(int32_t type) override {
        return type == 15 ? &m_info : nullptr;
    }

    uint32_t reads = 0;

private:
    const Bytes& m_image;
    uint64_t m_sectors;
    MediumInfo m_info;
    TrackInfo m_track;
};

// --- One cycle: offer, check, walk, read, clone, destroy ---------------------------------------

uint64_t Fnv1a(uint64_t value, const uint8_t* bytes, int64_t size) {
    // The running value comes in and goes out, so a file can be hashed piece by piece with the
    // same result as in one pass. ReadToEnd begins with kFnvStart. The constants must stay equal
    // to those in make_fixture_discs.cpp, whose checksums are compared with these.
    for (int64_t i = 0; i < size; ++i)
        value = (value ^ bytes[i]) * 0x100000001b3ull;
    return value;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;
// The start sector of folders and of files that exist only in memory. ReadToEnd takes it as the
// sign that there are no image bytes to compare with.
constexpr uint64_t kNoSector = ~uint64_t{0};

// One disc for the whole run. The cycles share it by reference, and its memory is never released
// before the process ends; it lies in the host's heap, so it does not disturb the measurement.
struct Fixture {
    Text name;
    Bytes image;
    Expectations expect;
};

// The state of one pass over one disc. A new object is made for each pass, so counts and sums
// start at zero; only the seen marks live in the fixture and are reset by Run. Run drives the
// order: Walk visits the tree, File reads each file and remembers two entries, and Run then uses
// these for the clone and handle tests.
struct Cycle {
    Fixture& fixture;
    bool verbose;
    int entries = 0;
    uint64_t ifoSum = 0, bupSum = 0;
    ITarnFileSystemEntry* title = nullptr;  // VIDEO_TS/VTS_01_1.VOB, owned by its folder
    ITarnFileSystemEntry* ifo = nullptr;    // VIDEO_TS/VIDEO_TS.IFO

    // Reads the handle from its position to the end in odd-sized pieces, so that reads begin
    // and end inside sectors; checks the bytes of a disc-mapped file against the image.
    uint64_t ReadToEnd(ITarnFileSystemFileHandle* handle, uint64_t size, uint64_t start,
                       const Text& path) {
        uint8_t* buffer = new uint8_t[3000];
        uint64_t sum = kFnvStart, total = 0;
        bool same = true;
        while (total < size) {
            // The last piece is cut to what remains: a file of 7000 bytes is read as 3000, 3000
            // and 1000. The second piece begins 952 bytes into a sector.
            const uint64_t want = size - total < 3000 ? size - total : 3000;
            int64_t got = 0;
            CALL(got = handle->Read(buffer, static_cast<int64_t>(want)));
            // Zero would keep the loop from advancing and a count above the request would mean
            // more bytes than were asked for, so both fail like a negative result. The missing
            // remainder then also fails the size check below.
            if (got <= 0 || static_cast<uint64_t>(got) > want) {
                uint32_t status = 0;
                CALL(status = handle->GetLastError());
                Text text;
                text << "FAILED: " << path << ": Read at 0x";
                text.Hex(total) << " gave 0x";
                text.Hex(static_cast<uint64_t>(got)) << ", status ";
                text.Decimal(status) << "\n";
                text.Flush();
                ++g_failures;
                break;
            }
            if (start != kNoSector) {
                // The file is taken to lie in consecutive sectors from start on: with start sector
                // 300 the comparison begins at byte 614400 of the image.
                const uint64_t at = (start << 11) + total;
                // After the first difference same stays false and later pieces skip the
                // comparison, while the checksum still covers them. An offset beyond the image
                // counts as a difference and is not read.
                for (int64_t i = 0; same && i < got; ++i)
                    same = at + i < fixture.image.size && fixture.image.data[at + i] == buffer[i];
            }
            sum = Fnv1a(sum, buffer, got);
            total += static_cast<uint64_t>(got);
        }
        delete[] buffer;
        Check(total == size, "every file reads to its size");
        Check(same, "a disc-mapped file holds the bytes of its sectors");
        return sum;
    }

    void File(ITarnFileSystemEntry* entry, const Text& path) {
        uint64_t size = 0, start = 0;
        CALL(size = entry->GetSize());
        CALL(start = entry->GetStartSector());
        ITarnFileSystemFileHandle* handle = nullptr;
        uint32_t status = 0;
        CALL(status = entry->OpenFile(&handle));
        if (status != 0 || handle == nullptr) {
            Check(false, "every file opens");
            return;
        }
        const uint64_t sum = ReadToEnd(handle, size, start, path);
        // The handle belongs to the host. Leaving it open would show up as growth of a watched
        // heap.
        CALL(delete handle);

        Line* line = fixture.expect.Find(false, path);
        bool ok = true;
        // The order matters: the words are used only when a line exists and has not been used yet,
        // and ok is tested last, after the ParseHex calls that may clear it.
        const bool expected =
            line != nullptr && !line->seen && ParseHex(line->words[2], &ok) == size &&
            ParseHex(line->words[3], &ok) == start && ParseHex(line->words[4], &ok) == sum && ok;
        if (line != nullptr)
            line->seen = true;
        if (!expected) {
            Text text;
            text << "FAILED: " << path << " is not as expected: size 0x";
            text.Hex(size) << ", sector 0x";
            text.Hex(start) << ", fnv1a ";
            text.Hex(sum) << "\n";
            text.Flush();
            ++g_failures;
        }
        if (verbose) {
            Text text;
            text << "file   " << path << "  0x";
            text.Hex(size) << " bytes, sector ";
            if (start == kNoSector) {
                text << "(memory)";
            } else {
                text << "0x";
                text.Hex(start);
            }
            text << ", fnv1a ";
            text.Hex(sum) << "\n";
            text.Flush();
        }
        Text ifoPath, bupPath, titlePath;
        ifoPath << "VIDEO_TS/VIDEO_TS.IFO";
        bupPath << "VIDEO_TS/VIDEO_TS.BUP";
        titlePath << "VIDEO_TS/VTS_01_1.VOB";
        // The entry is only borrowed. Run needs it, and the checksum, after the walk has finished.
        if (path == ifoPath) {
            ifoSum = sum;
            ifo = entry;
        }
        if (path == bupPath)
            bupSum = sum;
        if (path == titlePath)
            title = entry;
    }

    // Visits the tree depth first and builds each path from the parent's. At depth 0 no slash is
    // put in front, so paths look like "VIDEO_TS/VIDEO_TS.IFO", the form used in the expectations.
    // The folder itself is not counted in entries.
    void Walk(ITarnFileSystemEntry* folder, const Text& parent, int depth) {
        // Also ends the recursion if a folder should ever list itself or one of its parents.
        if (depth > 8) {
            Check(false, "the tree is no deeper than any volume of ours");
            return;
        }
        ITarnFileSystemEntry* child = nullptr;
        uint32_t status = 0;
        CALL(status = folder->GetFirstChild(&child));
        while (status == 0 && child != nullptr) {
            ++entries;
            const wchar_t* name = nullptr;
            int32_t isFolder = 0;
            TarnFSTime times[3];
            uint32_t timeStatus[3];
            CALL(name = child->GetName());
            CALL(isFolder = child->IsFolder());
            CALL(timeStatus[0] = child->GetTime1(&times[0]));
            CALL(timeStatus[1] = child->GetTime2(&times[1]));
            CALL(timeStatus[2] = child->GetTime3(&times[2]));
            Check(timeStatus[0] == 0 && timeStatus[1] == 0 && timeStatus[2] == 0,
                  "the time queries succeed");
            bool sameTimes = true;
            // Only the first two records are compared word by word; of the third, just the status
            // is checked.
            for (int i = 0; i < 9; ++i)
                sameTimes &= times[0].words[i] == times[1].words[i];
            Check(sameTimes, "GetTime1 and GetTime2 give one record");
            uint32_t extensions = 1;
            CALL(extensions = child->GetExtensionCount());
            Check(extensions == 0, "entries carry no extension");

            Text path;
            if (depth > 0)
                path << parent << "/";
            path << name;
            if (isFolder != 0) {
                Line* line = fixture.expect.Find(true, path);
                Check(line != nullptr && !line->seen, "every folder is expected, once");
                if (line != nullptr)
                    line->seen = true;
                uint64_t size = 1, start = 0;
                CALL(size = child->GetSize());
                CALL(start = child->GetStartSector());
                Check(size == 0 && start == kNoSector, "a folder has no size and no sector");
                // Stays null unless the refused call writes to it, which the check below would
                // then report.
                ITarnFileSystemFileHandle* none = nullptr;
                uint32_t opened = 0;
                CALL(opened = child->OpenFile(&none));
                Check(opened == 6 && none == nullptr, "a folder cannot be opened");
                if (verbose) {
                    Text text;
                    text << "folder " << path << "\n";
                    text.Flush();
                }
                // The subtree is finished before the next sibling is requested.
                Walk(child, path, depth + 1);
            } else {
                // Starts as a known pointer that is not null, so that any write to it by the
                // refused call, even of null, is noticed.
                ITarnFileSystemEntry* untouched = child;
                uint32_t listed = 0;
                CALL(listed = child->GetFirstChild(&untouched));
                Check(listed == 5 && untouched == child, "a file has no children");
                File(child, path);
            }
            // The current child goes in and the next one comes out; null marks the end of the
            // list.
            CALL(status = folder->GetNextChild(&child));
        }
        // The loop also stops on an error status, which would otherwise look like a shorter list.
        Check(status == 0, "listing a folder ends with status 0");
    }

    // Counts the entries below a folder, to compare a clone with its source.
    int Count(ITarnFileSystemEntry* folder) {
        // Leaves out the folder itself, just as Walk does with entries, so the two numbers can be
        // compared. A root that holds one folder with 4 files gives 1 + 4 = 5.
        int n = 0;
        ITarnFileSystemEntry* child = nullptr;
        uint32_t status = 0;
        CALL(status = folder->GetFirstChild(&child));
        while (status == 0 && child != nullptr) {
            int32_t isFolder = 0;
            CALL(isFolder = child->IsFolder());
            n += 1 + (isFolder != 0 ? Count(child) : 0);
            CALL(status = folder->GetNextChild(&child));
        }
        return n;
    }

    void Run(CreateFn create) {
        // Declared before anything the plug-in creates and destroyed on return, after the driver
        // and the last handles. The final reads below still go through it.
        ImageBlockAccess medium(fixture.image, fixture.expect.mediumType);
        // The fixture is used again in every cycle, so the marks must be reset. File and folder
        // lines become unseen; the other lines become seen and so are never reported as missing.
        for (int i = 0; i < fixture.expect.lineCount; ++i)
            fixture.expect.lines[i].seen = !SameText(fixture.expect.lines[i].words[0], "file") &&
                                           !SameText(fixture.expect.lines[i].words[0], "folder");

        ITarnMediumDriver* driver = nullptr;
        CALL(driver = create(&medium, 0));
        if (driver == nullptr) {
            Check(false, "the plug-in accepts the recorder's disc");
            return;
        }
        uint32_t volumes = 0;
        ITarnFileSystemVolume* volume = nullptr;
        ITarnFileSystemVolume* second = volume;
        uint32_t driverExtensions = 1;
        CALL(volumes = driver->GetVolumeCount());
        CALL(volume = driver->GetVolume(0));
        CALL(second = driver->GetVolume(1));
        CALL(driverExtensions = driver->GetExtensionCount());
        Check(volumes == 1 && volume != nullptr && second == nullptr, "a driver has one volume");
        Check(driverExtensions == 0, "the driver carries no extension");
        if (volume == nullptr) {
            // Even on an early exit the driver is deleted, and this happens while the medium still
            // exists.
            CALL(delete driver);
            return;
        }

        int32_t type = 0;
        const wchar_t* name = nullptr;
        uint32_t count = 0;
        ITarnFileSystemVolumeExtension* first = nullptr;
        ITarnFileSystemVolumeExtension* found = nullptr;
        CALL(type = volume->GetVolumeType());
        CALL(name = volume->GetName());
        CALL(count = volume->GetExtensionCount());
        CALL(first = volume->GetExtension(0));
        CALL(found = volume->FindExtension(TarnFSExt_TEMPVMGILocation));
        Check(type == 2 && SameWide(name, L"TEMPVMGI"), "the volume is TEMPVMGI, of type 2");
        Check(count == 1 && first != nullptr && found == first,
              "the volume's one extension is found by type 32");
        // The cast relies on the type number just searched for, as static_cast itself checks
        // nothing at run time.
        if (found != nullptr) {
            // The plug-in's objects are found by their type ids: RTTI differs between the ABIs.
            auto* location = static_cast<ITarnFSExtTEMPVMGILocation*>(found);
            TarnFSExtensionsType extensionType = {};
            uint64_t values[3] = {};
            CALL(extensionType = location->GetType());
            CALL(values[0] = location->GetStartSector());
            CALL(values[1] = location->GetSecondarySector());
            CALL(values[2] = location->GetSize());
            Check(extensionType == TarnFSExt_TEMPVMGILocation, "the extension's type is 32");
            const bool expected = values[0] == fixture.expect.location[0] &&
                                  values[1] == fixture.expect.location[1] &&
                                  values[2] == fixture.expect.location[2];
            if (verbose || !expected) {
                Text text;
                text << (expected ? "" : "FAILED: unexpected ") << "location: start 0x";
                text.Hex(values[0]) << ", second 0x";
                text.Hex(values[1]) << ", size 0x";
                text.Hex(values[2]) << "\n";
                text.Flush();
            }
            // The message has been printed above, so the failure is counted here directly and not
            // through Check.
            g_failures += expected ? 0 : 1;
        }

        ITarnFileSystemEntry* root = nullptr;
        CALL(root = volume->GetRootEntry());
        if (root == nullptr) {
            Check(false, "the volume has a root");
            CALL(delete driver);
            return;
        }
        Text none;
        Walk(root, none, 0);
        // Walk has marked whatever it met; a line still unmarked names an entry the plug-in did
        // not list.
        for (int i = 0; i < fixture.expect.lineCount; ++i) {
            if (fixture.expect.lines[i].seen)
                continue;
            Text text;
            text << "FAILED: missing " << fixture.expect.lines[i].words[0] << " "
                 << fixture.expect.lines[i].words[1] << "\n";
            text.Flush();
            ++g_failures;
        }
        // Both sums start at zero and would be equal if neither file existed, hence the additional
        // test of ifo.
        Check(ifoSum == bupSum && ifo != nullptr, "VIDEO_TS.IFO and VIDEO_TS.BUP are equal");

        // A deep clone of the whole tree lives on its own: destroyed before the driver.
        ITarnFileSystemEntry* tree = nullptr;
        CALL(tree = root->Clone());
        Check(tree != nullptr && Count(tree) == entries, "a clone of the root holds every entry");
        if (tree != nullptr)
            CALL(delete tree);

        // A handle outlives the clone that made it, and two more outlive the driver.
        ITarnFileSystemFileHandle* fromClone = nullptr;
        // The first handle is read and the second is opened from entries that belong to the
        // driver. Sizes and start sectors are fetched now as well, since there will be no entry
        // left to ask after the driver is deleted.
        ITarnFileSystemFileHandle* afterDriver[2] = {};
        uint64_t titleSize = 0, titleStart = 0, ifoSize = 0;
        if (title != nullptr && ifo != nullptr) {
            ITarnFileSystemEntry* copy = nullptr;
            CALL(copy = title->Clone());
            Check(copy != nullptr, "a file entry clones");
            if (copy != nullptr) {
                CALL(titleSize = copy->GetSize());
                CALL(titleStart = copy->GetStartSector());
                CALL(copy->OpenFile(&fromClone));
                CALL(delete copy);
            }
            CALL(title->OpenFile(&afterDriver[0]));
            CALL(ifo->OpenFile(&afterDriver[1]));
            CALL(ifoSize = ifo->GetSize());
        } else {
            Check(false, "VIDEO_TS holds VTS_01_1.VOB and VIDEO_TS.IFO");
        }
        // Both entries belong to the driver's tree and would dangle after the next line.
        title = ifo = nullptr;
        CALL(delete driver);

        Text titlePath, ifoPath;
        titlePath << "VIDEO_TS/VTS_01_1.VOB";
        ifoPath << "VIDEO_TS/VIDEO_TS.IFO";
        Line* titleLine = fixture.expect.Find(false, titlePath);
        bool ok = true;
        const uint64_t titleSum = titleLine != nullptr ? ParseHex(titleLine->words[4], &ok) : 0;
        if (fromClone != nullptr) {
            // Passing titleStart makes ReadToEnd compare with the image too, so the read is
            // checked by its bytes and by the checksum of the expectations.
            Check(ReadToEnd(fromClone, titleSize, titleStart, titlePath) == titleSum,
                  "a handle reads on after its entry is destroyed");
            CALL(delete fromClone);
        }
        if (afterDriver[0] != nullptr) {
            int64_t position = -1;
            CALL(position = afterDriver[0]->Seek(0, 0));
            Check(position == 0, "a handle seeks after the driver is destroyed");
            Check(ReadToEnd(afterDriver[0], titleSize, titleStart, titlePath) == titleSum,
                  "a disc handle reads on after the driver is destroyed");
            CALL(delete afterDriver[0]);
        }
        if (afterDriver[1] != nullptr) {
            // No start sector is given because this file has no sectors in the image. The
            // comparison is with the checksum that File computed while the driver was alive.
            Check(ReadToEnd(afterDriver[1], ifoSize, kNoSector, ifoPath) == ifoSum,
                  "a memory handle reads on after the driver is destroyed");
            CALL(delete afterDriver[1]);
        }
        Check(medium.reads > 0, "the plug-in read the disc through the host's block access");
    }
};

// Busy bytes in every heap of the process but the host's own.
uint64_t WatchedHeapBytes() {
    // Adds up allocated bytes over the process's heaps, so a leak counts whichever of them the DLL
    // and its run-time use. The host's own heap is left out, as its texts and fixtures would blur
    // the result.
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    // GetProcessHeaps returns the total number of heaps even if the array is too small for them,
    // so a count above 64 means the list cannot be used.
    if (count == 0 || count > 64)
        Abort("cannot list the process's heaps");
    uint64_t busy = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (heaps[i] == g_ownHeap)
            continue;
        // Keeps other threads from changing the heap during the walk, which takes one call for
        // each entry.
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry;
        // A null lpData tells HeapWalk to begin with the first entry. Each later call continues
        // from the record that the previous one filled.
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & kHeapEntryBusy) != 0)
                busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// The program's arguments, split at spaces (quotes group), as UTF-16 strings of the host heap.
int Arguments(wchar_t** argv, int most) {
    const wchar_t* p = GetCommandLineW();
    int argc = 0;
    while (*p != 0 && argc < most) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (*p == 0)
            break;
        // The strings are not freed; they last as long as the process. Each holds up to 1023
        // characters and the terminator, and characters beyond that are dropped.
        wchar_t* word = new wchar_t[1024];
        int n = 0;
        bool quoted = false;
        for (; *p != 0 && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
            // A quote switches grouping on or off and is not copied, so "my disc".expect becomes
            // my disc.expect. Backslashes have no special meaning.
            if (*p == L'"')
                quoted = !quoted;
            else if (n < 1023)
                word[n++] = *p;
        }
        word[n] = 0;
        argv[argc++] = word;
    }
    return argc;
}

int Run() {
    wchar_t* argv[16];
    const int argc = Arguments(argv, 16);
    uint32_t cycles = 300;
    Fixture* fixtures[8];
    int fixtureCount = 0;
    for (int i = 1; i < argc; ++i) {
        // The option needs a value behind it. As the last argument it falls through and is treated
        // as a file name, which the suffix test then refuses.
        if (SameWide(argv[i], L"--cycles") && i + 1 < argc) {
            cycles = 0;
            // Reads up to the first character that is not a digit: "25" gives 2, then 2 * 10 + 5 =
            // 25. A value without leading digits stays 0 and leads to the usage text.
            for (const wchar_t* d = argv[++i]; *d >= L'0' && *d <= L'9'; ++d)
                cycles = cycles * 10 + static_cast<uint32_t>(*d - L'0');
            continue;
        }
        if (fixtureCount == 8)
            Abort("at most 8 fixture discs");
        auto* fixture = new Fixture;
        fixture->name << argv[i];
        fixture->expect.text = ReadWholeFile(argv[i]);
        // NAME.expect names NAME.img.
        wchar_t* imagePath = new wchar_t[1040];
        int n = 0;
        for (; argv[i][n] != 0; ++n)
            imagePath[n] = argv[i][n];
        // Seven is the length of ".expect". The length is tested first so that the pointer never
        // lies before the start of the argument.
        if (n < 7 || !SameWide(argv[i] + n - 7, L".expect"))
            Abort("the arguments are NAME.expect files");
        const wchar_t* img = L".img";
        // Five units are copied, the fifth being the terminator. For "a.expect" n is 8, so ".img"
        // goes to index 1 and the path becomes "a.img".
        for (int k = 0; k < 5; ++k)
            imagePath[n - 7 + k] = img[k];
        fixture->image = ReadWholeFile(imagePath);
        if (fixture->expect.text.data == nullptr || fixture->image.data == nullptr) {
            Text text;
            text << "FAILED: cannot read " << argv[i] << " or its image\n";
            text.Flush();
            return 1;
        }
        if (!fixture->expect.Parse())
            Abort("an expectations file is not as make-fixture-discs writes them");
        fixtures[fixtureCount++] = fixture;
    }
    // At least two cycles are needed because the reference value is taken at the end of the
    // second.
    if (fixtureCount == 0 || cycles < 2) {
        Print("usage: msabi-host.exe [--cycles N (at least 2)] NAME.expect...");
        return 2;
    }

    HANDLE module = LoadLibraryW(L"tarnfs_tempvmgi.dll");
    if (module == nullptr) {
        Text text;
        text << "FAILED: LoadLibraryW(tarnfs_tempvmgi.dll) gave error ";
        text.Decimal(GetLastError()) << "\n";
        text.Flush();
        return 1;
    }
    auto create = reinterpret_cast<CreateFn>(GetProcAddress(module, "TarnFileSystemDriver_Create"));
    auto getType =
        reinterpret_cast<GetStringFn>(GetProcAddress(module, "TARN_PLUGIN_GetPluginType"));
    auto getVersion =
        reinterpret_cast<GetVersionFn>(GetProcAddress(module, "TARN_PLUGIN_GetVersion"));
    if (create == nullptr || getType == nullptr || getVersion == nullptr)
        Abort("the DLL lacks its exports");
    const wchar_t* type = nullptr;
    int32_t version = 0;
    CALL(type = getType());
    CALL(version = getVersion());
    Check(SameWide(type, L"TarnFSDriver") && version == 0x10000, "the plug-in describes itself");
    // The result must be null, so there is no driver to delete.
    ITarnMediumDriver* declined = nullptr;
    CALL(declined = create(nullptr, 0));
    Check(declined == nullptr, "a null block access is refused");

    // The first cycles may fill caches of the run-time for good (the time zone, stdio); the
    // heaps are measured from there on.
    constexpr uint32_t kSettling = 2;
    uint64_t settled = 0;
    // A failure lets the remaining discs of the same cycle run and then ends the loop, so one
    // fault is not reported hundreds of times.
    for (uint32_t cycle = 0; cycle < cycles && g_failures == 0; ++cycle) {
        for (int f = 0; f < fixtureCount; ++f) {
            if (cycle == 0) {
                Text text;
                text << "disc " << fixtures[f]->name << "\n";
                text.Flush();
            }
            // Only the first cycle lists the entries and the location; later ones print failures
            // alone.
            Cycle run{*fixtures[f], cycle == 0};
            run.Run(create);
        }
        // The cycle index starts at 0, so this holds at the end of index 1, after every disc has
        // been through two cycles.
        if (cycle + 1 == kSettling)
            settled = WatchedHeapBytes();
    }
    // Measured before the DLL is unloaded, because unloading could release memory that it still
    // holds and so hide growth.
    const uint64_t last = WatchedHeapBytes();
    FreeLibrary(module);

    Text text;
    text << "cycles: ";
    text.Decimal(cycles) << " over ";
    text.Decimal(static_cast<uint32_t>(fixtureCount))
        << " disc(s); heaps other than the host's: 0x";
    text.Hex(settled) << " busy bytes after cycle ";
    text.Decimal(kSettling) << ", 0x";
    text.Hex(last) << " after the last\n";
    text.Flush();
    // After a failure the loop may have ended before settled was measured, so the comparison is
    // made only when everything else held. Shrinking is allowed.
    Check(g_failures != 0 || last <= settled, "the plug-in's heap does not grow over the cycles");
    if (g_failures != 0) {
        Text failed;
        failed.Decimal(static_cast<uint32_t>(g_failures)) << " check(s) failed\n";
        failed.Flush();
        return 1;
    }
    Print("every check held");
    return 0;
}

}  // namespace

// The program's entry point. The heap must exist before anything is allocated, since operator new
// draws on it; a maximum size of 0 lets it grow as needed. With no run-time to return to, the
// process ends through ExitProcess: 0 for success, 1 for a failure, 2 for wrong usage.
extern "C" void HostMain() {
    g_ownHeap = HeapCreate(0, 0, 0);
    if (g_ownHeap == nullptr)
        ExitProcess(1);
    ExitProcess(static_cast<uint32_t>(Run()));
}
