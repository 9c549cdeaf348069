#pragma once
// The FFGL 2 plugin binary interface: the records, codes and constants that pass
// through plugMain. Plain C layouts; the host side includes this header too.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#define FFGL_CALL __stdcall
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#define FFGL_CALL
#endif

namespace ffgl {

// The "mixed" value: a 32-bit integer (floats travel bit-cast in it) or a pointer.
union Mixed {
    uint32_t uintValue;
    void* pointerValue;
};

using Result = uint32_t;
constexpr Result kSuccess = 0;
constexpr Result kFailure = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;

using PlugMainFunction = Mixed(FFGL_CALL*)(uint32_t code, Mixed input, void* instance);
using HostLogFunction = void (*)(char* text);
using SetLogCallbackFunction = void(FFGL_CALL*)(HostLogFunction callback);

enum Code : uint32_t {
    kGetInfo = 0,
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetParameterElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileParameterExtensions = 43,
    kGetFileParameterExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumOptionSeparators = 47,
    kGetOptionSeparatorIndex = 48,
    kEnablePluginCap = 49,
    kGetParamGroup = 50,
    kGetParamDisplayName = 51,
};

enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinimumInputFrames = 10,
    kCapMaximumInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum PluginType : uint32_t { kTypeEffect = 0, kTypeSource = 1, kTypeMixer = 2 };

enum ParameterType : uint32_t {
    kParamBoolean = 0,
    kParamEvent = 1,
    kParamRed = 2,
    kParamGreen = 3,
    kParamBlue = 4,
    kParamXPos = 5,
    kParamYPos = 6,
    kParamStandard = 10,
    kParamOption = 11,
    kParamBuffer = 12,
    kParamInteger = 13,
    kParamFile = 14,
    kParamText = 100,
    kParamHue = 200,
    kParamSaturation = 201,
    kParamBrightness = 202,
    kParamAlpha = 203,
};

// Text and file parameters carry a text value instead of a float.
constexpr bool isTextType(uint32_t type) { return type == kParamText || type == kParamFile; }

constexpr uint32_t kInputNotInUse = 0;
constexpr uint32_t kInputInUse = 1;
constexpr uint32_t kUsageStandard = 0;

struct PluginInfo {
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char pluginUniqueId[4];  // not NUL-terminated
    char pluginName[16];     // not NUL-terminated when 16 characters long
    uint32_t pluginType;
};

struct ExtendedInfo {
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedDataBlock;
};

struct SetParameterRecord {
    uint32_t parameterNumber;
    Mixed newParameterValue;
};

struct BeatInfo {
    float bpm;
    float barPhase;
};

struct HostInfo {
    const char* name;
    const char* version;
};

struct Range {
    float min;
    float max;
};

struct RangeQuery {
    uint32_t parameterNumber;
    Range range;
};

struct StringBuffer {
    char* address;
    uint32_t maxToWrite;
};

struct StringQuery {
    uint32_t parameterNumber;
    StringBuffer stringBuffer;
};

struct Viewport {
    uint32_t x, y, width, height;
};

struct TextureRecord {
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t handle;  // GL texture name
};

struct ProcessRecord {
    uint32_t numInputTextures;
    TextureRecord** inputTextures;
    uint32_t hostFbo;
};

struct ElementQuery {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};

struct SetElementRecord {
    uint32_t parameterNumber;
    uint32_t elementNumber;
    Mixed newParameterValue;
};

struct Thumbnail {
    uint32_t width;
    uint32_t height;
    void* rgbaPixelBuffer;
};

struct ParamEvent {
    uint32_t parameterNumber;
    uint64_t eventFlags;
};

struct ParamEventsBuffer {
    uint32_t numEvents;
    ParamEvent* events;
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(Mixed) == 8 && alignof(Mixed) == 8);
static_assert(sizeof(PluginInfo) == 32 && offsetof(PluginInfo, pluginName) == 12 &&
              offsetof(PluginInfo, pluginType) == 28);
static_assert(sizeof(ExtendedInfo) == 40 && offsetof(ExtendedInfo, description) == 8 &&
              offsetof(ExtendedInfo, about) == 16 && offsetof(ExtendedInfo, extendedDataSize) == 24 &&
              offsetof(ExtendedInfo, extendedDataBlock) == 32);
static_assert(sizeof(SetParameterRecord) == 16 && offsetof(SetParameterRecord, newParameterValue) == 8);
static_assert(sizeof(BeatInfo) == 8 && alignof(BeatInfo) == 4);
static_assert(sizeof(HostInfo) == 16);
static_assert(sizeof(Range) == 8 && sizeof(RangeQuery) == 12 && offsetof(RangeQuery, range) == 4);
static_assert(sizeof(StringBuffer) == 16 && sizeof(StringQuery) == 24 && offsetof(StringQuery, stringBuffer) == 8);
static_assert(sizeof(Viewport) == 16 && alignof(Viewport) == 4);
static_assert(sizeof(TextureRecord) == 20 && alignof(TextureRecord) == 4);
static_assert(sizeof(ProcessRecord) == 24 && offsetof(ProcessRecord, inputTextures) == 8 &&
              offsetof(ProcessRecord, hostFbo) == 16);
static_assert(sizeof(ElementQuery) == 8);
static_assert(sizeof(SetElementRecord) == 16 && offsetof(SetElementRecord, newParameterValue) == 8);
static_assert(sizeof(Thumbnail) == 16 && offsetof(Thumbnail, rgbaPixelBuffer) == 8);
static_assert(sizeof(ParamEvent) == 16 && sizeof(ParamEventsBuffer) == 16);
#endif

}  // namespace ffgl

namespace ffgl {

inline Mixed mixedFromUint(uint32_t value) {
    Mixed m;
    m.pointerValue = nullptr;  // clears the upper half on 64-bit
    m.uintValue = value;
    return m;
}

inline Mixed mixedFromPointer(const void* pointer) {
    Mixed m;
    m.pointerValue = const_cast<void*>(pointer);
    return m;
}

inline Mixed mixedFromFloat(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    return mixedFromUint(bits);
}

inline float floatFromMixed(Mixed m) {
    float value;
    __builtin_memcpy(&value, &m.uintValue, sizeof value);
    return value;
}

// Where a pointer is returned, failure is the pointer with the value 0xFFFFFFFF.
inline Mixed failurePointer() { return mixedFromPointer(reinterpret_cast<void*>(uintptr_t{kFailure})); }

}  // namespace ffgl
