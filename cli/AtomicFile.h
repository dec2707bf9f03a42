#pragma once
// An output file that appears under its final name complete or not at all: it is written under a
// temporary name beside the final one and renamed when done. Until Commit(), destruction removes
// it, so no error, full disk or interruption leaves a partial file under a final name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/io/UniqueFd.h"

namespace tool {

class AtomicFile {
public:
    // Creates tempPath (it must not exist) for the file that is to become finalPath. What it
    // says when finalPath appears meanwhile: "<finalPath> appeared <appearedWhile>; use --force
    // to overwrite it". Throws ToolError.
    AtomicFile(std::string finalPath, std::string tempPath, std::string appearedWhile);
    // The same in the folder open at folderFd, which must stay open while this object lives:
    // the temporary file ".NAME.part-PID" and NAME are made, renamed and removed relative to
    // it, so that no symbolic link swapped in for the folder meanwhile redirects them. shownPath
    // is the final path the messages name.
    AtomicFile(int folderFd, const std::string& name, std::string shownPath,
               std::string appearedWhile);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // ".NAME.part-PID" beside finalPath.
    static std::string TempPathBeside(const std::string& finalPath);
    // A name made by TempPathBeside: the final name it stands for and the PID of the process
    // that made it. Only names exactly of that form: ".NAME.part-PID", NAME not empty, PID
    // digits as the process number prints (no sign, no leading zero).
    struct TempName {
        std::string finalName;
        long pid = 0;
    };
    static std::optional<TempName> ParseTempName(const std::string& name);

    const std::string& TempPath() const { return m_temp; }

    // Appends bytes. Throws ToolError naming the final path.
    void Write(const uint8_t* data, size_t size);

    // Makes the contents durable (whoever wrote them, this object or another program), then
    // gives the file its final name. Without overwrite an existing file of that name stays and
    // is reported, also on file systems without the no-replace rename.
    void Commit(bool overwrite);

private:
    int m_folder;         // what m_finalName and m_temp are relative to
    std::string m_final;  // for messages
    std::string m_finalName;
    std::string m_temp;
    std::string m_appearedWhile;
    UniqueFd m_fd;
    bool m_committed = false;
};

}  // namespace tool
