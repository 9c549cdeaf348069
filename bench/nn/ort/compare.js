// Exports a network to ONNX (the embedded depth network, or the TFLite file
// that MODEL_ARGS name: --model FILE [--outputs a,b]), checks ONNX Runtime's
// outputs against ours, then times both on the calling core in alternating
// rounds: each round the median of RUNS ONNX Runtime runs (one thread,
// sequential) and the median of RUNS of ours (`nn_ort_peer time RUNS`, fp32 on
// the widest level) for each peer binary given (e.g. two builds, before and
// after a change).
// Usage: node compare.js PEER_BINARY[,PEER_BINARY...] DIR [ROUNDS] [RUNS] [MODEL_ARGS...]; pin it with taskset.
'use strict';
const fs = require('fs');
const {execFileSync} = require('child_process');
const ort = require('onnxruntime-node');
const {exportModel} = require('./export.js');

const readFloats = (file) => {
  const b = fs.readFileSync(file);
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
};
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// HWC -> CHW.
function toPlanes(values, [, h, w, c]) {
  const out = new Float32Array(values.length);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x)
      for (let ch = 0; ch < c; ++ch) out[(ch * h + y) * w + x] = values[(y * w + x) * c + ch];
  return out;
}

async function main() {
  const [peerList, dir, rounds = '9', runs = '50', ...modelArgs] = process.argv.slice(2);
  const peers = peerList.split(',');
  execFileSync(peers[0], [...modelArgs, 'dump', dir], {stdio: 'inherit'});
  const {file, desc} = exportModel(dir);
  const session = await ort.InferenceSession.create(file, {
    intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all'});
  const inShape = desc.tensors[desc.input];
  const feeds = {[session.inputNames[0]]: new ort.Tensor('float32', toPlanes(readFloats(dir + '/input.f32'), inShape),
                                                         [inShape[0], inShape[3], inShape[1], inShape[2]])};
  const results = await session.run(feeds);
  // ONNX Runtime unoptimised: how far fp32 rounding alone moves a deep network's outputs.
  const plain = await (await ort.InferenceSession.create(file, {
    intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'disabled'}))
      .run(feeds);
  const maxAbsDiff = (a, b) => a.reduce((m, v, i) => Math.max(m, Math.abs(v - b[i])), 0);
  const outputs = [[desc.output, 'output.f32'], [desc.output2, 'output2.f32']].filter(([t]) => t >= 0);
  for (const p of peers) {
    execFileSync(p, [...modelArgs, 'dump', dir]);
    outputs.forEach(([t, file], k) => {
      const ours = toPlanes(readFloats(dir + '/' + file), desc.tensors[t]);
      const theirs = results[session.outputNames[k]].data;
      const spread = maxAbsDiff(theirs, plain[session.outputNames[k]].data);
      let maxDiff = 0, maxValue = 0;
      for (let i = 0; i < ours.length; ++i) {
        maxDiff = Math.max(maxDiff, Math.abs(ours[i] - theirs[i]));
        maxValue = Math.max(maxValue, Math.abs(ours[i]));
      }
      console.log(`${p} output ${k}: ${ours.length} values, max |ours - ort| ${maxDiff.toExponential(3)}, ` +
                  `max |value| ${maxValue.toFixed(4)}, relative ${(maxDiff / maxValue).toExponential(3)}; ` +
                  `ort optimised against unoptimised ${spread.toExponential(3)}`);
      // fp32 rounding: 1e-4 of the largest value, or (for a network whose
      // outputs rounding alone moves further) a few times ONNX Runtime's own spread.
      if (!(maxDiff <= Math.max(1e-4 * Math.max(1, maxValue), 4 * spread)))
        throw new Error('outputs differ beyond fp32 tolerance');
    });
  }

  const ortMs = [], oursMs = peers.map(() => []);
  for (let r = 0; r < Number(rounds); ++r) {
    const times = [];
    for (let i = 0; i < Number(runs); ++i) {
      const start = process.hrtime.bigint();
      await session.run(feeds);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    ortMs.push(median(times));
    peers.forEach((p, k) => oursMs[k].push(Number(execFileSync(p, [...modelArgs, 'time', runs]).toString())));
    console.log(`round ${r}: ort ${ortMs[r].toFixed(3)} ms, ours ${oursMs.map((m) => m[r].toFixed(3)).join(' / ')} ms`);
  }
  const o = median(ortMs);
  console.log(`median: ort ${o.toFixed(3)} ms (onnxruntime-node ${require('onnxruntime-node/package.json').version})`);
  peers.forEach((p, k) => {
    const u = median(oursMs[k]);
    console.log(`  ${p}: ${u.toFixed(3)} ms, ours / ort ${(u / o).toFixed(3)}`);
  });
}

main().catch((e) => { console.error(e); process.exit(1); });
