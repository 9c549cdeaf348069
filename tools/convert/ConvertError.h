#pragma once
#include <stdexcept>

namespace fxtool {

// A model file that is well formed but uses something the converter cannot map.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace fxtool
