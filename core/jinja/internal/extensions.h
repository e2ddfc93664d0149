// This system's extensions of the template engine: the six filters, the
// `readFile` global function, the include loader binding and the methods
// every map offers (`get`, `keys`, `values`, `items`).
#pragma once

#include <string>
#include <string_view>

#include "core/template_engine/template_engine.h"

namespace zemlor::jinja {

class ReadFileStore;
class IncludeLoader;

// `to_json`, `tojson`, `to_yaml`, `base64_encode`, `base64_decode` and
// `indent`, in that order; `tojson` and `indent` replace the built-ins.
void register_custom_filters(template_engine::Environment& env);

// The unknown-method callback that gives maps their four methods.
std::optional<template_engine::Result<template_engine::Value>> map_method_callback(
    const template_engine::Value& receiver, std::string_view method,
    const template_engine::CallArgs& args);

// `readFile(path)`, bound to the project directory and the rendering's
// store; both must outlive the environment's templates.
void register_readfile_function(template_engine::Environment& env, const std::string& project_dir,
                                ReadFileStore& store);

// Serves includes and imports from the loader, which must outlive the
// environment's templates.
void register_include_loader(template_engine::Environment& env, const IncludeLoader& loader);

// The value as compact JSON (indent < 0) or indented JSON; false with `error`
// set when it holds something JSON cannot carry. An undefined value is an
// error of its own (`undefined` set) in a strict rendering, and so is a text
// that would outgrow the engine's bound on texts (`too_large` set), which is
// refused before it is written.
struct SerialiseError {
  std::string message;
  bool undefined = false;
  bool too_large = false;
};
bool value_to_json(const template_engine::Value& value, int64_t indent, std::string& out,
                   SerialiseError& error);

// The value as one YAML document; false when it cannot be written. A text of
// several lines is counted as the literal block that indents its lines,
// which its quoted form (for texts a block cannot carry) may undercut.
bool value_to_yaml(const template_engine::Value& value, std::string& out, SerialiseError& error);

}  // namespace zemlor::jinja
