// Builds a network as an ONNX model (NCHW) from what `nn_ort_peer dump DIR`
// wrote: DIR/model.json (our rows) and DIR/weights.f32 (the weights widened
// from binary16). Writes DIR/model.onnx. Our reshapes, appending joins and
// outputs are in NHWC order, so those go through transposes.
'use strict';
const fs = require('fs');
const path = require('path');
const protobuf = require('protobufjs');

const KIND = {Conv2D: 1, DepthwiseConv2D: 2, Relu: 4, Relu6: 5, Sigmoid: 6, Add: 7, MaxPool: 11, Resize: 12, Pad: 13,
              Copy: 14, Concat: 15, DepthToSpace: 17};

function exportModel(dir) {
  const root = protobuf.loadSync(path.join(__dirname, 'onnx-subset.proto'));
  const Model = root.lookupType('onnx.ModelProto');
  const AttrType = root.lookupEnum('onnx.AttributeProto.AttributeType').values;
  const desc = JSON.parse(fs.readFileSync(path.join(dir, 'model.json'), 'utf8'));
  const wbuf = fs.readFileSync(path.join(dir, 'weights.f32'));
  const weights = new Float32Array(wbuf.buffer, wbuf.byteOffset, wbuf.length / 4);

  const nodes = [], initializers = [];
  const name = (t) => 't' + t;
  const ints = (n, v) => ({name: n, type: AttrType.INTS, ints: v});
  const int = (n, v) => ({name: n, type: AttrType.INT, i: v});
  const str = (n, v) => ({name: n, type: AttrType.STRING, s: Buffer.from(v)});
  const tensor = (n, dims, type, data) => {
    initializers.push({name: n, dims, dataType: type, rawData: Buffer.from(data.buffer, data.byteOffset, data.byteLength)});
    return n;
  };
  const floats = (n, dims, values) => tensor(n, dims, 1, Float32Array.from(values));
  const activation = (out, act, id) => {
    if (act === 0) return out;
    const pre = out + '_pre';
    if (act === 1) nodes.push({opType: 'Relu', input: [pre], output: [out], name: 'relu' + id});
    else nodes.push({opType: 'Clip', input: [pre, floats('zero' + id, [], [0]), floats('six' + id, [], [6])],
                     output: [out], name: 'relu6_' + id});
    return pre;
  };
  const samePad = (inSize, outSize, stride, kernel) => Math.max(0, (outSize - 1) * stride + kernel - inSize);
  const windowPads = (p, inShape, outShape) => {
    const [strideX, strideY, valid, , , , kh, kw] = p;
    const padY = valid ? 0 : samePad(inShape[1], outShape[1], strideY, kh);
    const padX = valid ? 0 : samePad(inShape[2], outShape[2], strideX, kw);
    const top = Math.floor(padY / 2), left = Math.floor(padX / 2);
    return [top, left, padY - top, padX - left];
  };
  const int64s = (n, values) => tensor(n, [values.length], 7, BigInt64Array.from(values.map(BigInt)));
  // NCHW value -> its NHWC data flattened to [1, count], and back.
  const flatNhwc = (t, id) => {
    const [n, h, w, c] = desc.tensors[t];
    nodes.push({opType: 'Transpose', name: 'tohwc' + id, input: [name(t)], output: [name(t) + '_hwc' + id],
                attribute: [ints('perm', [0, 2, 3, 1])]});
    nodes.push({opType: 'Reshape', name: 'flat' + id, input: [name(t) + '_hwc' + id, int64s('flat' + id, [1, -1])],
                output: [name(t) + '_flat' + id]});
    return name(t) + '_flat' + id;
  };
  const fromFlat = (flat, t, id) => {
    const [n, h, w, c] = desc.tensors[t];
    nodes.push({opType: 'Reshape', name: 'unflat' + id, input: [flat, int64s('shape' + id, [n, h, w, c])],
                output: [name(t) + '_nhwc']});
    nodes.push({opType: 'Transpose', name: 'tochw' + id, input: [name(t) + '_nhwc'], output: [name(t)],
                attribute: [ints('perm', [0, 3, 1, 2])]});
  };

  desc.layers.forEach((l, id) => {
    const [, , , inC] = desc.tensors[l.input];
    const inShape = desc.tensors[l.input], outShape = desc.tensors[l.output];
    const p = l.params;
    if (l.kind === KIND.Conv2D || l.kind === KIND.DepthwiseConv2D) {
      const [strideX, strideY, valid, act, wOff, bOff, kh, kw] = p;
      const cout = outShape[3], depthwise = l.kind === KIND.DepthwiseConv2D;
      const cin = depthwise ? 1 : inC;
      // Ours: Conv2D [co][ky][kx][ci], depthwise [ky][kx][c]; ONNX: [co][ci][ky][kx].
      const w = new Float32Array(cout * cin * kh * kw);
      for (let co = 0; co < cout; ++co)
        for (let ci = 0; ci < cin; ++ci)
          for (let ky = 0; ky < kh; ++ky)
            for (let kx = 0; kx < kw; ++kx)
              w[((co * cin + ci) * kh + ky) * kw + kx] =
                  weights[wOff + (depthwise ? (ky * kw + kx) * cout + co : ((co * kh + ky) * kw + kx) * cin + ci)];
      const b = new Float32Array(cout);
      if (bOff >= 0) b.set(weights.subarray(bOff, bOff + cout));
      nodes.push({opType: 'Conv', name: 'conv' + id,
                  input: [name(l.input), tensor('w' + id, [cout, cin, kh, kw], 1, w), tensor('b' + id, [cout], 1, b)],
                  output: [activation(name(l.output), act, id)],
                  attribute: [ints('kernel_shape', [kh, kw]), ints('strides', [strideY, strideX]),
                              ints('pads', windowPads(p, inShape, outShape)),
                              int('group', depthwise ? cout : 1)]});
    } else if (l.kind === KIND.MaxPool) {
      const [strideX, strideY, , act, , , kh, kw] = p;
      nodes.push({opType: 'MaxPool', name: 'maxpool' + id, input: [name(l.input)],
                  output: [activation(name(l.output), act, id)],
                  attribute: [ints('kernel_shape', [kh, kw]), ints('strides', [strideY, strideX]),
                              ints('pads', windowPads(p, inShape, outShape))]});
    } else if (l.kind === KIND.Sigmoid) {
      nodes.push({opType: 'Sigmoid', name: 'sigmoid' + id, input: [name(l.input)], output: [name(l.output)]});
    } else if (l.kind === KIND.DepthToSpace) {
      nodes.push({opType: 'DepthToSpace', name: 'd2s' + id, input: [name(l.input)], output: [name(l.output)],
                  attribute: [int('blocksize', p[0]), str('mode', 'DCR')]});
    } else if (l.kind === KIND.Copy) {
      fromFlat(flatNhwc(l.input, id), l.output, id);
    } else if (l.kind === KIND.Concat && p[0] === 3) {
      nodes.push({opType: 'Concat', name: 'concat' + id, input: [name(l.input), name(l.input2)],
                  output: [name(l.output)], attribute: [int('axis', 1)]});
    } else if (l.kind === KIND.Concat) {
      const a = flatNhwc(l.input, id + '_a'), b = flatNhwc(l.input2, id + '_b');
      nodes.push({opType: 'Concat', name: 'append' + id, input: [a, b], output: [name(l.output) + '_joined'],
                  attribute: [int('axis', 1)]});
      fromFlat(name(l.output) + '_joined', l.output, id);
    } else if (l.kind === KIND.Add) {
      nodes.push({opType: 'Add', name: 'add' + id, input: [name(l.input), name(l.input2)],
                  output: [activation(name(l.output), p[3], id)]});
    } else if (l.kind === KIND.Relu || l.kind === KIND.Relu6) {
      activation(name(l.output), l.kind === KIND.Relu ? 1 : 2, id);
      nodes[nodes.length - 1].input[0] = name(l.input);
    } else if (l.kind === KIND.Pad) {
      const [top, bottom, left, right, before, after] = p;
      nodes.push({opType: 'Pad', name: 'pad' + id,
                  input: [name(l.input), tensor('pads' + id, [8], 7,
                                                BigInt64Array.from([0, before, top, left, 0, after, bottom, right].map(BigInt)))],
                  output: [name(l.output)], attribute: [str('mode', 'constant')]});
    } else if (l.kind === KIND.Resize && p[2] !== 1) {
      const [alignCorners, halfPixel] = p;
      const mode = alignCorners ? 'align_corners' : halfPixel ? 'half_pixel' : 'asymmetric';
      nodes.push({opType: 'Resize', name: 'resize' + id,
                  input: [name(l.input), '', '', int64s('sizes' + id, [outShape[0], outShape[3], outShape[1], outShape[2]])],
                  output: [name(l.output)],
                  attribute: [str('mode', 'linear'), str('coordinate_transformation_mode', mode)]});
    } else if (l.kind === KIND.Resize) {
      const [alignCorners, halfPixel] = p;
      if (alignCorners || halfPixel) throw new Error('layer ' + id + ': only plain nearest resizes');
      nodes.push({opType: 'Resize', name: 'resize' + id,
                  input: [name(l.input), '', floats('scales' + id, [4],
                                                    [1, 1, outShape[1] / inShape[1], outShape[2] / inShape[2]])],
                  output: [name(l.output)],
                  attribute: [str('mode', 'nearest'), str('coordinate_transformation_mode', 'asymmetric'),
                              str('nearest_mode', 'floor')]});
    } else {
      throw new Error('layer ' + id + ': kind ' + l.kind + ' has no ONNX form here');
    }
  });

  const valueInfo = (t) => {
    const [n, h, w, c] = desc.tensors[t];
    return {name: name(t), type: {tensorType: {elemType: 1, shape: {dim: [n, c, h, w].map((d) => ({dimValue: d}))}}}};
  };
  const model = Model.create({
    irVersion: 8, producerName: 'fx nn_ort_peer', opsetImport: [{domain: '', version: 17}],
    graph: {name: 'peer', node: nodes, initializer: initializers, input: [valueInfo(desc.input)],
            output: [desc.output, desc.output2].filter((t) => t >= 0).map(valueInfo)},
  });
  const err = Model.verify(model);
  if (err) throw new Error(err);
  const file = path.join(dir, 'model.onnx');
  fs.writeFileSync(file, Model.encode(model).finish());
  return {file, desc};
}

module.exports = {exportModel};
if (require.main === module) console.log('wrote', exportModel(process.argv[2]).file);
