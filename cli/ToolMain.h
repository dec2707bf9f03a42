#pragma once

namespace tool {

// Runs the tool on its command line; returns the exit status.
int Main(int argc, char** argv);

}  // namespace tool
