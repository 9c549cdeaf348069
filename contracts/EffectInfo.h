#pragma once
// The static descriptor of an effect: its identity, its parameter table and its
// factory. A plugin library is built for exactly one (plugin/ActiveEffect.h).
// Constant data, read from any thread.
#include <cstdint>

namespace fx {

class Effect;

// 32-bit signed on purpose: values outside the named ones are carried in a table
// but register nothing with the host.
enum class ParamType : int32_t { Float = 0, Bool = 1, Event = 2, Option = 3 };

struct ParamInfo {
    const char* name;
    ParamType type;
    float defaultValue;   // Bool: > 0.5 means on; Option: element index
    const char* group;    // may be null; null or empty means none
    const char* options;  // Option rows: element names separated by '|'
    const char* display;  // Float rows: "min|max|printf-format", may be null
};

constexpr uint32_t kUsesSubject = 1u << 0;  // the effect uses the person analyser
constexpr uint32_t kUsesFace = 1u << 1;     // the analyser's face pass is wanted

struct EffectInfo {
    const char* uniqueId;  // four characters
    const char* name;      // at most 16 characters
    const char* slug;
    const char* description;
    uint32_t flags;
    const ParamInfo* paramTable;
    int32_t paramCount;
    Effect* (*create)();  // the caller owns the result
};

}  // namespace fx
