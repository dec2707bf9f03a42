// Test tool: extracts the tree the plug-in presents for a disc image into a folder, so that DVD
// software we did not write can judge it.
//
//   extract_image IMAGE DIR [--anchor]
//
// Reads IMAGE through our host's block access and the plug-in in-process, and writes every file
// of the volume's folders (VIDEO_TS/..., and AUDIO_TS, empty) under DIR. --anchor makes the
// host report the medium type on which the plug-in searches for the anchor record. Exit status
// 0 on success, 1 with a message on standard error otherwise.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "tests/support/TreeWalk.h"

namespace {

bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    std::cerr << "extract_image: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        std::cerr << "extract_image: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

// Copies folder's files into path, and its folders recursively.
bool Extract(ITarnFileSystemEntry* folder, const std::string& path) {
    if (!MakeFolder(path))
        return false;
    for (const std::string& name : treewalk::ChildNames(folder)) {
        ITarnFileSystemEntry* child = treewalk::FindChild(folder, name);
        const std::string target = path + "/" + name;
        if (child->IsFolder() != 0) {
            if (!Extract(child, target))
                return false;
            continue;
        }
        bool ok = false;
        const std::vector<uint8_t> bytes = treewalk::ReadAll(child, 1 << 20, &ok);
        if (!ok || bytes.size() != child->GetSize()) {
            std::cerr << "extract_image: reading " << target << " through the plug-in failed ("
                      << bytes.size() << " of " << child->GetSize() << " bytes)\n";
            return false;
        }
        if (!WriteFile(target, bytes))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--anchor") != 0)) {
        std::cerr << "usage: extract_image IMAGE DIR [--anchor]\n";
        return 1;
    }
    try {
        ImageBlockAccess medium(argv[1]);
        if (argc == 4)
            medium.SetMediumType(kMediumTypeAnchorSearch);
        const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
        if (driver == nullptr) {
            std::cerr << "extract_image: the plug-in declined " << argv[1] << "\n";
            return 1;
        }
        ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
        if (root == nullptr) {
            std::cerr << "extract_image: the volume has no root\n";
            return 1;
        }
        return Extract(root, argv[2]) ? 0 : 1;
    } catch (const MediumOpenError& e) {
        std::cerr << "extract_image: " << e.what() << "\n";
        return 1;
    }
}
