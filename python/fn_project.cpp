// The project functions of the module: discover_project_files, load_project
// and create_execution_plan.
//
// Discovery failures raise; load faults of load_project are reported in its
// result. The execution plan loads the project as the exports do
// (core/project/plan_and_export_load.h), builds the dependency graph and its
// levels, and hands every declaration back with its expressions in dict form.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/eval/eval.h"
#include "core/jinja/jinja.h"
#include "core/packages/packages.h"
#include "core/project/project.h"
#include "python/diagnostics.h"
#include "python/expr_dict.h"
#include "python/functions.h"
#include "python/project_load.h"

namespace native {

namespace {

namespace ast = zemlor::ast;
namespace eval = zemlor::eval;
namespace project = zemlor::project;

const FunctionSpec kLoadSpec{"load_project", {"dir"}, 1, 1};
const FunctionSpec kDiscoverSpec{"discover_project_files", {"dir"}, 1, 1};
const FunctionSpec kPlanSpec{"create_execution_plan", {"project_dir", "jinja_context"}, 2, 1};

// ---- discover_project_files and load_project -------------------------------------

// Each further file is a row of the result.
Ref discovery_to_py(const project::ProjectFiles& files, ResultInterrupts& interrupts) {
  Ref dict = new_dict();
  dict_set(dict.get(), "main_file", new_str(project::lossy_text(files.main_file)));
  const auto& others = files.additional_files;
  dict_set(dict.get(), "additional_files", list_of(others, [&](const auto& file) {
             interrupts.step();
             return new_str(project::lossy_text(file));
           }));
  dict_set(dict.get(), "file_count", new_uint(1 + others.size()));
  return dict;
}

// Each resource is one row of the result: its name and its source map entry.
Ref project_summary_to_py(const project::LoadedProject& loaded, size_t file_count,
                          ResultInterrupts& interrupts) {
  const ast::TemplateDecl& t = loaded.decl;
  Ref dict = new_dict();
  dict_set(dict.get(), "resource_count", new_uint(t.resources.size()));
  dict_set(dict.get(), "variable_count", new_uint(t.variables.size()));
  dict_set(dict.get(), "output_count", new_uint(t.outputs.size()));
  dict_set(dict.get(), "component_count", new_uint(t.components.size()));
  Ref names = new_list(static_cast<Py_ssize_t>(t.resources.size()));
  Ref files = new_dict();
  for (size_t i = 0; i < t.resources.size(); ++i) {
    interrupts.step();
    const std::string& name = t.resources[i].name;
    list_fill(names.get(), static_cast<Py_ssize_t>(i), new_str(name));
    auto file = loaded.source_map.find(name);
    if (file != loaded.source_map.end()) dict_set(files.get(), std::string_view(name), new_str(file->second));
  }
  dict_set(dict.get(), "resource_names", std::move(names));
  dict_set(dict.get(), "source_map", std::move(files));
  dict_set(dict.get(), "diagnostics", diagnostics_to_py(loaded.diagnostics, &interrupts));
  dict_set(dict.get(), "has_errors", new_bool(zemlor::diag::has_errors(loaded.diagnostics)));
  dict_set(dict.get(), "file_count", new_uint(file_count));
  return dict;
}

// ---- create_execution_plan ---------------------------------------------------------

// The keys of the node dicts, made once per plan.
enum NodeKey : uint8_t {
  kKind, kName, kType, kSecret, kLevel, kDefault, kValue, kTypeToken, kResourceName,
  kIsComponent, kProperties, kOptions, kOutputProperties, kPropertyTypes, kGet, kId, kState,
  kConfigKind, kVariableKind, kResourceKind, kNodeKeyCount
};
constexpr std::array<const char*, kNodeKeyCount> kNodeKeyTexts = {
    "kind", "name", "type", "secret", "level", "default", "value", "type_token",
    "resource_name", "is_component", "properties", "options", "output_properties",
    "property_types", "get", "id", "state", "config", "variable", "resource"};
static_assert(every_key_given(kNodeKeyTexts));

// The node dicts of the plan, with one expression converter for all of them.
class PlanNodes {
 public:
  explicit PlanNodes(ResultInterrupts& interrupts) : keys_(key_strs(kNodeKeyTexts)), exprs_(&interrupts) {}

  // `name` is the node's shared str.
  Ref config_node(PyObject* name, const ast::ConfigParamDecl& param, size_t level);
  Ref variable_node(PyObject* name, const ast::Expr& value, size_t level);
  Ref resource_node(PyObject* name, const ast::ResourceDecl& r, size_t level);
  Ref output(std::string_view name, const ast::Expr& value) { return exprs_.output(name, value); }
  Ref text(std::string_view text) { return exprs_.text(text); }
  PyObject* shared_text(std::string_view text) { return exprs_.shared_text(text); }
  void reserve_texts(size_t count) { exprs_.reserve_texts(count); }

 private:
  Ref optional_expr(const std::optional<ast::Expr>& expr) {
    return expr ? exprs_.expr(*expr) : none();
  }
  Ref get_to_py(const std::optional<ast::GetDecl>& get);
  void set(PyObject* dict, NodeKey key, Ref value) { dict_set(dict, keys_[key].get(), std::move(value)); }
  Ref key(NodeKey key) const { return Ref::borrow(keys_[key].get()); }

  std::array<Ref, kNodeKeyCount> keys_;
  ExprConverter exprs_;
};

Ref PlanNodes::config_node(PyObject* name, const ast::ConfigParamDecl& param, size_t level) {
  Ref dict = new_dict();
  set(dict.get(), kKind, key(kConfigKind));
  set(dict.get(), kName, Ref::borrow(name));
  set(dict.get(), kType, param.type ? text(*param.type) : none());
  set(dict.get(), kSecret, param.secret ? new_bool(*param.secret) : none());
  set(dict.get(), kLevel, new_uint(level));
  set(dict.get(), kDefault, optional_expr(param.default_));
  set(dict.get(), kValue, optional_expr(param.value));
  return dict;
}

Ref PlanNodes::variable_node(PyObject* name, const ast::Expr& value, size_t level) {
  Ref dict = new_dict();
  set(dict.get(), kKind, key(kVariableKind));
  set(dict.get(), kName, Ref::borrow(name));
  set(dict.get(), kValue, exprs_.expr(value));
  set(dict.get(), kLevel, new_uint(level));
  return dict;
}

Ref PlanNodes::get_to_py(const std::optional<ast::GetDecl>& get) {
  if (!get) return none();
  Ref dict = new_dict();
  set(dict.get(), kId, exprs_.expr(get->id));
  Ref state = new_list(static_cast<Py_ssize_t>(get->state.size()));
  for (size_t i = 0; i < get->state.size(); ++i)
    list_fill(state.get(), static_cast<Py_ssize_t>(i),
              exprs_.entry(get->state[i].first, get->state[i].second));
  set(dict.get(), kState, std::move(state));
  return dict;
}

Ref PlanNodes::resource_node(PyObject* name, const ast::ResourceDecl& r, size_t level) {
  Ref dict = new_dict();
  set(dict.get(), kKind, key(kResourceKind));
  set(dict.get(), kName, Ref::borrow(name));
  set(dict.get(), kTypeToken, text(zemlor::packages::canonical_type_token(r.type)));
  set(dict.get(), kLevel, new_uint(level));
  set(dict.get(), kResourceName, str_or_none(r.resource_name));
  set(dict.get(), kIsComponent, new_bool(false));
  set(dict.get(), kProperties, exprs_.resource_properties(r.properties));
  set(dict.get(), kOptions, exprs_.resource_options(r.options));
  set(dict.get(), kOutputProperties, new_list());
  set(dict.get(), kPropertyTypes, new_dict());
  set(dict.get(), kGet, get_to_py(r.get));
  return dict;
}

// The node dicts of a plan, in the graph's order. A node shows its config
// entry when it has one, so that a variable that took a config entry's place
// is shown as the config entry; else its variable, else its resource. The
// pseudo-node has no declaration and gives no node.
//
// Declarations are converted from the last to the first of each kind and
// dropped from their vectors as soon as their dict is made: their memory is
// still in cache then, and the plan reads each of them only once. Each node
// is a row of the result.
class NodeList {
 public:
  NodeList(const eval::NumberedGraph& graph, const eval::LevelTable& levels,
           const std::vector<PyObject*>& names, ResultInterrupts& interrupts)
      : graph_(graph), levels_(levels), names_(names), interrupts_(interrupts),
        slot_(graph.names.size(), kNoSlot) {
    for (eval::NodeId id : graph.order)
      if (id != eval::kPseudoNodeId && has_declaration(graph.declarations[id]))
        slot_[id] = count_++;
    list_ = new_list(count_);
  }

  Ref build(PlanNodes& nodes, ast::TemplateDecl& t) {
    using eval::kNoIndex;
    std::vector<eval::NodeId> config(t.config.size(), kNoNode);
    std::vector<eval::NodeId> variables(t.variables.size(), kNoNode);
    std::vector<eval::NodeId> resources(t.resources.size(), kNoNode);
    for (eval::NodeId id = 0; id < graph_.declarations.size(); ++id) {
      const eval::NodeDeclarations& d = graph_.declarations[id];
      if (d.config != kNoIndex) config[d.config] = id;
      if (d.variable != kNoIndex) variables[d.variable] = id;
      if (d.resource != kNoIndex) resources[d.resource] = id;
    }
    for (size_t i = t.config.size(); i-- > 0; t.config.pop_back())
      if (config[i] != kNoNode)
        fill(config[i], nodes.config_node(names_[config[i]], t.config[i].second, level(config[i])));
    for (size_t i = t.variables.size(); i-- > 0; t.variables.pop_back()) {
      eval::NodeId id = variables[i];
      if (id != kNoNode && graph_.declarations[id].config == kNoIndex)
        fill(id, nodes.variable_node(names_[id], t.variables[i].second, level(id)));
    }
    for (size_t i = t.resources.size(); i-- > 0; t.resources.pop_back()) {
      eval::NodeId id = resources[i];
      if (id != kNoNode && !has_config_or_variable(graph_.declarations[id]))
        fill(id, nodes.resource_node(names_[id], t.resources[i], level(id)));
    }
    // Every slot of the list must hold a dict before the list is seen.
    if (filled_ != count_) throw InternalFailure{"a plan node was left unconverted"};
    return std::move(list_);
  }

 private:
  static constexpr Py_ssize_t kNoSlot = -1;
  static constexpr eval::NodeId kNoNode = UINT32_MAX;

  static bool has_config_or_variable(const eval::NodeDeclarations& d) {
    return d.config != eval::kNoIndex || d.variable != eval::kNoIndex;
  }
  static bool has_declaration(const eval::NodeDeclarations& d) {
    return has_config_or_variable(d) || d.resource != eval::kNoIndex;
  }

  // A node listed in no level has level 0.
  size_t level(eval::NodeId id) const {
    uint32_t level = levels_.level[id];
    return level == eval::kNoIndex ? 0 : level;
  }

  void fill(eval::NodeId id, Ref node) {
    interrupts_.step();
    if (slot_[id] == kNoSlot || PyList_GET_ITEM(list_.get(), slot_[id]) != nullptr)
      throw InternalFailure{"a plan node was converted twice"};
    list_fill(list_.get(), slot_[id], std::move(node));
    ++filled_;
  }

  const eval::NumberedGraph& graph_;
  const eval::LevelTable& levels_;
  const std::vector<PyObject*>& names_;
  ResultInterrupts& interrupts_;
  std::vector<Py_ssize_t> slot_;  // by node id: its place in the list
  Py_ssize_t count_ = 0;
  Py_ssize_t filled_ = 0;
  Ref list_;
};

// A list of node names, made from the shared str of each node.
Ref node_names_to_py(std::span<const eval::NodeId> ids, const std::vector<PyObject*>& names) {
  return list_of(ids, [&names](eval::NodeId id) { return Ref::borrow(names[id]); });
}

Ref levels_to_py(const eval::LevelTable& levels, const std::vector<PyObject*>& names,
                 ResultInterrupts& interrupts) {
  Ref list = new_list(static_cast<Py_ssize_t>(levels.count()));
  for (size_t i = 0; i < levels.count(); ++i) {
    interrupts.step();
    std::span<const eval::NodeId> members(levels.members.data() + levels.starts[i],
                                          levels.starts[i + 1] - levels.starts[i]);
    list_fill(list.get(), static_cast<Py_ssize_t>(i), node_names_to_py(members, names));
  }
  return list;
}

// The plan's dict, built from the core's plan, which it takes apart on the
// way: millions of objects for a project of a million resources, each
// declaration, source map entry and dependency set one row.
Ref plan_to_py(project::ExecutionPlan& execution, ResultInterrupts& interrupts) {
  project::PlanProject& loaded = *execution.project;
  ast::TemplateDecl& t = loaded.decl;
  eval::NumberedGraph& graph = execution.graph;
  const eval::LevelTable& levels = execution.levels;

  PlanNodes converter(interrupts);
  // One str per node name, borrowed from the converter's shared texts: they
  // stand for the graph's names from here on, since the declarations those
  // point into are freed once converted. Node names and one more text per
  // node (a literal, a type token) are a fair guess of how many texts the
  // plan holds.
  converter.reserve_texts(2 * graph.names.size());
  std::vector<PyObject*> names(graph.names.size());
  for (size_t id = 0; id < names.size(); ++id) {
    interrupts.step();
    names[id] = converter.shared_text(graph.names[id]);
  }
  // The source map next, while those strs are in cache; each entry is freed
  // once converted.
  Ref source_map = new_dict();
  for (auto entry = loaded.source_map.begin(); entry != loaded.source_map.end();
       entry = loaded.source_map.erase(entry)) {
    interrupts.step();
    dict_set(source_map.get(), converter.shared_text(entry->first), converter.text(entry->second));
  }

  Ref nodes = NodeList(graph, levels, names, interrupts).build(converter, t);
  Ref outputs = new_list(static_cast<Py_ssize_t>(t.outputs.size()));
  for (size_t i = 0; i < t.outputs.size(); ++i) {
    interrupts.step();
    list_fill(outputs.get(), static_cast<Py_ssize_t>(i),
              converter.output(t.outputs[i].first, t.outputs[i].second));
  }
  zemlor::diag::Diagnostics diagnostics = std::move(loaded.diagnostics);
  for (zemlor::diag::Diagnostic& d : graph.diagnostics) diagnostics.push_back(std::move(d));
  Ref dependencies = new_dict();
  for (eval::NodeId id = 0; id < graph.names.size(); ++id) {
    interrupts.step();
    dict_set(dependencies.get(), names[id], node_names_to_py(graph.dependencies(id), names));
  }

  Ref plan = new_dict();
  dict_set(plan.get(), "project_name", new_str(loaded.project_name));
  dict_set(plan.get(), "nodes", std::move(nodes));
  dict_set(plan.get(), "outputs", std::move(outputs));
  dict_set(plan.get(), "source_map", std::move(source_map));
  dict_set(plan.get(), "diagnostics", diagnostics_to_py(diagnostics, &interrupts));
  dict_set(plan.get(), "levels", levels_to_py(levels, names, interrupts));
  dict_set(plan.get(), "dependencies", std::move(dependencies));
  return plan;
}

Ref build_execution_plan(const std::string& project_dir, PyObject* jinja_context) {
  std::optional<TextMap> context;
  if (jinja_context) context = context_to_map(jinja_context);
  // The files render with the lock held.
  project::ExecutionPlan execution = loaded_or_raise(interruptible([&](const auto& should_stop) {
    return project::plan_project(project_dir, context ? &*context : nullptr,
                                 zemlor::jinja::ProcessEnvironment::read(), should_stop);
  }));
  return build_interruptible_result(
      [&](ResultInterrupts& interrupts) { return plan_to_py(execution, interrupts); });
}

}  // namespace

NATIVE_FUNCTION(fn_discover_project_files) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kDiscoverSpec, args, nargs, kwnames);
    std::string dir = arg_str(a[0], "dir");
    project::ProjectFiles files = loaded_or_raise(interruptible(
        [&](const auto& should_stop) { return project::discover_project(dir, should_stop); }));
    return build_interruptible_result(
        [&](ResultInterrupts& interrupts) { return discovery_to_py(files, interrupts); });
  });
}

NATIVE_FUNCTION(fn_load_project) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kLoadSpec, args, nargs, kwnames);
    std::string dir = arg_str(a[0], "dir");
    // Reading, parsing and merging a project of a million resources takes
    // seconds, and so does its summary: each lets an interruption through.
    project::DirectoryProject loaded = loaded_or_raise(interruptible(
        [&](const auto& should_stop) { return project::load_directory_project(dir, should_stop); }));
    return build_interruptible_result([&](ResultInterrupts& interrupts) {
      return project_summary_to_py(loaded.project, 1 + loaded.files.additional_files.size(),
                                   interrupts);
    });
  });
}

NATIVE_FUNCTION(fn_create_execution_plan) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kPlanSpec, args, nargs, kwnames);
    std::string project_dir = arg_str(a[0], "project_dir");
    PyObject* jinja_context = arg_dict(a[1], "jinja_context", /*none_is_absent=*/true);
    return build_execution_plan(project_dir, jinja_context);
  });
}

}  // namespace native
