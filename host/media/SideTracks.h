#pragma once
// What goes into a clip beside its picture, from the file the picture came from:
// its sound, copied packet for packet where the container takes the codec, else
// decoded and encoded (AAC into .mp4, PCM into .mov); its subtitles, copied where
// the container takes them; its timecode, moved on to the first frame written;
// and the languages of its streams. Whatever cannot go along is named in one
// note. Used by the one thread that writes the clip.
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace fxmedia {

enum class AudioHandling {
    Copy,    // packet for packet, encoded only where the container cannot take the codec
    Encode,  // always encoded
    None,    // left out
};

// Where the side tracks come from: the source file, and where on the file's own
// timeline (in seconds, shared with its video) the output's time zero lies.
struct AudioSource {
    std::string path;
    double from = 0;
    AudioHandling audio = AudioHandling::Copy;
};

class SideTracks {
public:
    SideTracks();
    ~SideTracks();
    SideTracks(const SideTracks&) = delete;
    SideTracks& operator=(const SideTracks&) = delete;

    // Opens the source and adds the output's streams to `output`, whose video
    // stream `video` (at `rateNumerator`/`rateDenominator` frames a second) gets
    // the source's language and timecode. Before the output's header is written.
    bool open(const AudioSource& source, AVFormatContext* output, AVStream* video, int rateNumerator,
              int rateDenominator, std::string* error);
    int audioStreams() const;
    // One line each for what was encoded rather than copied, or left out.
    const std::vector<std::string>& notes() const;

    // Writes what starts before `seconds` of the output's time.
    bool writeUntil(AVFormatContext* output, double seconds, std::string* error);
    // The same, then drains the encoders.
    bool finish(AVFormatContext* output, double seconds, std::string* error);

private:
    struct State;
    std::unique_ptr<State> state;
};

// For an output that holds nothing beside its picture (a PNG sequence): one line
// naming what the file at `path` has that is left out, or "" when it has nothing.
std::string sideTracksLeftOut(const std::string& path, const std::string& outputKind);

}  // namespace fxmedia
