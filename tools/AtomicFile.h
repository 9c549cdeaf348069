#pragma once
// Writing a whole output file so that a failure never leaves a truncated one.
#include <string>
#include <string_view>

namespace fxtool {

// Writes `text` to `path`: into a temporary file beside the final one, flushed
// to disk, then renamed over it, so that readers see the old file or the whole
// new one. A symbolic link is followed and the file it names is replaced. A
// path that exists and is not a regular file (a device, a pipe) is written in
// place, since a rename would replace the node itself. Throws std::runtime_error
// with the system's reason; the temporary file is removed on failure.
void writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace fxtool
