// The document: the top-level mapping and its blocks.
//
// Every reader reports what it finds and goes on; a later occurrence of a
// structural key (in another capitalisation) replaces what the earlier one
// built, while the diagnostics of both stay. Diagnostics follow the document
// order of the keys that caused them, depth first.

#include <algorithm>
#include <string>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/ast/internal/keys.h"
#include "core/ast/parse.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::ast {
namespace {

using yaml::Node;

// The diagnostics of the call, and what becomes of the expressions read:
// built into the records, or only checked, with null in their place. A
// reader whose records are dropped unread (all but their names) leaves out
// what gives no diagnostic: the pairs of an object and the lists of names.
struct Reading {
  diag::Diagnostics& diags;
  Expressions expressions = Expressions::Build;
  bool keeps_records = true;
  // Asked once per entry of a block and per value of an expression: the
  // blocks are read once the YAML reader has read all of them (all but a
  // top-level resources mapping, which comes a run at a time between the
  // reader's own asks). Null, never.
  base::StopPoll* poll = nullptr;
  // The reading runs on the thread that made it.
  uintptr_t stack_floor = text::stack_floor();

  // Counts one entry; true when the rest of the block is to be left unread.
  bool stopped() const { return poll != nullptr && poll->step(); }

  // The diagnostics of an expression whose value is not kept.
  void check(const Node& value) const { check_expr(value, diags, stack_floor, poll); }

  Expr expr(const Node& value) const {
    if (expressions == Expressions::Build && keeps_records) {
      return parse_expr(value, diags, stack_floor, poll);
    }
    check_expr(value, diags, stack_floor, poll);
    return Expr::null();
  }

  std::optional<std::vector<std::string>> string_list(const Node& value) const {
    if (!keeps_records) return std::nullopt;
    return parse_string_list(value);
  }
};

SettingsDecl read_settings(const Node& value, const Reading& in);
PairList<ConfigParamDecl> read_config(const Node& value, const Reading& in);
std::vector<ResourceDecl> read_resources(const Node& value, const Reading& in);
std::vector<StarlarkFunctionDecl> read_starlark(const Node& value, diag::Diagnostics& diags);

// Calls fn(key, value) for each entry whose key, looked through tags, is a
// string; the value is passed as written (readers look through its tags).
template <class Fn>
void for_each_string_key(const Node& mapping, Fn&& fn) {
  for (const yaml::Entry& entry : mapping.untagged().entries()) {
    const Node& k = entry.key.untagged();
    if (k.kind == yaml::NodeKind::String) fn(k.text(), entry.value);
  }
}

// The same over the entries of a block, which may number millions: the
// reading's stop check is asked as they are read.
template <class Fn>
void for_each_string_key(const Node& mapping, const Reading& in, Fn&& fn) {
  for (const yaml::Entry& entry : mapping.untagged().entries()) {
    if (in.stopped()) return;
    const Node& k = entry.key.untagged();
    if (k.kind == yaml::NodeKind::String) fn(k.text(), entry.value);
  }
}

// A string value, or absent for any other value.
std::optional<std::string> text_or_absent(const Node& value) {
  const Node& v = value.untagged();
  if (v.kind == yaml::NodeKind::String) return std::string(v.text());
  return std::nullopt;
}

// A boolean value, or absent for any other value.
std::optional<bool> flag_or_absent(const Node& value) {
  const Node& v = value.untagged();
  if (v.kind == yaml::NodeKind::Bool) return v.bool_value;
  return std::nullopt;
}

PairList<Expr> parse_expr_pairs(const Node& mapping, const Reading& in) {
  if (!in.keeps_records) {
    for_each_string_key(mapping, in, [&](std::string_view, const Node& value) { in.check(value); });
    return {};
  }
  PairList<Expr> pairs;
  pairs.reserve(mapping.untagged().entries().size());
  for_each_string_key(mapping, in, [&](std::string_view key, const Node& value) {
    pairs.emplace_back(std::string(key), in.expr(value));
  });
  return pairs;
}

PairList<Expr> read_named_block(const Node& value, const char* not_an_object,
                                const Reading& in) {
  if (!value.is_mapping()) {
    in.diags.push_back(diag::Diagnostic::error(not_an_object));
    return {};
  }
  return parse_expr_pairs(value, in);
}

constexpr const char* kVariablesNotAnObject = "variables must be an object";
constexpr const char* kOutputsNotAnObject = "outputs must be an object";

// ---- config parameters ------------------------------------------------------------------

// `items` nests a declaration in a declaration; the nesting is the
// document's, and is bounded like expressions are, by depth and by the stack.
ConfigParamDecl parse_config_param_at(const Node& value, const Reading& in, size_t depth) {
  ConfigParamDecl decl;
  if (!value.is_mapping()) return decl;
  if (const char* fault = nesting_fault(depth, in.stack_floor)) {
    in.diags.push_back(diag::Diagnostic::error(fault));
    return decl;
  }
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey lowered(key);
    if (lowered == "type") {
      decl.type = text_or_absent(v);
    } else if (lowered == "name") {
      decl.name = text_or_absent(v);
    } else if (lowered == "default") {
      decl.default_ = in.expr(v);
    } else if (lowered == "value") {
      decl.value = in.expr(v);
    } else if (lowered == "items") {
      decl.items = Box<ConfigParamDecl>(parse_config_param_at(v, in, depth + 1));
    } else if (lowered == "secret") {
      decl.secret = flag_or_absent(v);
    }
  });
  return decl;
}

// ---- resources -----------------------------------------------------------------------------

CustomTimeoutsDecl parse_custom_timeouts(const Node& value) {
  CustomTimeoutsDecl timeouts;
  if (!value.is_mapping()) return timeouts;
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey lowered(key);
    if (lowered == "create") {
      timeouts.create = text_or_absent(v);
    } else if (lowered == "update") {
      timeouts.update = text_or_absent(v);
    } else if (lowered == "delete") {
      timeouts.delete_ = text_or_absent(v);
    }
  });
  return timeouts;
}

// Reads into `o`, which holds no option yet: a resource's options are read
// in place, the largest part of its record.
void read_resource_options(const Node& value, const Reading& in, ResourceOptionsDecl& o) {
  if (!value.is_mapping()) return;
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey k(key);
    if (k == "additionalsecretoutputs") {
      o.additionalSecretOutputs = in.string_list(v);
    } else if (k == "aliases") {
      o.aliases = in.expr(v);
    } else if (k == "customtimeouts") {
      o.customTimeouts = parse_custom_timeouts(v);
    } else if (k == "dependson") {
      o.dependsOn = in.expr(v);
    } else if (k == "ignorechanges") {
      o.ignoreChanges = in.string_list(v);
    } else if (k == "import") {
      o.import_ = text_or_absent(v);
    } else if (k == "parent") {
      o.parent = in.expr(v);
    } else if (k == "protect") {
      o.protect = in.expr(v);
    } else if (k == "provider") {
      o.provider = in.expr(v);
    } else if (k == "providers") {
      o.providers = in.expr(v);
    } else if (k == "version") {
      o.version = text_or_absent(v);
    } else if (k == "plugindownloadurl") {
      o.pluginDownloadURL = text_or_absent(v);
    } else if (k == "replaceonchanges") {
      o.replaceOnChanges = in.string_list(v);
    } else if (k == "replacewith") {
      o.replaceWith = in.expr(v);
    } else if (k == "deletedwith") {
      o.deletedWith = in.expr(v);
    } else if (k == "hidediffs") {
      o.hideDiffs = in.string_list(v);
    } else if (k == "deletebeforereplace") {
      o.deleteBeforeReplace = flag_or_absent(v);
    } else if (k == "retainondelete") {
      o.retainOnDelete = flag_or_absent(v);
    }
  });
}

GetDecl parse_get(const Node& value, const Reading& in) {
  GetDecl get;
  if (!value.is_mapping()) {
    in.diags.push_back(diag::Diagnostic::error("get must be an object"));
    return get;
  }
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey lowered(key);
    if (lowered == "id") {
      get.id = in.expr(v);
    } else if (lowered == "state" && v.is_mapping()) {
      get.state = parse_expr_pairs(v, in);
    }
  });
  return get;
}

ResourceProperties parse_resource_properties(const Node& value, const Reading& in) {
  ResourceProperties props;
  if (value.is_mapping()) {
    props.entries = parse_expr_pairs(value, in);
  } else {
    props.expression = in.expr(value);
  }
  return props;
}

void read_resource(const Node& value, ResourceDecl& r, const Reading& in) {
  bool options_read = false;
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey lowered(key);
    if (lowered == "type") {
      if (v.is_string()) r.type = v.untagged().text();
    } else if (lowered == "name") {
      r.resource_name = text_or_absent(v);
    } else if (lowered == "properties") {
      r.properties = parse_resource_properties(v, in);
    } else if (lowered == "options") {
      // A later options block replaces an earlier one.
      if (options_read) r.options = ResourceOptionsDecl();
      read_resource_options(v, in, r.options);
      options_read = true;
    } else if (lowered == "get") {
      r.get = parse_get(v, in);
    } else if (lowered == "defaultprovider") {
      r.defaultprovider = flag_or_absent(v);
    }
  });
}

// ---- components ----------------------------------------------------------------------------

void read_component(const Node& value, ComponentDecl& c, const Reading& in) {
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    const LoweredKey lowered(key);
    if (lowered == "name") {
      c.name = text_or_absent(v);
    } else if (lowered == "description") {
      c.description = text_or_absent(v);
    } else if (lowered == "zemlor") {
      c.settings = read_settings(v, in);
    } else if (lowered == "inputs") {
      c.inputs = read_config(v, in);
    } else if (lowered == "variables") {
      c.variables = read_named_block(v, kVariablesNotAnObject, in);
    } else if (lowered == "resources") {
      c.resources = read_resources(v, in);
    } else if (lowered == "outputs") {
      c.outputs = read_named_block(v, kOutputsNotAnObject, in);
    }
  });
}

// ---- starlark ------------------------------------------------------------------------------

std::string function_template(std::string_view lead, std::string_view name,
                              std::string_view param) {
  std::string s(lead);
  s += "  ";
  s += name;
  s += ":\n    script: |\n      def ";
  s += name;
  s += "(";
  s += param;
  s += "):\n          return ";
  s += param;
  return s;
}

// The script of a function: entries whose key is exactly "script" (not
// lower-cased), the last one winning; a value that is not a string clears it.
std::optional<std::string> find_script(const Node& function) {
  std::optional<std::string> script;
  for_each_string_key(function, [&](std::string_view key, const Node& v) {
    if (key == "script") script = text_or_absent(v);
  });
  return script;
}

bool looks_like_jinja(const std::string& script) {
  return script.find("{{") != std::string::npos || script.find("{%") != std::string::npos;
}

constexpr const char* kJinjaInScriptDetail =
    "Jinja preprocessing runs before Starlark compilation. If your script contains '{{ }}' or "
    "'{% %}' patterns, wrap the script in {% raw %}...{% endraw %} to prevent Jinja from "
    "processing it:\n\n  script: |\n    {% raw %}\n    def my_func(x):\n        return x\n"
    "    {% endraw %}";

void read_starlark_functions(const Node& value, std::vector<StarlarkFunctionDecl>& out,
                             std::unordered_set<std::string>& seen, diag::Diagnostics& diags) {
  if (!value.is_mapping()) {
    diags.push_back(diag::Diagnostic::error(
        "starlark.functions must be a YAML mapping of function names to definitions",
        "Each function needs a name key and a 'script' field containing the Starlark source "
        "code"));
    return;
  }
  for_each_string_key(value, [&](std::string_view name, const Node& v) {
    if (!v.is_mapping()) {
      diags.push_back(diag::Diagnostic::error(
          "starlark function '" + std::string(name) + "' must be a mapping with 'script'",
          function_template("Expected:\n", name, "arg")));
      return;
    }
    std::optional<std::string> script = find_script(v);
    if (!script) {
      diags.push_back(diag::Diagnostic::error(
          "starlark function '" + std::string(name) + "' is missing 'script'",
          function_template(
              "Add a 'script' field with the Starlark function definition:\n", name, "input")));
      return;
    }
    if (!seen.insert(std::string(name)).second) {
      diags.push_back(diag::Diagnostic::error(
          "duplicate starlark function '" + std::string(name) + "'",
          "Function '" + std::string(name) +
              "' is defined more than once in the starlark: block. Each function name must be "
              "unique. Remove or rename the duplicate."));
      return;
    }
    if (looks_like_jinja(*script)) {
      diags.push_back(diag::Diagnostic::warning(
          "starlark function '" + std::string(name) + "' script may contain Jinja template syntax",
          kJinjaInScriptDetail));
    }
    out.push_back(StarlarkFunctionDecl{std::string(name), std::move(*script)});
  });
}

// ---- block readers ---------------------------------------------------------------------------

SettingsDecl read_settings(const Node& value, const Reading& in) {
  SettingsDecl settings;
  if (!value.is_mapping()) return settings;
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    if (unicode::lower_equals(key, "requiredversion")) {
      settings.requiredversion = in.expr(v);
    }
  });
  return settings;
}

PairList<ConfigParamDecl> read_config(const Node& value, const Reading& in) {
  PairList<ConfigParamDecl> config;
  if (!value.is_mapping()) {
    in.diags.push_back(diag::Diagnostic::error("config must be an object"));
    return config;
  }
  for_each_string_key(value, in, [&](std::string_view key, const Node& v) {
    if (v.is_mapping()) {
      config.emplace_back(std::string(key), parse_config_param_at(v, in, 0));
    } else {
      ConfigParamDecl decl;
      decl.value = in.expr(v);
      config.emplace_back(std::string(key), std::move(decl));
    }
  });
  return config;
}

// One entry of the resources block; an entry whose key is not a string is
// skipped.
void read_resource_entry(const yaml::Entry& entry, std::vector<ResourceDecl>& resources,
                         const Reading& in) {
  const Node& key = entry.key.untagged();
  if (key.kind != yaml::NodeKind::String) return;
  ResourceDecl& r = resources.emplace_back();
  r.name = key.text();
  if (entry.value.is_mapping()) {
    read_resource(entry.value, r, in);
  } else {
    in.diags.push_back(diag::Diagnostic::error("resource must be an object"));
  }
}

std::vector<ResourceDecl> read_resources(const Node& value, const Reading& in) {
  std::vector<ResourceDecl> resources;
  if (!value.is_mapping()) {
    in.diags.push_back(diag::Diagnostic::error("resources must be an object"));
    return resources;
  }
  std::span<const yaml::Entry> entries = value.untagged().entries();
  resources.reserve(entries.size());
  for (const yaml::Entry& entry : entries) {
    if (in.stopped()) break;
    read_resource_entry(entry, resources, in);
  }
  return resources;
}

std::vector<ComponentDecl> read_components(const Node& value, const Reading& in) {
  std::vector<ComponentDecl> components;
  if (!value.is_mapping()) {
    in.diags.push_back(diag::Diagnostic::error("components must be an object"));
    return components;
  }
  for_each_string_key(value, in, [&](std::string_view key, const Node& v) {
    ComponentDecl& c = components.emplace_back();
    c.key = key;
    if (v.is_mapping()) read_component(v, c, in);
  });
  return components;
}

std::vector<StarlarkFunctionDecl> read_starlark(const Node& value, diag::Diagnostics& diags) {
  std::vector<StarlarkFunctionDecl> functions;
  if (!value.is_mapping()) {
    diags.push_back(diag::Diagnostic::error(
        "starlark: must be a YAML mapping",
        "Expected:\n  starlark:\n    functions:\n      my_func:\n        script: |\n"
        "          def my_func(x):\n              return x"));
    return functions;
  }
  // Several `functions` keys (in other capitalisations) add to one list and
  // share the names seen.
  std::unordered_set<std::string> seen;
  for_each_string_key(value, [&](std::string_view key, const Node& v) {
    if (unicode::lower_equals(key, "functions")) {
      read_starlark_functions(v, functions, seen, diags);
    } else {
      diags.push_back(
          diag::Diagnostic::warning("unknown key '" + std::string(key) + "' in starlark: block"));
    }
  });
  return functions;
}

}  // namespace

std::optional<std::vector<std::string>> parse_string_list(const Node& value) {
  const Node& v = value.untagged();
  if (v.kind != yaml::NodeKind::Sequence) return std::nullopt;
  std::vector<std::string> list;
  list.reserve(v.items().size());
  for (const Node& item : v.items()) {
    const Node& i = item.untagged();
    if (i.kind == yaml::NodeKind::String) list.emplace_back(i.text());
  }
  return list;
}

// ---- the document --------------------------------------------------------------------------

namespace {

void read_top_level_entry(std::string_view key, const Node& v, TemplateDecl& t,
                          const Reading& in) {
  const LoweredKey k(key);
  if (k == "name") {
    if (v.is_string()) t.name = v.untagged().text();
  } else if (k == "namespace") {
    if (v.is_string()) t.namespace_ = v.untagged().text();
  } else if (k == "description") {
    if (v.is_string()) t.description = v.untagged().text();
  } else if (k == "zemlor") {
    t.settings = read_settings(v, in);
  } else if (k == "config" || k == "configuration") {
    t.config = read_config(v, in);
  } else if (k == "variables") {
    t.variables = read_named_block(v, kVariablesNotAnObject, in);
  } else if (k == "resources") {
    t.resources = read_resources(v, in);
  } else if (k == "outputs") {
    t.outputs = read_named_block(v, kOutputsNotAnObject, in);
  } else if (k == "components") {
    t.components = read_components(v, in);
  } else if (k == "starlark") {
    t.starlark = read_starlark(v, in.diags);
  }
  // "runtime" and every other key are ignored without a diagnostic.
}

// Reads the top-level entries while the YAML reader is still at work on the
// rest of the text, and the entries of a resources block a run at a time, so
// that building the declarations overlaps the scan. It reads them in document
// order, the order parse_template_value reads them in, and so gives the same
// declarations and diagnostics.
class DocumentReader final : public yaml::Listener {
 public:
  DocumentReader(ParsedTemplate& out, ResourceSink* sink, Expressions expressions,
                 base::StopPoll& poll)
      : out_(out),
        in_{out.diagnostics, expressions, true, &poll},
        resources_in_{out.diagnostics, expressions, sink == nullptr || sink->keeps_records(), &poll},
        sink_(sink),
        poll_(poll) {}

  bool wants_entries_of(const Node& top_level_key) override {
    streaming_ = is_resources_key(top_level_key);
    if (streaming_ && sink_ != nullptr) sink_->restart();
    return streaming_;
  }

  void inner_entries(std::span<const yaml::Entry> entries) override {
    for (const yaml::Entry& entry : entries) {
      if (!make_room()) return;
      read_resource_entry(entry, streamed_, resources_in_);
      if (sink_ != nullptr && !streamed_.empty()) {
        sink_->add(std::move(streamed_.back()));
        streamed_.clear();
      }
    }
  }

  // Each resource is read at once into records that own their texts.
  bool keeps_inner_values() const override { return false; }

  void top_level_entry(const yaml::Entry& entry) override {
    if (streaming_) {
      // The block's entries are read; only the block replaces any earlier one.
      if (sink_ == nullptr) out_.decl.resources = std::move(streamed_);
      streamed_ = {};
      streaming_ = false;
      return;
    }
    const Node& key = entry.key.untagged();
    if (key.kind != yaml::NodeKind::String) return;
    if (sink_ != nullptr && is_resources_key(key)) {
      sink_->restart();
      for (ResourceDecl& r : read_resources(entry.value, resources_in_)) {
        sink_->add(std::move(r));
      }
      return;
    }
    read_top_level_entry(key.text(), entry.value, out_.decl, in_);
  }

 private:
  static bool is_resources_key(const Node& key) {
    const Node& k = key.untagged();
    return k.kind == yaml::NodeKind::String && LoweredKey(k.text()) == "resources";
  }

  // Room for one more streamed resource; false once the stop check has said
  // yes. The list grows as a vector does, but by a move that asks the check
  // for each record: a resource's record is a kilobyte, and the last growth
  // of a block of a million resources moves half a gigabyte at once.
  bool make_room() {
    if (poll_.stopped()) return false;
    if (streamed_.size() < streamed_.capacity()) return true;
    std::vector<ResourceDecl> grown;
    grown.reserve(std::max<size_t>(16, 2 * streamed_.capacity()));
    for (ResourceDecl& r : streamed_) {
      if (poll_.step()) return false;
      grown.push_back(std::move(r));
    }
    streamed_ = std::move(grown);
    return true;
  }

  ParsedTemplate& out_;
  const Reading in_;
  const Reading resources_in_;  // for the resources block, whose records may be dropped
  ResourceSink* sink_;      // null: resources go to out_.decl
  base::StopPoll& poll_;    // the readings' own
  bool streaming_ = false;  // the entries of the current top-level value come one by one
  std::vector<ResourceDecl> streamed_;
};

TemplateDecl read_template_value(const Node& document, const Reading& in) {
  TemplateDecl t;
  const Node& root = document.untagged();
  if (root.kind != yaml::NodeKind::Mapping) {
    in.diags.push_back(diag::Diagnostic::error("expected a YAML mapping at the top level"));
    return t;
  }
  for_each_string_key(root, [&](std::string_view key, const Node& v) {
    read_top_level_entry(key, v, t, in);
  });
  return t;
}

ParsedTemplate read_document(std::string_view text, ResourceSink* sink, Expressions expressions,
                             const base::StopCheck& should_stop) {
  ParsedTemplate out;
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The YAML reader and the block readers ask one check: once either has
  // been told to stop, the reader's next ask stops too, and a document
  // whose last block was cut short is refused like one whose reading was.
  base::StopLatch latch(should_stop);
  const base::StopCheck check = latch.check();
  base::StopPoll poll(check);
  DocumentReader reader(out, sink, expressions, poll);
  yaml::LoadResult loaded = yaml::load(text, &reader, check);
  if (loaded.ok() && latch.stopped()) {
    loaded.document.reset();
    loaded.error = yaml::Error{std::string(yaml::kInterruptedProblem)};
  }
  if (!loaded.ok()) {
    // What the reader read before the fault is dropped.
    out = ParsedTemplate{};
    if (sink != nullptr) sink->restart();
    out.diagnostics.push_back(
        diag::Diagnostic::error("failed to parse YAML: " + loaded.error.message()));
    return out;
  }
  // A mapping has been read entry by entry; anything else gets its error.
  if (!loaded.document->is_mapping()) {
    out.decl = read_template_value(*loaded.document, Reading{out.diagnostics, expressions});
  }
  return out;
}

}  // namespace

// ---- the public readers ---------------------------------------------------------------------

TemplateDecl parse_template_value(const Node& document, diag::Diagnostics& diags) {
  return read_template_value(document, Reading{diags});
}

ParsedTemplate parse_template_document(std::string_view text, const base::StopCheck& should_stop) {
  return read_document(text, nullptr, Expressions::Build, should_stop);
}

ParsedTemplate parse_template_document(std::string_view text, ResourceSink& resources,
                                       Expressions expressions, const base::StopCheck& should_stop) {
  return read_document(text, &resources, expressions, should_stop);
}

PairList<ConfigParamDecl> parse_config_block(const Node& value, diag::Diagnostics& diags) {
  return read_config(value, Reading{diags});
}

std::vector<ResourceDecl> parse_resources_block(const Node& value, diag::Diagnostics& diags) {
  return read_resources(value, Reading{diags});
}

}  // namespace zemlor::ast
