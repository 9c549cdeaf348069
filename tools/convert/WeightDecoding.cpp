#include "tools/convert/WeightDecoding.h"

#include <cstring>
#include <string>
#include <vector>

#include "tools/convert/ConvertError.h"
#include "tools/convert/HalfRounding.h"

namespace fxtool {

namespace {

std::string shapeText(const std::vector<int32_t>& shape) {
    std::string text;
    for (int32_t d : shape) {
        if (!text.empty()) text += 'x';
        text += std::to_string(d);
    }
    return text.empty() ? "(scalar)" : text;
}

// The element count of a constant. The product is bounded far above any file's
// size as it grows, so a shape from a hostile file cannot wrap it round.
size_t elementCount(const TfTensor& t) {
    constexpr size_t kMaxCount = size_t(1) << 48;
    size_t n = 1;
    for (int32_t d : t.shape) {
        if (d <= 0) throw ConvertError("constant tensor '" + t.name + "' has a dimension of " + std::to_string(d));
        if (n > kMaxCount / size_t(d))
            throw ConvertError("constant tensor '" + t.name + "' holds " + std::to_string(t.data.size()) +
                               " bytes, far too few for its shape " + shapeText(t.shape));
        n *= size_t(d);
    }
    return n;
}

// The types whose values are widened here.
size_t elementSize(TensorType type) {
    const bool widened = type == TensorType::Float32 || type == TensorType::Int32 || type == TensorType::Float16 ||
                         type == TensorType::Int8;
    return widened ? tensorTypeSize(type) : 0;
}

template <class T>
T element(const TfTensor& t, size_t i) {
    T v;
    std::memcpy(&v, t.data.data() + i * sizeof(T), sizeof(T));
    return v;
}

// Per-element scale lookup for a quantised tensor: one scale for the whole
// tensor or one per index along `axis`, always with zero point 0.
struct Dequantiser {
    const TfTensor& t;
    size_t inner = 1;  // elements per step along the channel axis
    size_t channels = 1;

    Dequantiser(const TfTensor& tensor, int axis) : t(tensor) {
        const Quantization& q = t.quant;
        if (q.scale.empty()) throw ConvertError("quantised tensor '" + t.name + "' has no scale");
        for (int64_t zp : q.zeroPoint)
            if (zp != 0) throw ConvertError("quantised tensor '" + t.name + "' has a non-zero zero point");
        if (q.scale.size() == 1) return;
        if (axis < 0 || size_t(axis) >= t.shape.size() || q.dimension != axis ||
            size_t(t.shape[axis]) != q.scale.size())
            throw ConvertError("quantised tensor '" + t.name + "' has " + std::to_string(q.scale.size()) +
                               " scales along axis " + std::to_string(q.dimension) +
                               ", expected one per channel of axis " + std::to_string(axis));
        channels = q.scale.size();
        for (size_t d = size_t(axis) + 1; d < t.shape.size(); ++d) inner *= size_t(t.shape[d]);
    }
    float scaleOf(size_t i) const { return t.quant.scale[channels == 1 ? 0 : (i / inner) % channels]; }
};

}  // namespace

void appendHalfValues(const TfTensor& t, int channelAxis, std::vector<uint16_t>& out) {
    size_t size = elementSize(t.type);
    if (size == 0)
        throw ConvertError("constant tensor '" + t.name + "' has type " + tensorTypeName(t.type) +
                           ", which the converter does not read");
    size_t count = elementCount(t);
    if (t.data.size() != count * size)
        throw ConvertError("constant tensor '" + t.name + "' holds " + std::to_string(t.data.size()) +
                           " bytes, its shape needs " + std::to_string(count * size));
    bool quantisedType = t.type == TensorType::Int8 || t.type == TensorType::Int32;
    if (!quantisedType && !t.quant.scale.empty())
        throw ConvertError("constant tensor '" + t.name + "' is quantised " + tensorTypeName(t.type) +
                           ", which the converter does not read");

    out.reserve(out.size() + count);
    switch (t.type) {
    case TensorType::Float16:
        for (size_t i = 0; i < count; ++i) out.push_back(element<uint16_t>(t, i));
        break;
    case TensorType::Float32:
        for (size_t i = 0; i < count; ++i) out.push_back(floatToHalf(element<float>(t, i)));
        break;
    case TensorType::Int8: {
        Dequantiser dq(t, channelAxis);
        for (size_t i = 0; i < count; ++i)
            out.push_back(floatToHalf(float(element<int8_t>(t, i) * double(dq.scaleOf(i)))));
        break;
    }
    case TensorType::Int32: {
        Dequantiser dq(t, channelAxis);
        for (size_t i = 0; i < count; ++i)
            out.push_back(floatToHalf(float(element<int32_t>(t, i) * double(dq.scaleOf(i)))));
        break;
    }
    default:
        break;
    }
}

}  // namespace fxtool
