// fxmodel: converts, inspects and runs the embedded networks.
#include <cstring>
#include <iostream>

#include "tools/ConverterCommands.h"
#include "tools/run/RunCommand.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        return fxtool::runNetworkCommand(argc, argv, std::cout, std::cerr);
    if (auto status = fxtool::runConverterCommand(argc, argv, std::cout, std::cerr)) return *status;
    std::cerr << "usage: fxmodel <command>\n" << fxtool::kConverterUsage << fxtool::kRunUsage;
    return 2;
}
