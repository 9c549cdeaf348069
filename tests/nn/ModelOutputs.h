#pragma once
// The embedded networks' outputs on one fixed input, so that one build (the
// Windows DLL's code under Wine) can be compared with another (Linux).
#include <string>
#include <vector>

#include "nn/Net.h"

namespace fxtest {

struct ModelOutputs {
    std::string name;
    std::vector<float> first, second;  // both empty when the build lacks the network
};

// Runs each embedded network on the same smooth input pattern.
std::vector<ModelOutputs> embeddedModelOutputs(const fx::NetOptions& options);

// A plain binary file: per network its name, then both outputs' counts and values.
bool writeModelOutputs(const std::string& path, const std::vector<ModelOutputs>& outputs);
bool readModelOutputs(const std::string& path, std::vector<ModelOutputs>& outputs);

}  // namespace fxtest
