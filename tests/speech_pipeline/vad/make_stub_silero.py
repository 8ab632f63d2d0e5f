#!/usr/bin/python3
"""Writes stand-ins for the Silero VAD model with its input and output names.

The speech probability of a window is its first sample, so a test scripts the
model's answers through the audio it feeds. Usage: make_stub_silero.py OUT_DIR
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def io(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def const(name, values):
    return helper.make_node("Constant", [], [name], value=helper.make_tensor(
        name + "_value", TensorProto.INT64, [len(values)], values))


INPUTS = [
    io("input", TensorProto.FLOAT, ["batch", "samples"]),
    io("sr", TensorProto.INT64, [1]),
    io("h", TensorProto.FLOAT, [2, "batch", 64]),
    io("c", TensorProto.FLOAT, [2, "batch", 64]),
]


def first_sample_nodes(out):
    return [
        const("zero", [0]), const("one", [1]),
        helper.make_node("Slice", ["input", "zero", "one", "one"], [out]),
    ]


def save(path, nodes, outputs):
    graph = helper.make_graph(nodes, "stub_silero", INPUTS, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    state_outputs = [io("hn", TensorProto.FLOAT, [2, "batch", 64]), io("cn", TensorProto.FLOAT, [2, "batch", 64])]
    prob = io("output", TensorProto.FLOAT, ["batch", 1])

    # output = input[:, 0:1]; states pass through.
    save(os.path.join(out_dir, "stub_vad.onnx"),
         first_sample_nodes("output") + [helper.make_node("Identity", ["h"], ["hn"]),
                                         helper.make_node("Identity", ["c"], ["cn"])],
         [prob] + state_outputs)

    # Every window is speech, whatever its audio.
    save(os.path.join(out_dir, "stub_vad_speech.onnx"),
         [helper.make_node("Constant", [], ["output"], value=helper.make_tensor(
             "output_value", TensorProto.FLOAT, [1, 1], [1.0])),
          helper.make_node("Identity", ["h"], ["hn"]),
          helper.make_node("Identity", ["c"], ["cn"])],
         [prob] + state_outputs)

    # "hn" comes back with half its elements.
    save(os.path.join(out_dir, "stub_vad_bad_h.onnx"),
         first_sample_nodes("output") + [const("two", [2]), const("half", [32]),
                                         helper.make_node("Slice", ["h", "zero", "half", "two"], ["hn"]),
                                         helper.make_node("Identity", ["c"], ["cn"])],
         [prob, io("hn", TensorProto.FLOAT, [2, "batch", 32]), state_outputs[1]])

    # No "cn" output.
    save(os.path.join(out_dir, "stub_vad_no_cn.onnx"),
         first_sample_nodes("output") + [helper.make_node("Identity", ["h"], ["hn"])],
         [prob, state_outputs[0]])

    # Runs only while the window's second sample is 1: that sample, less 1, indexes a
    # one-element table, which fails for any other value.
    save(os.path.join(out_dir, "stub_vad_faulty.onnx"),
         first_sample_nodes("first") + [
             const("two", [2]),
             helper.make_node("Constant", [], ["table"], value=helper.make_tensor(
                 "table_value", TensorProto.FLOAT, [1], [1.0])),
             helper.make_node("Slice", ["input", "one", "two", "one"], ["second"]),
             helper.make_node("Cast", ["second"], ["second_i64"], to=TensorProto.INT64),
             helper.make_node("Sub", ["second_i64", "one"], ["index"]),
             helper.make_node("Gather", ["table", "index"], ["factor"], axis=0),
             helper.make_node("Mul", ["first", "factor"], ["output"]),
             helper.make_node("Identity", ["h"], ["hn"]),
             helper.make_node("Identity", ["c"], ["cn"])],
         [prob] + state_outputs)


if __name__ == "__main__":
    main()
