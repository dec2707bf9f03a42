// tempvmgi-docs: renders the manual page and the bash completion from the command table, at
// build time, so that they say what the program's --help says.
//
//   tempvmgi-docs man SOURCE FILE       SOURCE: the page's prose with its placeholders
//   tempvmgi-docs bash-completion FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/Help.h"

int main(int argc, char** argv) {
    const bool man = argc == 4 && std::strcmp(argv[1], "man") == 0;
    const bool completion = argc == 3 && std::strcmp(argv[1], "bash-completion") == 0;
    if (!man && !completion) {
        std::fprintf(stderr, "usage: tempvmgi-docs man SOURCE FILE | bash-completion FILE\n");
        return 2;
    }
    const tool::ToolApp tool = tool::MakeToolApp();
    std::string text;
    if (man) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tempvmgi-docs: cannot read %s\n", argv[2]);
            return 1;
        }
        std::ostringstream source;
        source << in.rdbuf();
        try {
            text = tool::ManPage(tool, source.str());
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "tempvmgi-docs: %s: %s\n", argv[2], e.what());
            return 1;
        }
    } else {
        text = tool::BashCompletion(tool);
    }
    const char* path = argv[argc - 1];
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tempvmgi-docs: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
