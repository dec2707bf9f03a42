// The scan on the sample discs: navigation packs read as libdvdread reads them and found where
// the title sets' VOBU address maps say VOBUs begin, and title sets found by their own files on
// copies of the discs with the record gone and other damage.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "host/scan/FoundTitleSets.h"
#include "host/scan/MediumScan.h"
#include "host/session/DiscSession.h"
#include "tests/host/TempImage.h"

namespace {

const std::string kSample = TEMPVMGI_SAMPLE_DIR;

// The file is parsed anew on each call. A file that is absent or malformed makes parse throw, so
// the test fails there and does not go on with an empty layout.
nlohmann::json Manifest() {
    std::ifstream in(kSample + "/manifest.json");
    return nlohmann::json::parse(in);
}

// The stream buffer iterators take the bytes raw, without skipping white space. A file that cannot
// be opened gives an empty vector and no error.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Packs the four bytes into one number, hours highest, so that libdvdread's time and the scan's
// own can be compared as a whole. Bytes 01, 02, 03 and 44 become 0x01020344. The last byte holds
// the frame rate bits along with the frames, so a difference in rate shows too.
uint32_t Time(const dvd_time_t& t) {
    return uint32_t{t.hour} << 24 | uint32_t{t.minute} << 16 | uint32_t{t.second} << 8 | t.frame_u;
}
uint32_t Time(const NavTime& t) {
    return uint32_t{t.hour} << 24 | uint32_t{t.minute} << 16 | uint32_t{t.second} << 8 |
           t.frameWithRate;
}

// Each pack the scan kept is read again from the image and decoded twice, by ReadNavPack and by
// libdvdread, and the two are compared field by field. The kept record is then held against
// libdvdread's values as well.
TEST(SampleScan, NavigationPacksReadAsLibdvdreadReadsThem) {
    ImageBlockAccess medium(kSample + "/sample-trackend.img");
    const MediumScan scan = ScanMedium(medium);
    // Without this a scan that found nothing would pass, as the loop would have nothing to
    // compare.
    ASSERT_FALSE(scan.navPacks.empty());
    for (const NavPackRecord& kept : scan.navPacks) {
        std::vector<uint8_t> sector;
        ASSERT_TRUE(ReadDataSectors(medium, kept.sector, 1, sector));
        const std::optional<NavPackInfo> ours = ReadNavPack(sector.data());
        ASSERT_TRUE(ours) << "sector " << kept.sector;
        pci_t pci{};
        dsi_t dsi{};
        // libdvdread's readers expect a pointer to the PCI or DSI data itself, not to the start of
        // the sector. They turn the fields into host byte order, which is why these compare
        // directly with what Get returns.
        navRead_PCI(&pci, sector.data() + kNavPciDataOffset);
        navRead_DSI(&dsi, sector.data() + kNavDsiDataOffset);
        const std::string at = "sector " + std::to_string(kept.sector);
        EXPECT_EQ(ours->pci.nv_pck_lbn.Get(), pci.pci_gi.nv_pck_lbn) << at;
        EXPECT_EQ(ours->pci.vobu_cat.Get(), pci.pci_gi.vobu_cat) << at;
        EXPECT_EQ(ours->pci.vobu_s_ptm.Get(), pci.pci_gi.vobu_s_ptm) << at;
        EXPECT_EQ(ours->pci.vobu_e_ptm.Get(), pci.pci_gi.vobu_e_ptm) << at;
        EXPECT_EQ(ours->pci.vobu_se_e_ptm.Get(), pci.pci_gi.vobu_se_e_ptm) << at;
        EXPECT_EQ(Time(ours->pci.e_eltm), Time(pci.pci_gi.e_eltm)) << at;
        // These are 32 plain bytes with no byte order to convert, so they are compared as memory.
        EXPECT_EQ(0, std::memcmp(ours->pci.vobu_isrc, pci.pci_gi.vobu_isrc, 32)) << at;
        EXPECT_EQ(ours->dsi.nv_pck_scr.Get(), dsi.dsi_gi.nv_pck_scr) << at;
        EXPECT_EQ(ours->dsi.nv_pck_lbn.Get(), dsi.dsi_gi.nv_pck_lbn) << at;
        EXPECT_EQ(ours->dsi.vobu_ea.Get(), dsi.dsi_gi.vobu_ea) << at;
        EXPECT_EQ(ours->dsi.vobu_1stref_ea.Get(), dsi.dsi_gi.vobu_1stref_ea) << at;
        EXPECT_EQ(ours->dsi.vobu_2ndref_ea.Get(), dsi.dsi_gi.vobu_2ndref_ea) << at;
        EXPECT_EQ(ours->dsi.vobu_3rdref_ea.Get(), dsi.dsi_gi.vobu_3rdref_ea) << at;
        EXPECT_EQ(ours->dsi.vobu_vob_idn.Get(), dsi.dsi_gi.vobu_vob_idn) << at;
        EXPECT_EQ(ours->dsi.vobu_c_idn, dsi.dsi_gi.vobu_c_idn) << at;
        EXPECT_EQ(Time(ours->dsi.c_eltm), Time(dsi.dsi_gi.c_eltm)) << at;
        // The kept record holds the same values.
        EXPECT_EQ(kept.lbn, dsi.dsi_gi.nv_pck_lbn) << at;
        // vobu_ea counts from the navigation pack, and the record keeps it in that form, not as a
        // sector of the medium.
        EXPECT_EQ(kept.endOffset, dsi.dsi_gi.vobu_ea) << at;
        EXPECT_EQ(kept.startPts, pci.pci_gi.vobu_s_ptm) << at;
        EXPECT_EQ(kept.endPts, pci.pci_gi.vobu_e_ptm) << at;
        // The record holds the time already packed, in the same byte order as Time gives.
        EXPECT_EQ(kept.cellElapsed, Time(dsi.dsi_gi.c_eltm)) << at;
        EXPECT_EQ(kept.vobId, dsi.dsi_gi.vobu_vob_idn) << at;
        EXPECT_EQ(kept.cellId, dsi.dsi_gi.vobu_c_idn) << at;
        EXPECT_EQ(kept.scr, dsi.dsi_gi.nv_pck_scr) << at;
    }
}

// libdvdread's VOBU address maps of dvdauthor's title sets, as sectors of the image.
std::vector<uint64_t> VobuStarts(const nlohmann::json& layout) {
    // The addresses are taken from the reference folder and not from the image under test, so they
    // do not depend on the scan.
    dvd_reader_t* dvd = DVDOpen((kSample + "/reference").c_str());
    // An ASSERT needs a function that returns nothing, so the failure is noted with EXPECT and the
    // null is handled by hand below.
    EXPECT_NE(dvd, nullptr);
    std::vector<uint64_t> starts;
    if (dvd == nullptr)
        return starts;
    for (const auto& set : layout["title_sets"]) {
        ifo_handle_t* ifo = ifoOpen(dvd, set["number"].get<int>());
        EXPECT_NE(ifo, nullptr);
        if (ifo == nullptr)
            continue;
        // The ASSERT inside leaves just this lambda, so a map that is absent fails the test while
        // the remaining maps are still added. The map's addresses count from the start of its own
        // video objects, and base turns them into sectors of the image.
        const auto add = [&](const vobu_admap_t* map, uint64_t base) {
            ASSERT_NE(map, nullptr);
            // last_byte is the offset of the table's last byte, so adding 1 gives its size. Taking
            // off the header leaves entries of four bytes: a last_byte of 43 means 44 bytes, 4 of
            // them header, and so 10 entries.
            const size_t n = (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
            for (size_t i = 0; i < n; ++i)
                starts.push_back(base + map->vobu_start_sectors[i]);
        };
        // A set without a menu has no menu map to add, and the ASSERT in add would fail on it.
        if (set["menu_present"].get<bool>())
            add(ifo->menu_vobu_admap, set["menu_vob_start_sector"].get<uint64_t>());
        add(ifo->vts_vobu_admap, set["title_vob_start_sector"].get<uint64_t>());
        ifoClose(ifo);
    }
    DVDClose(dvd);
    // The maps are added set by set, menu before titles, while the scan's list is compared in
    // ascending order of sectors.
    std::sort(starts.begin(), starts.end());
    return starts;
}

TEST(SampleScan, FindsANavigationPackWhereverAVobuBegins) {
    const nlohmann::json manifest = Manifest();
    for (const char* kind : {"trackend", "anchor"}) {
        const nlohmann::json& layout = manifest["layouts"][kind];
        ImageBlockAccess medium(kSample + "/" + layout["image"].get<std::string>());
        const MediumScan scan = ScanMedium(medium);
        std::vector<uint64_t> found;
        for (const NavPackRecord& r : scan.navPacks)
            found.push_back(r.sector);
        // Equality works both ways: a VOBU start that was missed and a sector wrongly taken for a
        // navigation pack both fail.
        EXPECT_EQ(found, VobuStarts(layout)) << kind;
        EXPECT_EQ(scan.sectorsScanned, layout["image_sectors"].get<uint64_t>()) << kind;
        EXPECT_TRUE(scan.unreadable.empty()) << kind;
    }
}

// A copy of a sample image to damage.
struct Damaged {
    TempFolder folder;
    std::string path;
    nlohmann::json layout;

    // The whole image is copied into the folder first, so the damage is done to the copy and the
    // sample stays as it is for the other tests.
    explicit Damaged(const char* kind) {
        layout = Manifest()["layouts"][kind];
        path =
            folder.Write("disc.img", FileBytes(kSample + "/" + layout["image"].get<std::string>()));
    }
    void Write(uint64_t sector, const std::vector<uint8_t>& bytes) {
        // Opening for reading as well as writing keeps the contents; opening for writing alone
        // would empty the file. The stream closes when Write returns, so the bytes have reached
        // the file by the time the test goes on.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(sector * kTarnSectorSize));
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    void Zero(uint64_t sector, uint64_t count) {
        Write(sector, std::vector<uint8_t>(count * kTarnSectorSize, 0));
    }
    // The record and, on the anchor layout, its anchor and every copy, zeroed.
    void ZeroRecord() {
        for (const auto& copy : layout["record"]["copies"])
            Zero(copy.get<uint64_t>(), 1);
        // A layout without an anchor has null here, and reading a sector out of that would throw.
        if (!layout["anchor"].is_null())
            Zero(layout["anchor"]["sector"].get<uint64_t>(), 1);
    }
    // The index counts from 0, so Set(1, ...) speaks of title set 2. The layout is const here, and
    // nlohmann::json requires a key looked up in a const object to exist, so field must be one the
    // manifest has.
    uint64_t Set(size_t index, const char* field) const {
        return layout["title_sets"][index][field].get<uint64_t>();
    }
};

TEST(SampleScan, TitleSetsFoundByTheirOwnFiles) {
    // What happens to the disc besides its record being gone, and what the scan must give for
    // each title set of the disc: whether it is found, the copy its information file is read
    // from, and the one its backup is read from.
    enum class Copy { Information, Backup, Missing };
    struct Expect {
        Copy information;
        Copy backup;
    };
    const Expect normal{Copy::Information, Copy::Backup};
    // The information file's own copy could not be used, so both sectors point at the backup and
    // informationProblem must say why.
    const Expect fromBackup{Copy::Backup, Copy::Backup};
    // With the backup unusable both sectors point at the information file, and informationProblem
    // stays empty.
    const Expect noBackup{Copy::Information, Copy::Information};
    const Expect missing{Copy::Missing, Copy::Missing};
    struct Case {
        const char* name;
        const char* layout;
        // Runs once the record is zeroed and the medium is open. Some cases write to the image
        // file; others leave it alone and mark sectors or shorten the track on the medium.
        std::function<void(Damaged&, ImageBlockAccess&)> damage;
        Expect set[2];
        // Whether the finder must also report a candidate it turned down.
        bool droppedSomething;
    };
    const Case cases[] = {
        {"only the record gone",
         "trackend",
         [](Damaged&, ImageBlockAccess&) {},
         {normal, normal},
         false},
        {"anchor layout, record and copies gone",
         "anchor",
         [](Damaged&, ImageBlockAccess&) {},
         {normal, normal},
         false},
        {"first information file unreadable",
         "trackend",
         [](Damaged& d, ImageBlockAccess& m) {
             m.SetUnreadable({{d.Set(0, "ifo_start_sector"), d.Set(0, "ifo_start_sector") + 1}});
         },
         {fromBackup, normal},
         false},
        {"a later sector of the information file unreadable",
         "trackend",
         [](Damaged& d, ImageBlockAccess& m) {
             // The third sector of the file: its first sector can still be read and recognised,
             // but the copy is not whole, so the set has to be read from its backup.
             const uint64_t s = d.Set(1, "ifo_start_sector") + 2;
             m.SetUnreadable({{s, s + 1}});
         },
         {normal, fromBackup},
         false},
        {"backup unreadable",
         "trackend",
         [](Damaged& d, ImageBlockAccess& m) {
             m.SetUnreadable({{d.Set(1, "bup_start_sector"), d.Set(1, "bup_start_sector") + 1}});
         },
         {normal, noBackup},
         false},
        {"backup zeroed",
         "anchor",
         [](Damaged& d, ImageBlockAccess&) { d.Zero(d.Set(0, "bup_start_sector"), 1); },
         {noBackup, normal},
         false},
        {"information file zeroed",
         "trackend",
         [](Damaged& d, ImageBlockAccess&) { d.Zero(d.Set(0, "ifo_start_sector"), 1); },
         {fromBackup, normal},
         false},
        {"both copies unreadable",
         "trackend",
         [](Damaged& d, ImageBlockAccess& m) {
             // Losing the first sector of each copy is enough for the set to go missing, and
             // nothing is reported as dropped, for neither copy can be recognised.
             m.SetUnreadable({{d.Set(0, "ifo_start_sector"), d.Set(0, "ifo_start_sector") + 1},
                              {d.Set(0, "bup_start_sector"), d.Set(0, "bup_start_sector") + 1}});
         },
         {missing, normal},
         false},
        {"title video objects' first navigation pack gone",
         "trackend",
         [](Damaged& d, ImageBlockAccess&) { d.Zero(d.Set(1, "title_vob_start_sector"), 1); },
         {normal, missing},
         true},
        {"image cut inside the second title set",
         "trackend",
         [](Damaged& d, ImageBlockAccess& m) {
             // The track now ends where the second set's backup would begin. Its information file
             // and title video objects are still inside, yet the set must be dropped and not
             // offered in part.
             m.SetTracks({{0, static_cast<int64_t>(d.Set(1, "bup_start_sector"))}});
         },
         {normal, missing},
         true},
    };
    for (const Case& c : cases) {
        Damaged disc(c.layout);
        disc.ZeroRecord();
        ImageBlockAccess medium(disc.path);
        c.damage(disc, medium);
        // The scan runs first, as the argument, and its result and the same damaged medium are
        // then used to find the sets.
        const TitleSetFinds finds = FindTitleSets(medium, ScanMedium(medium));
        // The iterator moves on only past a set that was expected and checked, so the order of the
        // finds is tested along with their contents.
        std::vector<FoundTitleSet>::const_iterator it = finds.titleSets.begin();
        for (size_t n = 0; n < 2; ++n) {
            const std::string which = std::string(c.name) + ": title set " + std::to_string(n + 1);
            const Expect& expected = c.set[n];
            if (expected.information == Copy::Missing) {
                // The next find, if there is one, must not be the missing set. It is left in place
                // and compared with the next set expected.
                if (it != finds.titleSets.end()) {
                    EXPECT_NE(it->firstSector, disc.Set(n, "ifo_start_sector")) << which;
                }
                continue;
            }
            // This has to end the test, since the iterator is dereferenced right below.
            ASSERT_NE(it, finds.titleSets.end()) << which;
            EXPECT_EQ(it->firstSector, disc.Set(n, "ifo_start_sector")) << which;
            EXPECT_EQ(it->backupSector, disc.Set(n, "bup_start_sector")) << which;
            EXPECT_EQ(it->TitleVobSector(), disc.Set(n, "title_vob_start_sector")) << which;
            EXPECT_EQ(it->TitleVobSectors(), disc.Set(n, "title_vob_sectors")) << which;
            EXPECT_EQ(it->EndSector(), disc.Set(n, "end_sector")) << which;
            EXPECT_EQ(it->HasMenu(), disc.layout["title_sets"][n]["menu_present"].get<bool>())
                << which;
            // Missing does not get this far because of the continue above; it would otherwise be
            // taken for the backup.
            const auto sector = [&](Copy copy) {
                return copy == Copy::Information ? disc.Set(n, "ifo_start_sector")
                                                 : disc.Set(n, "bup_start_sector");
            };
            EXPECT_EQ(it->informationSector, sector(expected.information)) << which;
            EXPECT_EQ(it->backupCopySector, sector(expected.backup)) << which;
            // A problem is reported exactly when the information came from the backup, whatever
            // happened to the backup itself.
            EXPECT_EQ(it->informationProblem.empty(), expected.information == Copy::Information)
                << which;
            ++it;
        }
        // Both expected sets have been stepped over by now, so anything left is a find that should
        // not be there.
        EXPECT_EQ(it, finds.titleSets.end()) << c.name << ": no other title set";
        EXPECT_EQ(!finds.dropped.empty(), c.droppedSomething) << c.name;
    }
}

TEST(SampleScan, TitlesOfEachSetAsItsFileCountsThem) {
    Damaged disc("trackend");
    disc.ZeroRecord();
    ImageBlockAccess medium(disc.path);
    const TitleSetFinds finds = FindTitleSets(medium, ScanMedium(medium));
    std::vector<std::vector<uint16_t>> chapters(finds.titleSets.size());
    const nlohmann::json manifest = Manifest();
    for (const auto& title : manifest["titles"]) {
        // The manifest counts title sets from 1: a title of set 2 with 5 chapters appends 5 to
        // chapters[1].
        const size_t set = title["title_set"].get<size_t>() - 1;
        // Guards the index below when fewer sets were found than the manifest has. A set number of
        // 0 would wrap to a huge value and be stopped here too.
        ASSERT_LT(set, chapters.size());
        chapters[set].push_back(title["chapters"].get<uint16_t>());
    }
    for (size_t n = 0; n < finds.titleSets.size(); ++n)
        EXPECT_EQ(finds.titleSets[n].chapters, chapters[n]) << "title set " << n + 1;
}

TEST(SampleScan, ACopyOfATitleSetInsideAnotherIsNotOne) {
    // Title set 2's files as a recording of them would hold them: inside title set 1's title
    // video objects, its navigation packs where they were.
    Damaged disc("trackend");
    disc.ZeroRecord();
    const uint64_t from = disc.Set(1, "ifo_start_sector");
    // From the first sector of the set's information file up to, but not including, its end
    // sector, so the copy has both information files and the video objects between them.
    const uint64_t sectors = disc.Set(1, "end_sector") - from;
    const uint64_t at = disc.Set(0, "title_vob_start_sector") + 40;
    // The copy has to end before set 1's backup, or it would damage that file and the test would
    // be about something else.
    ASSERT_LT(at + sectors, disc.Set(0, "bup_start_sector"));
    const std::vector<uint8_t> image = FileBytes(disc.path);
    // The bytes go in unchanged, so the copy looks like a whole title set by itself. What gives it
    // away is its place within set 1's title video objects.
    disc.Write(at, std::vector<uint8_t>(
                       image.begin() + static_cast<long>(from * kTarnSectorSize),
                       image.begin() + static_cast<long>((from + sectors) * kTarnSectorSize)));
    ImageBlockAccess medium(disc.path);
    const TitleSetFinds finds = FindTitleSets(medium, ScanMedium(medium));
    ASSERT_EQ(finds.titleSets.size(), 2u);
    EXPECT_EQ(finds.titleSets[0].firstSector, disc.Set(0, "ifo_start_sector"));
    // Set 2 must be reported at its own place, not at the copy's.
    EXPECT_EQ(finds.titleSets[1].firstSector, from);
    const auto copy = std::find_if(finds.dropped.begin(), finds.dropped.end(),
                                   [&](const DroppedCandidate& d) { return d.sector == at; });
    // The copy must be listed as dropped, not passed over in silence, and the iterator must be
    // valid before its reason is read.
    ASSERT_NE(copy, finds.dropped.end());
    EXPECT_NE(copy->reason.find("inside the title video objects"), std::string::npos)
        << copy->reason;
}

}  // namespace

namespace {

// What came of opening an image: disc is set if a session was made, and otherwise null with the
// refusal kept in refused.
struct Opened {
    std::unique_ptr<DiscSession> disc;
    std::vector<std::string> warnings;
    std::string refused;  // the NoRecordingError's sentence
};

Opened Open(const std::string& image, bool scan, std::vector<std::pair<uint64_t, uint64_t>> bad) {
    Opened opened;
    SessionOptions options;
    options.plugin = TEMPVMGI_PLUGIN_PATH;
    options.scan = scan;
    options.warn = [&](const std::string& w) { opened.warnings.push_back(w); };
    auto medium = std::make_unique<ImageBlockAccess>(image);
    // The marks have to be set before the medium is handed over, because the session looks for the
    // record while it is being constructed.
    medium->SetUnreadable(std::move(bad));
    // NoRecordingError is the one outcome turned into a value. Any other exception leaves this
    // function and fails the test.
    try {
        opened.disc = std::make_unique<DiscSession>(std::move(medium), options);
    } catch (const NoRecordingError& e) {
        opened.refused = e.what();
    }
    return opened;
}

// Looks for text anywhere in a line, so a test can name the part of a warning it cares about.
bool Holds(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(SampleScanSession, ScansOnlyWhereNoRecordIsFoundUnlessAsked) {
    struct Case {
        const char* name;
        bool zeroRecord;
        bool unreadableRecord;  // the record's sector marked unreadable instead
        bool scanAsked;
        bool foundByScan;
        bool scanned;
    };
    // The second case tells scanned and foundByScan apart: a scan that was asked for runs, but the
    // record is still what the session goes by.
    const Case cases[] = {
        {"a record: no scan", false, false, false, false, false},
        {"a record, info --scan", false, false, true, false, true},
        {"the record zeroed", true, false, false, true, true},
        {"the record unreadable", false, true, false, true, true},
    };
    for (const Case& c : cases) {
        Damaged disc("trackend");
        if (c.zeroRecord)
            disc.ZeroRecord();
        std::vector<std::pair<uint64_t, uint64_t>> bad;
        // Needed in all cases, as the check for the warning uses it even where the record can be
        // read and no such warning may appear.
        const uint64_t record = disc.layout["record"]["sector"].get<uint64_t>();
        if (c.unreadableRecord)
            bad.emplace_back(record, record + 1);
        const Opened opened = Open(disc.path, c.scanAsked, bad);
        // The session is dereferenced next, so a refusal ends the test here and its sentence is
        // printed.
        ASSERT_NE(opened.disc, nullptr) << c.name << ": " << opened.refused;
        DiscSession& session = *opened.disc;
        EXPECT_EQ(session.FoundByScan(), c.foundByScan) << c.name;
        EXPECT_EQ(session.Scanned() != nullptr, c.scanned) << c.name;
        EXPECT_EQ(session.Search().path.way == SearchPath::Way::Scan, c.foundByScan) << c.name;
        // What the search could not read of a record the scan stands in for is no damage, but
        // it is said.
        EXPECT_TRUE(session.Damage().empty()) << c.name;
        // The space after the number keeps sector 12 from matching a warning about sector 123.
        EXPECT_EQ(Holds(opened.warnings,
                        "the search could not read sector " + std::to_string(record) + " "),
                  c.unreadableRecord)
            << c.name;
        EXPECT_EQ(Holds(opened.warnings, "2 title sets found by their information files"),
                  c.foundByScan)
            << c.name;
        if (session.Scanned() != nullptr) {
            EXPECT_EQ(session.Scanned()->finds.titleSets.size(), 2u) << c.name;
        }
        // The files lie where they lie with the record, each read through the plug-in.
        for (const auto& file : disc.layout["files"]) {
            const TreeNode* node = session.Find("VIDEO_TS/" + file["name"].get<std::string>());
            ASSERT_NE(node, nullptr) << c.name << ": " << file["name"];
            EXPECT_EQ(node->size, file["size"].get<uint64_t>()) << c.name << ": " << file["name"];
            // A null first sector means the manifest gives no place to compare, so for such a file
            // the size alone is checked.
            if (!file["first_sector"].is_null()) {
                EXPECT_EQ(node->startSector, file["first_sector"].get<uint64_t>())
                    << c.name << ": " << file["name"];
            }
        }
    }
}

TEST(SampleScanSession, NothingFoundSaysWhatWasScanned) {
    TempFolder folder;
    // 2500 sectors of zeros hold neither a record nor anything the scan could take for an
    // information file.
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(2500 * 2048, 0));
    // No scan is asked for, but one runs because no record is found. The run {100, 104} is four
    // sectors, and they are counted among the 2500 in the sentence.
    const Opened opened = Open(image, false, {{100, 104}});
    EXPECT_EQ(opened.disc, nullptr);
    EXPECT_NE(opened.refused.find("; a scan of all 2500 sectors (4 of them unreadable) found no "
                                  "title set's information file either"),
              std::string::npos)
        << opened.refused;
}

}  // namespace
