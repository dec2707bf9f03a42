// tempvmgi-docs: renders the manual page and the bash completion from the command table, at
// build time, so that they say what the program's --help says.
//
//   tempvmgi-docs man FILE
//   tempvmgi-docs bash-completion FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/Help.h"

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash-completion") != 0)) {
        std::fprintf(stderr, "usage: tempvmgi-docs man|bash-completion FILE\n");
        return 2;
    }
    const tool::ToolApp tool = tool::MakeToolApp();
    const std::string text =
        std::strcmp(argv[1], "man") == 0 ? tool::ManPage(tool) : tool::BashCompletion(tool);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tempvmgi-docs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
