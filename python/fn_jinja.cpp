// The Jinja functions of the module: delimiter test, block-line stripping,
// syntax validation and the two renderers.
//
// The renderers convert every argument and read the process environment
// while the interpreter lock is held, then release it for the render alone
// (taking it for a moment now and then to let Ctrl-C through); the result
// is built after the lock is taken back. The syntax check holds the lock
// and lets Ctrl-C end its compile.

#include "core/jinja/jinja.h"
#include "python/functions.h"

namespace native {

namespace {

namespace jinja = zemlor::jinja;

const FunctionSpec kHasBlocksSpec{"has_jinja_blocks", {"source"}, 1, 1};
const FunctionSpec kStripSpec{"strip_jinja_blocks", {"source"}, 1, 1};
const FunctionSpec kValidateSpec{"validate_jinja", {"source", "filename"}, 2, 2};
const FunctionSpec kPreprocessSpec{"preprocess_jinja", {"source", "filename", "context"}, 3, 3};
const FunctionSpec kPreprocessDiagSpec{
    "preprocess_jinja_diag", {"source", "filename", "context"}, 3, 3};

// The texts are the arguments' own, which outlive the call.
struct RenderCall {
  std::string_view source;
  std::string_view filename;
  PyObject* source_object = nullptr;  // borrowed
  jinja::JinjaContext context;
};

RenderCall convert_render_arguments(const FunctionSpec& fn, PyObject* const* args,
                                    Py_ssize_t nargs, PyObject* kwnames) {
  Arguments a = match_arguments(fn, args, nargs, kwnames);
  RenderCall call;
  call.source = arg_str_view(a[0], "source");
  call.source_object = a[0];
  call.filename = arg_str_view(a[1], "filename");
  PyObject* context = arg_dict(a[2], "context", false);
  // Each entry goes where it belongs as it is read: no map of the entries.
  for_each_text_entry(context, [&call](std::string_view key, std::string_view value) {
    jinja::add_context_entry(call.context, key, value);
  });
  return call;
}

// The environment is read while the lock is held; the render runs without
// it and touches no Python object, but for the stop check that lets Ctrl-C
// end it.
jinja::PreprocessResult render(RenderCall& call) {
  if (!jinja::has_jinja_delimiters(call.source)) return {};
  jinja::ProcessEnvironment env = jinja::ProcessEnvironment::read();
  return interruptible_without_gil([&](const std::function<bool()>& should_stop) {
    return jinja::preprocess_with_context(call.source, call.filename, std::move(call.context), env,
                                          should_stop);
  });
}

// The source itself when it was not rendered (a str subclass becomes a str).
Ref rendered_text(const RenderCall& call, const jinja::PreprocessResult& result) {
  if (result.rendered) return new_str(result.text);
  if (PyUnicode_CheckExact(call.source_object)) return Ref::borrow(call.source_object);
  return new_str(call.source);
}

Ref diagnostic_dict(const jinja::JinjaDiagnostic& d) {
  Ref dict = new_dict();
  dict_set(dict.get(), "kind", new_str(jinja::kind_key_text(d.kind)));
  dict_set(dict.get(), "line", new_uint(d.line));
  dict_set(dict.get(), "column", new_uint(d.column));
  dict_set(dict.get(), "end_column", new_uint(d.end_column));
  dict_set(dict.get(), "message", new_str(d.message));
  dict_set(dict.get(), "source_line", new_str(d.source_line));
  dict_set(dict.get(), "expression", new_str(d.expression));
  dict_set(dict.get(), "suggestion", str_or_none(d.suggestion));
  return dict;
}

}  // namespace

NATIVE_FUNCTION(fn_has_jinja_blocks) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kHasBlocksSpec, args, nargs, kwnames);
    std::string_view source = arg_str_view(a[0], "source");
    return new_bool(jinja::has_jinja_delimiters(source));
  });
}

NATIVE_FUNCTION(fn_strip_jinja_blocks) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kStripSpec, args, nargs, kwnames);
    std::string_view source = arg_str_view(a[0], "source");
    return new_str(interruptible([&](const std::function<bool()>& should_stop) {
      return jinja::strip_block_lines(source, should_stop);
    }));
  });
}

NATIVE_FUNCTION(fn_validate_jinja) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kValidateSpec, args, nargs, kwnames);
    std::string_view source = arg_str_view(a[0], "source");
    std::string_view filename = arg_str_view(a[1], "filename");
    std::optional<jinja::JinjaDiagnostic> d = interruptible([&](const std::function<bool()>& should_stop) {
      return jinja::check_jinja_syntax(source, filename, should_stop);
    });
    if (d) raise_value_error("Jinja syntax error: " + d->message);
    return none();
  });
}

NATIVE_FUNCTION(fn_preprocess_jinja) {
  return guarded_call([&]() -> Ref {
    RenderCall call = convert_render_arguments(kPreprocessSpec, args, nargs, kwnames);
    jinja::PreprocessResult result = render(call);
    if (result.diagnostic) {
      raise_value_error("Jinja preprocessing error: " +
                        jinja::format_jinja_diagnostic(*result.diagnostic, call.filename));
    }
    return rendered_text(call, result);
  });
}

NATIVE_FUNCTION(fn_preprocess_jinja_diag) {
  return guarded_call([&]() -> Ref {
    RenderCall call = convert_render_arguments(kPreprocessDiagSpec, args, nargs, kwnames);
    Ref out = new_dict();
    jinja::PreprocessResult result = render(call);
    if (result.diagnostic) {
      dict_set(out.get(), "diagnostic", diagnostic_dict(*result.diagnostic));
    } else {
      dict_set(out.get(), "rendered", rendered_text(call, result));
    }
    return out;
  });
}

}  // namespace native
