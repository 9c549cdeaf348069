#include "tools/tflite/TfliteFile.h"

#include <algorithm>

#include "tools/tflite/FlatBuffer.h"

namespace fxtool {

namespace {

// Field numbers of the TFLite schema tables read here.
namespace model {
constexpr int operatorCodes = 1, subgraphs = 2, buffers = 4;
}
namespace opcode {
constexpr int deprecatedBuiltin = 0, customCode = 1, builtin = 3;
}
namespace subgraph {
constexpr int tensors = 0, inputs = 1, outputs = 2, operators = 3;
}
namespace tensor {
constexpr int shape = 0, type = 1, buffer = 2, name = 3, quantization = 4, sparsity = 6;
}
namespace quant {
constexpr int scale = 2, zeroPoint = 3, dimension = 6;
}
namespace oper {
constexpr int opcodeIndex = 0, inputs = 1, outputs = 2, builtinOptions = 4, customOptions = 5;
}
namespace sparsity {
constexpr int traversalOrder = 0, blockMap = 1, dimensions = 2;
}
namespace dimension {
constexpr int format = 0, denseSize = 1, segmentsType = 2, segments = 3, indicesType = 4, indices = 5;
}
namespace buffer {
constexpr int data = 0, offset = 1, size = 2;
}

// Tables may share their vectors and strings, so a small file can name the same
// large vector from thousands of places. Copying them is charged against a budget
// of one element per byte of the file: far above what any real model copies,
// and it keeps the reader's work and memory in proportion to the file.
class CopyBudget {
public:
    explicit CopyBudget(size_t fileSize) : left_(fileSize) {}

    void charge(size_t elements) {
        if (elements > left_) throw FormatError("malformed file: its tables repeat more data than the file holds");
        left_ -= elements;
    }

private:
    size_t left_;
};

template <class T>
std::vector<T> readScalars(const FlatTable& table, int field, CopyBudget& budget) {
    FlatVector v = table.vector(field, sizeof(T));
    budget.charge(v.size());
    std::vector<T> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = v.at<T>(i);
    return out;
}

std::string readString(const FlatTable& table, int field, CopyBudget& budget) {
    std::span<const uint8_t> bytes = table.vector(field, 1).bytes();
    budget.charge(bytes.size());
    return std::string(bytes.begin(), bytes.end());
}

// A sparse index list: a table whose one vector holds int32, uint16 or uint8
// values, as its union type says.
std::vector<int32_t> readIndexList(const FlatTable& owner, int typeField, int field, CopyBudget& budget) {
    const uint8_t type = owner.scalar<uint8_t>(typeField, 0);
    const FlatTable list = owner.table(field);
    if (!list.valid()) return {};
    const size_t size = type == 1 ? 4 : type == 2 ? 2 : type == 3 ? 1 : 0;
    if (size == 0) throw FormatError("malformed file: sparse index list of union type " + std::to_string(type));
    FlatVector v = list.vector(0, size);
    budget.charge(v.size());
    std::vector<int32_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = size == 4 ? v.at<int32_t>(i) : size == 2 ? int32_t(v.at<uint16_t>(i)) : int32_t(v.at<uint8_t>(i));
    return out;
}

Sparsity readSparsity(const FlatTable& table, CopyBudget& budget) {
    Sparsity s;
    s.traversalOrder = readScalars<int32_t>(table, sparsity::traversalOrder, budget);
    s.blockMap = readScalars<int32_t>(table, sparsity::blockMap, budget);
    FlatVector dims = table.vector(sparsity::dimensions, 4);
    budget.charge(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) {
        FlatTable d = dims.tableAt(i);
        SparseDimension dim;
        dim.compressed = d.scalar<int8_t>(dimension::format, 0) == 1;
        dim.denseSize = d.scalar<int32_t>(dimension::denseSize, 0);
        dim.segments = readIndexList(d, dimension::segmentsType, dimension::segments, budget);
        dim.indices = readIndexList(d, dimension::indicesType, dimension::indices, budget);
        s.dimensions.push_back(std::move(dim));
    }
    return s;
}

std::span<const uint8_t> bufferData(std::span<const uint8_t> file, const FlatTable& buf) {
    uint64_t offset = buf.scalar<uint64_t>(buffer::offset, 0);
    if (offset > 1) {
        uint64_t size = buf.scalar<uint64_t>(buffer::size, 0);
        if (offset > file.size() || size > file.size() - offset)
            throw FormatError("truncated or malformed file: buffer data at byte " + std::to_string(offset) +
                              " runs past the end of the file");
        return file.subspan(size_t(offset), size_t(size));
    }
    return buf.vector(buffer::data, 1).bytes();
}

OperatorOptions readOptions(int32_t code, const FlatTable& t) {
    OperatorOptions o;
    if (!t.valid()) return o;
    switch (code) {
    case op::Conv2D:
        o.padding = t.scalar<int8_t>(0, 0);
        o.strideW = t.scalar<int32_t>(1, 0);
        o.strideH = t.scalar<int32_t>(2, 0);
        o.activation = t.scalar<int8_t>(3, 0);
        o.dilationW = t.scalar<int32_t>(4, 1);
        o.dilationH = t.scalar<int32_t>(5, 1);
        break;
    case op::DepthwiseConv2D:
        o.padding = t.scalar<int8_t>(0, 0);
        o.strideW = t.scalar<int32_t>(1, 0);
        o.strideH = t.scalar<int32_t>(2, 0);
        o.depthMultiplier = t.scalar<int32_t>(3, 0);
        o.activation = t.scalar<int8_t>(4, 0);
        o.dilationW = t.scalar<int32_t>(5, 1);
        o.dilationH = t.scalar<int32_t>(6, 1);
        break;
    case op::AveragePool2D:
    case op::MaxPool2D:
        o.padding = t.scalar<int8_t>(0, 0);
        o.strideW = t.scalar<int32_t>(1, 0);
        o.strideH = t.scalar<int32_t>(2, 0);
        o.filterW = t.scalar<int32_t>(3, 0);
        o.filterH = t.scalar<int32_t>(4, 0);
        o.activation = t.scalar<int8_t>(5, 0);
        break;
    case op::Concatenation:
        o.axis = t.scalar<int32_t>(0, 0);
        o.activation = t.scalar<int8_t>(1, 0);
        break;
    case op::Add:
    case op::Mul:
        o.activation = t.scalar<int8_t>(0, 0);
        break;
    case op::ResizeBilinear:
        o.alignCorners = t.scalar<uint8_t>(2, 0) != 0;
        o.halfPixelCenters = t.scalar<uint8_t>(3, 0) != 0;
        break;
    case op::ResizeNearestNeighbor:
        o.alignCorners = t.scalar<uint8_t>(0, 0) != 0;
        o.halfPixelCenters = t.scalar<uint8_t>(1, 0) != 0;
        break;
    case op::Mean:
        o.keepDims = t.scalar<uint8_t>(0, 0) != 0;
        break;
    case op::DepthToSpace:
        o.blockSize = t.scalar<int32_t>(0, 0);
        break;
    default:
        break;
    }
    return o;
}

void checkTensorIndices(const std::vector<int32_t>& indices, size_t tensorCount, bool allowOmitted, const char* where) {
    for (int32_t i : indices)
        if (i >= int64_t(tensorCount) || i < (allowOmitted ? -1 : 0))
            throw FormatError(std::string("malformed file: ") + where + " names tensor " + std::to_string(i) + " of " +
                              std::to_string(tensorCount));
}

}  // namespace

TfliteFile readTflite(std::span<const uint8_t> file) {
    FlatTable root = FlatTable::root(file, "TFL3");

    FlatVector codes = root.vector(model::operatorCodes, 4);
    FlatVector subgraphs = root.vector(model::subgraphs, 4);
    FlatVector buffers = root.vector(model::buffers, 4);
    if (subgraphs.size() != 1)
        throw FormatError("unsupported model: " + std::to_string(subgraphs.size()) +
                          " subgraphs (exactly one is supported)");
    FlatTable graph = subgraphs.tableAt(0);

    TfliteFile out;
    CopyBudget budget(file.size());
    FlatVector tensors = graph.vector(subgraph::tensors, 4);
    out.tensors.resize(tensors.size());
    for (size_t i = 0; i < tensors.size(); ++i) {
        FlatTable t = tensors.tableAt(i);
        TfTensor& tensor = out.tensors[i];
        tensor.shape = readScalars<int32_t>(t, tensor::shape, budget);
        tensor.type = TensorType(t.scalar<int8_t>(tensor::type, 0));
        tensor.name = readString(t, tensor::name, budget);
        if (t.has(tensor::sparsity)) tensor.sparsity = readSparsity(t.table(tensor::sparsity), budget);
        FlatTable q = t.table(tensor::quantization);
        if (q.valid()) {
            tensor.quant.scale = readScalars<float>(q, quant::scale, budget);
            tensor.quant.zeroPoint = readScalars<int64_t>(q, quant::zeroPoint, budget);
            tensor.quant.dimension = q.scalar<int32_t>(quant::dimension, 0);
        }
        uint32_t bufferIndex = t.scalar<uint32_t>(tensor::buffer, 0);
        if (bufferIndex >= buffers.size() && !(bufferIndex == 0 && buffers.size() == 0))
            throw FormatError("malformed file: tensor '" + tensor.name + "' names buffer " +
                              std::to_string(bufferIndex) + " of " + std::to_string(buffers.size()));
        if (bufferIndex != 0) tensor.data = bufferData(file, buffers.tableAt(bufferIndex));
    }

    out.inputs = readScalars<int32_t>(graph, subgraph::inputs, budget);
    out.outputs = readScalars<int32_t>(graph, subgraph::outputs, budget);
    checkTensorIndices(out.inputs, out.tensors.size(), false, "the graph input list");
    checkTensorIndices(out.outputs, out.tensors.size(), false, "the graph output list");

    FlatVector ops = graph.vector(subgraph::operators, 4);
    out.operators.resize(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        FlatTable o = ops.tableAt(i);
        TfOperator& oper = out.operators[i];
        uint32_t codeIndex = o.scalar<uint32_t>(oper::opcodeIndex, 0);
        if (codeIndex >= codes.size())
            throw FormatError("malformed file: operator " + std::to_string(i) + " names operator code " +
                              std::to_string(codeIndex) + " of " + std::to_string(codes.size()));
        FlatTable code = codes.tableAt(codeIndex);
        // Files keep small codes in the old byte field and larger ones in the new field.
        oper.builtinCode = std::max<int32_t>(code.scalar<int8_t>(opcode::deprecatedBuiltin, 0),
                                             code.scalar<int32_t>(opcode::builtin, 0));
        oper.customCode = readString(code, opcode::customCode, budget);
        oper.inputs = readScalars<int32_t>(o, oper::inputs, budget);
        oper.outputs = readScalars<int32_t>(o, oper::outputs, budget);
        std::string where = "operator " + std::to_string(i);
        checkTensorIndices(oper.inputs, out.tensors.size(), true, where.c_str());
        checkTensorIndices(oper.outputs, out.tensors.size(), false, where.c_str());
        oper.options = readOptions(oper.builtinCode, o.table(oper::builtinOptions));
        oper.customOptions = readScalars<uint8_t>(o, oper::customOptions, budget);
    }
    return out;
}

size_t tensorTypeSize(TensorType type) {
    switch (type) {
    case TensorType::Int8:
    case TensorType::UInt8:
        return 1;
    case TensorType::Float16:
        return 2;
    case TensorType::Float32:
    case TensorType::Int32:
        return 4;
    case TensorType::Int64:
        return 8;
    }
    return 0;
}

}  // namespace fxtool
