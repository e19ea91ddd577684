// tessal-pack: builds and inspects firmware packages (see pack_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/pack_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunPackTool(args, std::cout, std::cerr);
}
