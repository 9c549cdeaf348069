#pragma once
// Walks a tool's command line one argument at a time and reads each option's
// values, with the messages both tools give for a missing value, an unknown
// option or a value out of shape. Not thread-safe; one command line at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

class OptionReader {
public:
    // Messages of failed reads go to `error`.
    OptionReader(int argc, char** argv, std::string* error) : count(argc), arguments(argv), failure(error) {}

    // Reads the whole command line: --help or -h stops it with `help` set (true),
    // names that are no options go to `positional` and each option to
    // `readOption`, which reads its values (false, with the reason, stops it).
    bool readAll(bool* help, std::vector<std::string>* positional, const std::function<bool()>& readOption);

    // Whether the option being read is `name`.
    bool is(const char* name) const { return current == name; }
    // The option being read, as given.
    const std::string& option() const { return current; }

    // An option without a value: sets `into` to `to`.
    bool flag(bool* into, bool to = true) {
        *into = to;
        return true;
    }
    // The option's value, the argument after it.
    bool value(std::string* into);
    // A value that must not be empty: "<option> wants <what>" otherwise.
    bool nonEmptyValue(std::string* into, const char* what);
    // "<width>x<height>", each 1 to kMaxOutputSide.
    bool sizeValue(int* width, int* height);
    // "<name>=<value>" of --set, added to `settings`.
    bool settingValue(std::vector<std::pair<std::string, std::string>>* settings);
    // A duration (see parseDuration); `examples` such as "1s or 500ms" go in the message.
    bool durationValue(double* seconds, const char* examples, bool positive = false);
    // A whole number from `low` to `high`; `what` is what the message says is wanted.
    bool wholeValue(int64_t* into, int64_t low, int64_t high, const char* what);
    // A number for which `fits` holds.
    bool numberValue(double* into, bool (*fits)(double), const char* what);

    // Fails with the message.
    bool fail(const std::string& message);
    // Fails for an option that the tool does not know.
    bool unknownOption();
    // Fails with "<option> wants <what>, not '<text>'".
    bool refuse(const char* what, const std::string& text);

private:
    // Moves to the next argument; false past the last.
    bool next();
    bool isHelp() const { return current == "--help" || current == "-h"; }
    // Not an option: anything but a dash followed by more ("-" alone is a name).
    bool isPositional() const { return !(current.size() > 1 && current[0] == '-'); }

    int count;
    char** arguments;
    std::string* failure;
    int index = 0;
    std::string current;
};

}  // namespace fxhost
