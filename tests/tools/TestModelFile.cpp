#include "tests/tools/TestModelFile.h"

namespace fxtest {

int32_t TestModel::addConstant(std::vector<int32_t> shape, int8_t type, const void* data, size_t bytes) {
    const uint8_t* first = static_cast<const uint8_t*>(data);
    buffers.emplace_back(first, first + bytes);
    tensors.push_back({std::move(shape), type, uint32_t(buffers.size() - 1)});
    return int32_t(tensors.size() - 1);
}

namespace {

FlatTableWriter sparsityTable(const TestTensor& t) {
    std::vector<FlatTableWriter> dimensions;
    for (const TestSparseDimension& d : t.dimensions) {
        FlatTableWriter dim;
        dim.scalar<int8_t>(0, d.compressed ? 1 : 0).scalar<int32_t>(1, d.denseSize);
        if (d.compressed) {
            FlatTableWriter segments, indices;
            segments.vector(0, d.segments);
            indices.vector(0, d.indices);
            dim.scalar<uint8_t>(2, 1).table(3, segments).scalar<uint8_t>(4, 3).table(5, indices);
        }
        dimensions.push_back(dim);
    }
    FlatTableWriter sparsity;
    sparsity.vector(0, t.traversalOrder).vector(1, t.blockMap).tables(2, dimensions);
    return sparsity;
}

}  // namespace

std::vector<uint8_t> TestModel::serialize() const {
    std::vector<FlatTableWriter> tensorTables, operatorTables, codeTables, bufferTables;
    for (size_t i = 0; i < tensors.size(); ++i) {
        const TestTensor& t = tensors[i];
        FlatTableWriter table;
        table.vector(0, t.shape)
            .scalar<int8_t>(1, t.type)
            .scalar<uint32_t>(2, t.buffer)
            .string(3, std::string("t").append(std::to_string(i)));
        if (!t.scale.empty()) {
            FlatTableWriter quant;
            quant.vector(2, t.scale).vector(3, t.zeroPoint).scalar<int32_t>(6, t.quantizedDimension);
            table.table(4, quant);
        }
        if (!t.dimensions.empty()) table.table(6, sparsityTable(t));
        tensorTables.push_back(table);
    }
    for (size_t i = 0; i < operators.size(); ++i) {
        const TestOperator& op = operators[i];
        FlatTableWriter code;
        code.scalar<int8_t>(0, int8_t(op.code < 127 ? op.code : 127)).scalar<int32_t>(3, op.code);
        codeTables.push_back(code);
        FlatTableWriter table;
        table.scalar<uint32_t>(0, uint32_t(i)).vector(1, op.inputs).vector(2, op.outputs);
        if (op.hasOptions) table.scalar<uint8_t>(3, op.optionsType).table(4, op.options);
        operatorTables.push_back(table);
    }
    for (const std::vector<uint8_t>& data : buffers) {
        FlatTableWriter buffer;
        if (!data.empty()) buffer.vector(0, data);
        bufferTables.push_back(buffer);
    }
    FlatTableWriter graph;
    graph.tables(0, tensorTables).vector(1, inputs).vector(2, outputs).tables(3, operatorTables);
    FlatTableWriter model;
    model.scalar<uint32_t>(0, 3).tables(1, codeTables).tables(2, {graph}).tables(4, bufferTables);
    return model.finish("TFL3");
}

FlatTableWriter conv2DOptions(int8_t padding, int32_t stride, int8_t activation, int32_t dilation) {
    FlatTableWriter o;
    o.scalar<int8_t>(0, padding).scalar<int32_t>(1, stride).scalar<int32_t>(2, stride).scalar<int8_t>(3, activation);
    o.scalar<int32_t>(4, dilation).scalar<int32_t>(5, dilation);
    return o;
}

FlatTableWriter depthwiseOptions(int8_t padding, int32_t stride, int32_t depthMultiplier, int32_t dilation) {
    FlatTableWriter o;
    o.scalar<int8_t>(0, padding)
        .scalar<int32_t>(1, stride)
        .scalar<int32_t>(2, stride)
        .scalar<int32_t>(3, depthMultiplier);
    o.scalar<int8_t>(4, 0).scalar<int32_t>(5, dilation).scalar<int32_t>(6, dilation);
    return o;
}

TestModel pointwiseModel() {
    TestModel m;
    m.tensors.push_back({{1, 4, 4, 2}});
    const float weights[6] = {1.0f, -2.0f, 0.5f, 0.25f, 3.0f, -1.0f};
    const float bias[3] = {0.125f, 0.0f, -4.0f};
    int32_t w = m.addConstant({3, 1, 1, 2}, kFloat32, weights, sizeof weights);
    int32_t b = m.addConstant({3}, kFloat32, bias, sizeof bias);
    m.tensors.push_back({{1, 4, 4, 3}});
    m.operators.push_back({kOpConv2D, {0, w, b}, {3}, kConv2DOptions, conv2DOptions(1, 1), true});
    m.inputs = {0};
    m.outputs = {3};
    return m;
}

}  // namespace fxtest
