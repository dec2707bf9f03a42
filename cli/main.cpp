// tempvmgi: reads an unfinalised recorder disc (an image or a drive) through the plug-in, as the
// host application would, and shows or copies what the plug-in presents.
#include "cli/ToolMain.h"

int main(int argc, char** argv) {
    return tool::Main(argc, argv);
}
