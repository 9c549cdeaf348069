// fxmodelgen: the build-time converter. It has the converter commands only,
// since the models it generates are not built yet when it runs.
#include <iostream>

#include "tools/ConverterCommands.h"

int main(int argc, char** argv) {
    if (auto status = fxtool::runConverterCommand(argc, argv, std::cout, std::cerr)) return *status;
    std::cerr << "usage: fxmodelgen <command>\n" << fxtool::kConverterUsage;
    return 2;
}
