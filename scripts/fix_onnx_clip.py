"""Rewrite an ONNX model's Clip nodes so that OpenCV 4.6 can import it.

Since opset 11 Clip takes its bounds as inputs; OpenCV 4.6's importer only
accepts the older form with "min" and "max" attributes. Every Clip whose bounds
are constants (Constant nodes or initializers) gets them as attributes, and the
constants nothing else uses are dropped.

usage: fix_onnx_clip.py IN.onnx OUT.onnx
"""

import sys

import onnx
from onnx import helper, numpy_helper


def constant_values(graph):
    values = {}
    for init in graph.initializer:
        values[init.name] = numpy_helper.to_array(init)
    for node in graph.node:
        if node.op_type == "Constant" and len(node.output) == 1:
            for attr in node.attribute:
                if attr.name == "value":
                    values[node.output[0]] = numpy_helper.to_array(attr.t)
    return values


def scalar(values, name):
    if name not in values:
        raise SystemExit("Clip bound %r is not a constant" % name)
    array = values[name]
    if array.size != 1:
        raise SystemExit("Clip bound %r is not a scalar" % name)
    return float(array.reshape(-1)[0])


def fix(model):
    graph = model.graph
    values = constant_values(graph)
    changed = 0
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) == 1:
            continue
        bounds = list(node.input[1:])
        del node.input[1:]
        for attr_name, input_name in zip(("min", "max"), bounds):
            if input_name:  # an empty name is an omitted bound
                node.attribute.append(helper.make_attribute(attr_name, scalar(values, input_name)))
        changed += 1

    used = {name for node in graph.node for name in node.input}
    used.update(out.name for out in graph.output)
    kept = [n for n in graph.node
            if not (n.op_type == "Constant" and n.output[0] not in used)]
    del graph.node[:]
    graph.node.extend(kept)
    unused_inits = [i for i in graph.initializer if i.name not in used]
    for init in unused_inits:
        graph.initializer.remove(init)
    return changed


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    model = onnx.load(sys.argv[1])
    changed = fix(model)
    onnx.save(model, sys.argv[2])
    print("%s: %d Clip node(s) rewritten" % (sys.argv[2], changed))


if __name__ == "__main__":
    main()
