#!/usr/bin/env python3
"""Fails when a source file includes a layer it does not stand on.

The layers are the native_layer() declarations of the tree's CMakeLists.txt:
each folder of core/ names the layers it links, PUBLIC when its headers
include them, PRIVATE when only its sources do; the module frame (python/)
links those listed in NATIVE_FRAME_LAYERS. A file of a layer may include

  - its own layer;
  - from a header: the layers it links PUBLIC, and what those pass on PUBLIC;
  - from a source, and from anywhere in the frame: every layer it links, and
    what those pass on PUBLIC.

So an include of a higher layer, or of a sibling that is not declared below,
fails, as does an include of python/ from core/ and a folder of core/ that is
not declared. A layer also links no more than it includes: each layer it
names is included by one of its files at least, and each it names PUBLIC by
one of its headers, so that a link left behind by an include that went does
not pass the layer on to everything above it.

Each layer L has one public header, core/L/L.h, and code outside the layer
(the other layers, the frame and bench/) includes that header and no other
of L: the rest of its headers are L's own, its internal/ folder among them.
The unit tests (tests/cpp) and the fuzz targets (fuzz/) test internals by
design and may include any header.

An include counts by the file it reaches, in whichever form it is written:
"core/L/x.h" and <core/L/x.h> below an include root, and a quoted path that
names a file beside the including one (such as "../L/internal/x.h", which
no include root can refuse) by the file it names.

`--self-test` runs the check on small generated trees, one sound and a few
that break the rules, and fails unless it tells them apart.

Usage: check_layers.py [ROOT]    (ROOT defaults to the tree holding this file)
       check_layers.py --self-test
"""

import pathlib
import posixpath
import re
import sys
import tempfile

FRAME = "python"
BENCH = "bench"  # sees the whole core, through the public headers
SOURCE_SUFFIXES = {".h", ".cpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]*)"|<([^>]*)>)', re.MULTILINE)
LAYER_CALL = re.compile(r"^\s*native_layer\(([^)]*)\)", re.MULTILINE)
FRAME_SET = re.compile(r"^\s*set\(NATIVE_FRAME_LAYERS\b([^)]*)\)", re.MULTILINE)
COMMENT = re.compile(r"#[^\n]*")


class Layers:
    """The declared layers: for each, the layers it links PUBLIC and PRIVATE."""

    def __init__(self, cmake_text):
        text = COMMENT.sub("", cmake_text)
        self.public = {}
        self.private = {}
        self.errors = []
        for call in LAYER_CALL.finditer(text):
            words = call.group(1).split()
            name, scope = words[0], "PUBLIC"
            self.public[name], self.private[name] = [], []
            for word in words[1:]:
                if word in ("PUBLIC", "PRIVATE"):
                    scope = word
                elif "::" not in word:  # libraries from outside the tree are not layers
                    if word not in self.public:
                        self.errors.append(f"layer {name} stands on {word}, not declared above it")
                    (self.public if scope == "PUBLIC" else self.private)[name].append(word)
        frame = FRAME_SET.search(text)
        self.private[FRAME] = frame.group(1).split() if frame else []
        self.public[FRAME] = []

    def passed_on(self, layer):
        """The layer and what it passes on PUBLIC, transitively."""
        seen, todo = set(), [layer]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            todo.extend(self.public.get(current, []))
        return seen

    def visible(self, layer, from_header):
        links = self.public.get(layer, []) + ([] if from_header else self.private.get(layer, []))
        out = {layer}
        for dep in links:
            out |= self.passed_on(dep)
        return out


def layer_of(relative):
    """The layer of a file (or of an included path): its core/ folder, or the frame."""
    parts = relative.split("/")
    if parts[0] == FRAME:
        return FRAME
    return parts[1] if len(parts) > 2 else None


def includes(root, relative, text):
    """(line, the path below the tree it reaches, that path as the errors show
    it) for each include of core/ or python/ in a file's text."""
    for match in INCLUDE.finditer(text):
        quoted, angled = match.groups()
        written = quoted if quoted is not None else angled
        path = posixpath.normpath(written)
        if quoted is not None:
            # Looked for beside the including file first, as the compiler does.
            beside = posixpath.normpath(posixpath.join(posixpath.dirname(relative), written))
            if not beside.startswith("../") and (root / beside).is_file():
                path = beside
        if path.startswith(("core/", f"{FRAME}/")):
            shown = path if path == written else f"{path} (written {written})"
            yield text.count("\n", 0, match.start()) + 1, path, shown


def check(root):
    root = pathlib.Path(root)
    layers = Layers((root / "CMakeLists.txt").read_text())
    errors = list(layers.errors)
    core = root / "core"
    for entry in sorted(core.iterdir()) if core.is_dir() else []:
        if entry.name not in layers.public:
            errors.append(f"core/{entry.name} is not a declared layer")
        elif not (entry / public_header(entry.name)).is_file():
            errors.append(f"layer {entry.name} has no public header "
                          f"core/{entry.name}/{public_header(entry.name)}")
    # The layers each layer's files include, and those its headers include.
    included_by = {layer: set() for layer in layers.public}
    from_headers = {layer: set() for layer in layers.public}
    for top in ("core", FRAME):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            layer = layer_of(relative)
            if layer not in layers.public:
                continue  # reported above, or a file at the core root
            # The frame's headers are its own: nothing includes them from outside.
            from_header = path.suffix == ".h" and layer != FRAME
            allowed = layers.visible(layer, from_header)
            text = path.read_text(encoding="utf-8", errors="replace")
            for line, included, shown in includes(root, relative, text):
                target = layer_of(included)
                if target is None:
                    errors.append(f"{relative}:{line}: includes {shown}, outside every layer")
                elif target not in allowed:
                    errors.append(f"{relative}:{line}: layer {layer} includes {shown} "
                                  f"of layer {target}, which it does not stand on")
                errors.extend(beyond_public_header(relative, line, layer, included, shown))
                if target is not None and target != layer:
                    included_by[layer].add(target)
                    if from_header:
                        from_headers[layer].add(target)
    errors.extend(links_beyond_includes(layers, included_by, from_headers))
    for path in sorted((root / BENCH).rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            relative = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for line, included, shown in includes(root, relative, text):
                errors.extend(beyond_public_header(relative, line, BENCH, included, shown))
    return errors


def public_header(layer):
    return f"{layer}.h"


def beyond_public_header(relative, line, layer, included, shown):
    """An include from outside a layer of any of its headers but the public one."""
    parts = included.split("/")
    if parts[0] != "core" or len(parts) < 3 or parts[1] == layer:
        return []
    if parts[2:] == [public_header(parts[1])]:
        return []
    return [f"{relative}:{line}: includes {shown}, which is not the public header of "
            f"layer {parts[1]}: include core/{parts[1]}/{public_header(parts[1])}"]


def links_beyond_includes(layers, included_by, from_headers):
    """The links that no file of the layer includes, or no header for a PUBLIC one."""
    errors = []
    for layer in layers.public:
        for dep in layers.public[layer] + layers.private[layer]:
            if dep not in included_by[layer]:
                errors.append(f"layer {layer} links {dep}, which none of its files includes")
            elif dep in layers.public[layer] and dep not in from_headers[layer]:
                errors.append(f"layer {layer} links {dep} PUBLIC, which none of its headers "
                              f"includes: link it PRIVATE")
    return errors


def write_tree(root, files):
    """Writes the files; a text of None leaves the file out."""
    for name, text in files.items():
        if text is None:
            continue
        path = pathlib.Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


SELF_TEST_CMAKE = """
native_layer(low)
native_layer(side)
native_layer(mid PUBLIC low PRIVATE side)
native_layer(high PRIVATE mid Threads::Threads)
set(NATIVE_FRAME_LAYERS high)
"""

SOUND = {
    "CMakeLists.txt": SELF_TEST_CMAKE,
    "core/low/low.h": "#pragma once\n",
    "core/side/side.h": "#pragma once\n",
    "core/mid/mid.h": '#include "core/low/low.h"\n',
    "core/mid/mid.cpp": ('#include "core/mid/mid.h"\n#include "core/mid/internal/detail.h"\n'
                         '#include "core/side/side.h"\n'),
    "core/mid/internal/detail.h": "#pragma once\n",
    # A layer's own headers beside the file, and the other forms of an include.
    "core/mid/detail.cpp": '#include "internal/detail.h"\n#include <core/low/low.h>\n#include <vector>\n',
    "core/high/high.h": "#pragma once\n",
    "core/high/high.cpp": '#include "core/mid/mid.h"\n#include "core/low/low.h"\n',
    "python/frame.cpp": '#include "core/high/high.h"\n#include "python/frame.h"\n',
    "bench/driver.cpp": '#include "core/mid/mid.h"\n',
    # The unit tests and the fuzz targets test internals by design.
    "tests/cpp/mid_test.cpp": '#include "core/mid/internal/detail.h"\n',
    "fuzz/mid_fuzz.cpp": '#include "core/mid/internal/detail.h"\n',
}

# Each breaks one rule of the sound tree.
BROKEN = {
    "lower includes higher": {"core/low/low.h": '#include "core/mid/mid.h"\n'},
    "sibling not below": {"core/side/side.h": '#include "core/low/low.h"\n'},
    "private dependency in a header": {"core/mid/mid.h": '#include "core/side/side.h"\n'},
    "private dependency passed on": {"core/high/high.cpp": '#include "core/side/side.h"\n'},
    "core includes the frame": {"core/low/low.cpp": '#include "python/frame.h"\n'},
    "undeclared folder": {"core/extra/extra.h": "#pragma once\n"},
    "header at the core root": {"core/mid/mid.cpp": '#include "core/loose.h"\n'},
    "frame beyond its layers": {"python/frame.cpp": '#include "core/side/side.h"\n'},
    "layer named before it is declared": {
        "CMakeLists.txt": "native_layer(low PRIVATE later)\nnative_layer(later)\n"},
    "link that no file includes": {
        "CMakeLists.txt": SELF_TEST_CMAKE.replace("high PRIVATE mid", "high PRIVATE mid side")},
    "public link that only sources include": {
        "CMakeLists.txt": SELF_TEST_CMAKE.replace("mid PUBLIC low PRIVATE side", "mid PUBLIC low side")},
    "another layer includes an internal header": {
        "core/high/high.cpp": '#include "core/mid/internal/detail.h"\n#include "core/low/low.h"\n'},
    "another layer includes an internal header by a relative path": {
        "core/high/high.cpp": SOUND["core/high/high.cpp"] + '#include "../mid/internal/detail.h"\n'},
    "another layer includes an internal header in angle brackets": {
        "core/high/high.cpp": SOUND["core/high/high.cpp"] + '#include <core/mid/internal/detail.h>\n'},
    "lower includes higher by a relative path": {"core/low/low.cpp": '#include "../mid/mid.h"\n'},
    "another layer includes a part beside the public header": {
        "core/mid/part.h": "#pragma once\n",
        "core/high/high.cpp": '#include "core/mid/part.h"\n#include "core/low/low.h"\n'},
    "frame includes an internal header": {
        "python/frame.cpp": '#include "core/high/high.h"\n#include "core/mid/internal/detail.h"\n'},
    "bench includes an internal header": {"bench/driver.cpp": '#include "core/mid/internal/detail.h"\n'},
    "layer without its public header": {"core/side/side.h": None, "core/side/sides.h": "#pragma once\n"},
    "frame link that no frame file includes": {
        "CMakeLists.txt": SELF_TEST_CMAKE.replace("FRAME_LAYERS high", "FRAME_LAYERS high mid")},
}


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        write_tree(tmp, SOUND)
        if errors := check(tmp):
            failures.append(f"the sound tree fails: {errors}")
    for name, change in BROKEN.items():
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, {**SOUND, **change})
            if not check(tmp):
                failures.append(f"not caught: {name}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    errors = check(root)
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
