// The tempvmgi tool with a stand-in for a drive: a medium named "fakedrive:FILE" is a drive that
// answers at the command level (tests/support/FakeDrive) as FILE describes it, read through our
// drive access as a real drive is. Everything else is the tool as built.
//
// FILE holds one setting per line ('#' starts a comment):
//   image PATH                    the disc's sectors: sector s at byte s × 2048 (zeros past it)
//   profile NUMBER                current profile of GET CONFIGURATION (0x1B DVD+R, …)
//   disc-status N                 0 empty, 1 incomplete, 2 complete
//   capacity LAST                 READ CAPACITY's last sector
//   track START SIZE FREE NWA LRA [blank] [reserved] [session N]   NWA, LRA: a number or -
//   last-readable SECTOR          reads past it fail with 05/21/00 (default: the last track's end)
//   medium-error SECTOR [COUNT]   reads of these sectors fail with 03/11/00
//   sense SECTOR KK/AA/QQ [COUNT] reads of these sectors fail with that sense (hexadecimal)
//   refuse-above SECTORS [intermittently]  the kernel refuses larger READs (EINVAL), every other
//                                 one of them when intermittently
//   change-after-reads N PATH     after N READs the disc is changed for the one PATH holds
//                                 (unit attention 06/28/00 once, then its sectors)
//   eject-after-reads N           after N READs the tray is open (02/3A/00)
//   unit-attention N, becoming-ready N, no-disc, refuse-track-information, max-transfer BYTES,
//   sleep-per-read MILLISECONDS
//   log-reads PATH                every READ is appended to PATH as "LBA BLOCKS OUTCOME": good,
//                                 failed (the drive's check condition), refused (the kernel's)
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/ToolMain.h"
#include "host/drive/DriveBlockAccess.h"
#include "host/medium/ImageBlockAccess.h"
#include "host/session/OpenMedium.h"
#include "tests/support/FakeDrive.h"

namespace {

constexpr const char* kPrefix = "fakedrive:";

std::optional<uint32_t> Optional(const std::string& word) {
    if (word == "-")
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(word, nullptr, 0));
}

// The fake drive with every READ it answers written to a file as it happens.
class LoggedDrive final : public ScsiTransport {
public:
    LoggedDrive(std::unique_ptr<FakeDrive> drive, const std::string& log)
        : m_drive(std::move(drive)), m_log(log, std::ios::app) {}
    ScsiReply Execute(const mmc::Cdb& cdb, void* data, size_t size,
                      unsigned timeoutMilliseconds) override {
        const ScsiReply reply = m_drive->Execute(cdb, data, size, timeoutMilliseconds);
        if (cdb.Opcode() == mmc::kOpRead10 || cdb.Opcode() == mmc::kOpRead12) {
            const auto& b = cdb.bytes;
            const uint32_t lba =
                uint32_t{b[2]} << 24 | uint32_t{b[3]} << 16 | uint32_t{b[4]} << 8 | b[5];
            const uint32_t blocks =
                cdb.Opcode() == mmc::kOpRead10
                    ? uint32_t{b[7]} << 8 | b[8]
                    : uint32_t{b[6]} << 24 | uint32_t{b[7]} << 16 | uint32_t{b[8]} << 8 | b[9];
            m_log << lba << " " << blocks << " "
                  << (reply.status == ScsiReply::Status::Good     ? "good"
                      : reply.status == ScsiReply::Status::Failed ? "refused"
                                                                  : "failed")
                  << std::endl;
        }
        return reply;
    }
    size_t MaxTransferBytes() const override { return m_drive->MaxTransferBytes(); }

private:
    std::unique_ptr<FakeDrive> m_drive;
    std::ofstream m_log;
};

// Sector s of the image file at byte s × 2048, zeros past its end.
std::function<void(uint32_t, uint8_t*)> ImageContent(const std::string& path) {
    auto image = std::make_shared<std::vector<uint8_t>>();
    if (!path.empty()) {
        std::ifstream bytes(path, std::ios::binary);
        if (!bytes)
            throw std::runtime_error("fake drive: cannot read the image " + path);
        image->assign(std::istreambuf_iterator<char>(bytes), std::istreambuf_iterator<char>());
    }
    return [image](uint32_t sector, uint8_t* out) {
        const uint64_t at = uint64_t{sector} * kTarnSectorSize;
        for (uint32_t i = 0; i < kTarnSectorSize; ++i)
            out[i] = at + i < image->size() ? (*image)[at + i] : 0;
    };
}

std::unique_ptr<FakeDrive> ReadDescription(const std::string& path, std::string& logPath) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("fake drive: cannot read " + path);
    auto drive = std::make_unique<FakeDrive>();
    std::string imagePath;
    bool lastReadableSet = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key))
            continue;
        auto number32 = [&]() {
            std::string word;
            if (!(words >> word))
                throw std::runtime_error(path + ":" + std::to_string(number) +
                                         ": a value is missing");
            return static_cast<uint32_t>(std::stoul(word, nullptr, 0));
        };
        if (key == "image") {
            words >> imagePath;
        } else if (key == "profile") {
            drive->profile = static_cast<uint16_t>(number32());
        } else if (key == "disc-status") {
            drive->discStatus = static_cast<uint8_t>(number32());
            drive->lastSessionState = drive->discStatus == 2 ? 3 : 1;
        } else if (key == "capacity") {
            drive->capacityLastLba = number32();
        } else if (key == "track") {
            FakeDrive::Track t;
            std::string nwa, lra, flag;
            t.start = number32();
            t.size = number32();
            t.freeBlocks = number32();
            words >> nwa >> lra;
            t.nextWritable = Optional(nwa);
            t.lastRecorded = Optional(lra);
            while (words >> flag) {
                if (flag == "blank")
                    t.blank = true;
                else if (flag == "reserved")
                    t.reserved = true;
                else if (flag == "session")
                    t.session = static_cast<uint16_t>(number32());
            }
            drive->tracks.push_back(t);
        } else if (key == "last-readable") {
            drive->lastReadableSector = number32();
            lastReadableSet = true;
        } else if (key == "medium-error") {
            const uint32_t first = number32();
            uint32_t count = 1;
            words >> count;
            for (uint32_t i = 0; i < count; ++i)
                drive->mediumErrors.insert(first + i);
        } else if (key == "sense") {
            const uint32_t first = number32();
            std::string code;
            words >> code;
            unsigned k = 0, a = 0, q = 0;
            if (std::sscanf(code.c_str(), "%x/%x/%x", &k, &a, &q) != 3)
                throw std::runtime_error(path + ":" + std::to_string(number) +
                                         ": expected the sense as KK/AA/QQ");
            uint32_t count = 1;
            words >> count;
            for (uint32_t i = 0; i < count; ++i)
                drive->senseAt[first + i] = mmc::Sense{
                    static_cast<uint8_t>(k), static_cast<uint8_t>(a), static_cast<uint8_t>(q)};
        } else if (key == "refuse-above") {
            drive->refuseAbove = number32();
            std::string flag;
            drive->refuseIntermittently = (words >> flag) && flag == "intermittently";
        } else if (key == "change-after-reads" || key == "eject-after-reads") {
            const uint32_t after = number32();
            std::function<void(uint32_t, uint8_t*)> other;
            if (key == "change-after-reads") {
                std::string otherPath;
                words >> otherPath;
                other = ImageContent(otherPath);
            }
            auto reads = std::make_shared<uint32_t>(0);
            drive->beforeCommand = [after, other, reads](FakeDrive& d,
                                                         const FakeDrive::Command& command) {
                if (!command.IsRead() || ++*reads != after + 1)
                    return;
                if (other) {
                    d.pendingSense.push_back({0x06, 0x28, 0x00});
                    d.content = other;
                } else {
                    d.noMedium = true;
                }
            };
        } else if (key == "unit-attention") {
            drive->unitAttentions = static_cast<int>(number32());
        } else if (key == "becoming-ready") {
            drive->becomingReady = static_cast<int>(number32());
        } else if (key == "sleep-per-read") {
            drive->sleepPerRead = number32();
        } else if (key == "no-disc") {
            drive->noMedium = true;
        } else if (key == "refuse-track-information") {
            drive->refusesTrackInformation = true;
        } else if (key == "log-reads") {
            words >> logPath;
        } else if (key == "max-transfer") {
            drive->maxTransferBytes = number32();
        } else {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": unknown setting " +
                                     key);
        }
    }
    if (!lastReadableSet) {
        uint32_t end = 0;
        for (const FakeDrive::Track& t : drive->tracks)
            end = std::max(end, t.start + t.size);
        drive->lastReadableSector = end > 0 ? end - 1 : 0;
    }
    drive->content = ImageContent(imagePath);
    return drive;
}

}  // namespace

int main(int argc, char** argv) {
    SetMediumOpener([](const std::string& path,
                       const MediumOpenOptions& options) -> std::unique_ptr<HostBlockAccess> {
        if (path.rfind(kPrefix, 0) != 0)
            return nullptr;
        DriveOptions drive = options.drive;
        drive.sleepMilliseconds = [](unsigned) {};
        try {
            std::string log;
            std::unique_ptr<FakeDrive> fake =
                ReadDescription(path.substr(std::string(kPrefix).size()), log);
            if (log.empty())
                return std::make_unique<DriveBlockAccess>(path, std::move(fake), UniqueFd(), drive);
            return std::make_unique<DriveBlockAccess>(
                path, std::make_unique<LoggedDrive>(std::move(fake), log), UniqueFd(), drive);
        } catch (const DriveError& e) {
            throw MediumOpenError(path + ": " + e.what());
        }
    });
    return tool::Main(argc, argv);
}
