#pragma once
// A numbered PNG sequence written so that no earlier sequence at the same
// pattern is lost or mixed with the new one. The frames are written into a
// temporary folder beside the first frame's name; only a render that completes
// moves them into place, each replacing the frame of the same number, and then
// removes the earlier render's frames numbered past the new end. A failed or
// interrupted render removes its folder and leaves what was there untouched; a
// killed one leaves its folder (hidden, named ".<name>partial-XXXXXX") and
// nothing else. Used by one thread.
#include "host/common/ImageFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

class SequenceFrames {
public:
    SequenceFrames() = default;
    ~SequenceFrames();  // discards what was not committed
    SequenceFrames(const SequenceFrames&) = delete;
    SequenceFrames& operator=(const SequenceFrames&) = delete;

    // Creates the temporary folder. False, with the reason, when it cannot be.
    bool open(const std::string& namePattern, std::string* error);
    // The next frame, numbered from 1. False, with the reason, when it cannot be
    // written, or when its final name is taken by a folder.
    bool write(const Image& picture, std::string* error);
    // Moves every frame into place and removes the earlier frames past the last
    // one. A frame that cannot be moved puts back those moved before it.
    bool commit(std::string* error);
    // Removes the temporary folder and everything in it.
    void discard();

    int64_t count() const { return written; }
    // Frames of an earlier render past the new end that commit removed.
    int64_t staleRemoved() const { return stale; }

private:
    std::string finalName(int64_t number) const;
    std::string workingName(int64_t number) const;
    std::string keptName(int64_t number) const;  // where the earlier frame waits while the new one moves in
    bool moveAll(std::string* error);
    void putBack(int64_t movedCount);
    void removeStale();

    std::string pattern;
    std::string folder;  // the temporary folder; empty when none
    int64_t written = 0;
    int64_t stale = 0;
    std::vector<bool> replaced;  // by frame number - 1: an earlier frame was kept aside
};

}  // namespace fxhost
