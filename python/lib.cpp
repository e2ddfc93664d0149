// The `_native` module: its definition, its execution slot and the table of
// its functions in registration order. The module keeps no state; import
// registers the functions and lists them in `__all__`, nothing else.

#include "python/functions.h"

namespace native {
namespace {

// A row of the table: every function of the module, each registered and
// listed in `__all__` in the table's order.
struct FunctionRow {
  // The Python-visible name, which becomes the function's __name__ and the entry appended to
  // __all__.
  const char* name;
  // The native entry, stored as a PyCFunction only to fit the method record; its real signature is
  // the fastcall one declared by NATIVE_FUNCTION.
  PyCFunction entry;
  // Starts with "name(params)\n--\n\n", the form from which the interpreter takes
  // __text_signature__ so inspect.signature can show the parameters; the text after it becomes
  // __doc__.
  const char* doc;
};

// Converts each fastcall entry to PyCFunction by way of the generic function pointer type
// void(*)(void); the interpreter calls it with its real signature because fill_method_defs sets
// METH_FASTCALL | METH_KEYWORDS.
#define ENTRY(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// Registration and __all__ follow this table's order; each row's entry must be declared in
// functions.h.
const FunctionRow kFunctions[] = {
    {"parse_template", ENTRY(fn_parse_template),
     "parse_template(source)\n--\n\n"
     "Parse a YAML template string and return its structure as a Python dict."},
    {"load_project", ENTRY(fn_load_project),
     "load_project(dir)\n--\n\n"
     "Load a multi-file project from a directory."},
    {"discover_project_files", ENTRY(fn_discover_project_files),
     "discover_project_files(dir)\n--\n\n"
     "Discover all Zemlor.*.yaml files in a project directory."},
    {"has_jinja_blocks", ENTRY(fn_has_jinja_blocks),
     "has_jinja_blocks(source)\n--\n\n"
     "Check if a YAML source contains any Jinja syntax \xE2\x80\x94 expressions ({{ }}),\n"
     "blocks ({% %}), or comments ({# #}). This is the render-before-gate\n"
     "trigger: a Zemlor.yaml using only `{{ var }}` interpolation (no block\n"
     "tags) still requires rendering before the Zemlor CLI parses it."},
    {"strip_jinja_blocks", ENTRY(fn_strip_jinja_blocks),
     "strip_jinja_blocks(source)\n--\n\n"
     "Strip Jinja block lines from YAML source."},
    {"validate_jinja", ENTRY(fn_validate_jinja),
     "validate_jinja(source, filename)\n--\n\n"
     "Validate Jinja syntax in a source string."},
    {"preprocess_jinja", ENTRY(fn_preprocess_jinja),
     "preprocess_jinja(source, filename, context)\n--\n\n"
     "Preprocess a YAML source with Jinja rendering.\n"
     "\n"
     "The string surface: rendered text, or a `ValueError` whose message is\n"
     "the diagnostic formatted for a log. The GIL is released for the render."},
    {"preprocess_jinja_diag", ENTRY(fn_preprocess_jinja_diag),
     "preprocess_jinja_diag(source, filename, context)\n--\n\n"
     "Preprocess a YAML source with Jinja rendering, answering in structure.\n"
     "\n"
     "`{\"rendered\": str}` on success. On failure `{\"diagnostic\": {...}}` with\n"
     "`kind`, `line`, `column`, `end_column`, `message`, `source_line`,\n"
     "`expression` and `suggestion` \xE2\x80\x94 the same facts `preprocess_jinja` folds\n"
     "into its error text, handed over as fields so a caller can place a caret\n"
     "rather than parse a sentence. Never raises for a template fault; only a\n"
     "context that is not a mapping of strings is an error of this call."},
    {"evaluate_builtin", ENTRY(fn_evaluate_builtin),
     "evaluate_builtin(name, args)\n--\n\n"
     "Evaluate a single builtin function by name."},
    {"evaluate_str_invoke", ENTRY(fn_evaluate_str_invoke),
     "evaluate_str_invoke(token, args)\n--\n\n"
     "Evaluate one `str` package function in process, or return `None`.\n"
     "\n"
     "The `str` provider's whole surface is pure string manipulation, so the\n"
     "engine answers it without launching the plugin. Exposing that evaluator\n"
     "here lets static tooling resolve a name built from `${var.result}` with\n"
     "exactly the semantics a deploy would produce \xE2\x80\x94 the same code path, not a\n"
     "re-implementation that could drift at the regex edges.\n"
     "\n"
     "`token` accepts every spelling a template may write: the two-part\n"
     "shorthand (`str:replace`), the registered form (`str:index:replace`), and\n"
     "the slashed schema form (`str:regexp/replace:replace`); it is canonicalized\n"
     "the way the evaluator canonicalizes it.\n"
     "\n"
     "`args` must be a dict \xE2\x80\x94 anything else is a `ValueError`, since a caller\n"
     "passing a list has a bug rather than an unanswerable invoke. Everything\n"
     "else is answered with `None`: an unknown token, a missing or non-string\n"
     "argument, or a pattern the regular-expression engine cannot compile;\n"
     "`None` means \"not answered here\", never \"the empty string\". A result,\n"
     "or an `args` value, past the 256 MiB bound of one evaluation is a\n"
     "`ValueError` that says it is too large.\n"
     "\n"
     "Returns the function's output object (`{\"result\": ...}`, or\n"
     "`{\"matches\": ...}` for `str:regexp:match`)."},
    {"index_checkpoint", ENTRY(fn_index_checkpoint),
     "index_checkpoint(data, targets=None, element_types=None)\n--\n\n"
     "Index one checkpoint document into `{\"shape\": str, \"entries\": [(id, urn)]}`.\n"
     "\n"
     "`data` is borrowed, never copied: a JSON string carrying no escape is\n"
     "handed back as a view into the same buffer, and only the retained pairs\n"
     "become Python strings.\n"
     "\n"
     "Both encodings are read \xE2\x80\x94 `checkpoint.latest.resources` (what a backend\n"
     "stores) and `deployment.resources` (what an export writes). `shape` is\n"
     "`\"empty\"` when `checkpoint.latest` is absent or null, which is a stack that\n"
     "has never deployed, as opposed to `\"resources\"` with no entries, which is a\n"
     "deployed stack that manages nothing.\n"
     "\n"
     "Anything this cannot read with certainty is a `ValueError` prefixed\n"
     "`Not a Zemlor checkpoint:` \xE2\x80\x94 never an empty result. The caller is an\n"
     "ownership gate, where a confident empty answer authorises a delete.\n"
     "\n"
     "`targets` keeps only the ids a caller asked about; each may be written in\n"
     "full or as its leaf name alone. Omitting it keeps everything; an empty list\n"
     "keeps nothing.\n"
     "\n"
     "`element_types` maps a provider type token to the `inputs` keys that\n"
     "identify one element of a parent's array \xE2\x80\x94 `{\"gcp:bigquery/\n"
     "datasetAccess:DatasetAccess\": [\"role\", \"userByEmail\"]}`. Given it, each\n"
     "entry is `(id, urn, element)` where `element` is a dict of those keys or\n"
     "`None` for a resource that carries no element. Omitted, entries are the\n"
     "`(id, urn)` pairs they have always been, and nothing reads a resource's\n"
     "`inputs`.\n"
     "\n"
     "The GIL is released for the parse, so a caller reading from many threads\n"
     "never queues its parses behind one another."},
    {"index_checkpoints", ENTRY(fn_index_checkpoints),
     "index_checkpoints(docs, targets=None, parallel=0, element_types=None)\n--\n\n"
     "Index many documents; one dict per input, in input order.\n"
     "\n"
     "A document that is not a checkpoint yields `{\"error\": \"Not a Zemlor\n"
     "checkpoint: ...\"}` in its own slot rather than raising, so one bad file\n"
     "never hides the others; a caller that must fail closed checks for the key.\n"
     "\n"
     "`parallel`: 0 asks for the machine's available parallelism, 1 is\n"
     "sequential. The pool is scoped to this call and sized `min(parallel, len)`.\n"
     "The GIL is released for the whole batch.\n"
     "\n"
     "`element_types` means here what it means for one document, and applies to\n"
     "every slot of the batch."},
    {"create_execution_plan", ENTRY(fn_create_execution_plan),
     "create_execution_plan(project_dir, jinja_context=None)\n--\n\n"
     "Create an execution plan from a YAML project directory.\n"
     "\n"
     "Pipeline: discover files \xE2\x86\x92 Jinja preprocess \xE2\x86\x92 parse \xE2\x86\x92 merge "
     "\xE2\x86\x92 validate DAG \xE2\x86\x92\n"
     "canonicalize types \xE2\x86\x92 serialize expression trees as Python dicts.\n"
     "\n"
     "Returns a dict: { project_name, nodes: [...], outputs: [...], source_map, diagnostics }"},
    {"export_dependency_graph", ENTRY(fn_export_dependency_graph),
     "export_dependency_graph(project_dir, stack, organization=\"\", jinja_context=None, "
     "schema_dir=None)\n--\n\n"
     "Export the stack's static resource dependency graph.\n"
     "\n"
     "Returns a dict with `schema_version`, `organization`, `project`,\n"
     "`stack`, `nodes`, `edges`, and `diagnostics`. Node `id`s follow the\n"
     "engine URN format so exports from independent stacks join in a\n"
     "shared graph store; see the core `resource_graph` module docs for\n"
     "the full ID contract."},
    // The docstring's feature sentence is the interface's own text, kept as
    // callers read it; every build of this module has the lineage export.
    {"export_sql_lineage", ENTRY(fn_export_sql_lineage),
     "export_sql_lineage(project_dir, stack, organization=\"\", jinja_context=None, "
     "schema_dir=None, default_bq_project=None)\n--\n\n"
     "Export the stack's SQL lineage graph (data objects layered on the\n"
     "infrastructure graph).\n"
     "\n"
     "Only present when built with the `sql-lineage` feature (the default).\n"
     "\n"
     "Returns a dict with `schema_version`, `organization`, `project`,\n"
     "`stack`, `nodes`, `edges`, and `diagnostics`. Node ids are\n"
     "cloud-scoped (`bq://project/dataset/table#column`) so exports from\n"
     "independent stacks join automatically; `defined_by` edges reference\n"
     "the infrastructure graph's URNs."},
    {"validate_and_classify", ENTRY(fn_validate_and_classify),
     "validate_and_classify(project_dir)\n--\n\n"
     "Validate a project and return classified diagnostics with structured data."},
    {"type_check_project", ENTRY(fn_type_check_project),
     "type_check_project(project_dir, schema_dir=None)\n--\n\n"
     "Run type checking on a project and return classified diagnostics.\n"
     "\n"
     "If `schema_dir` is provided, loads a `SchemaStore` from that JSON file\n"
     "and runs full type checking (property validation, required inputs, etc.).\n"
     "Without a schema, only parse/merge diagnostics are returned."},
    {"complete_properties", ENTRY(fn_complete_properties),
     "complete_properties(resource_type, schema_dir=None)\n--\n\n"
     "Get completion items for a resource type's properties.\n"
     "\n"
     "Returns a list of dicts with keys: name, type, required, secret.\n"
     "Requires `schema_dir` pointing to a SchemaStore JSON file.\n"
     "Returns an empty list if no schema is provided."},
    {"get_resource_schema", ENTRY(fn_get_resource_schema),
     "get_resource_schema(resource_type, schema_dir=None)\n--\n\n"
     "Get schema metadata for a resource type.\n"
     "\n"
     "Returns a dict with keys: required, secret, aliases, is_component, properties.\n"
     "Requires `schema_dir` pointing to a SchemaStore JSON file.\n"
     "Returns None if the resource type is not found or no schema is provided."},
};

// Derived from the table, so g_method_defs grows with each row added.
constexpr size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// The method records must outlive the function objects made from them.
PyMethodDef g_method_defs[kFunctionCount];

// Copies each row into the method records; it writes the same values on every run of module_exec.
void fill_method_defs() {
  for (size_t i = 0; i < kFunctionCount; ++i) {
    g_method_defs[i].ml_name = kFunctions[i].name;
    g_method_defs[i].ml_meth = kFunctions[i].entry;
    // With these flags each entry receives (module, args, nargs, kwnames), the vectorcall layout
    // match_arguments reads.
    g_method_defs[i].ml_flags = METH_FASTCALL | METH_KEYWORDS;
    g_method_defs[i].ml_doc = kFunctions[i].doc;
  }
}

// Appends name to the module's `__all__`, creating the list when absent.
int append_to_all(PyObject* module, PyObject* name) {
  // A new reference, or NULL with an error pending.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    // Only a missing attribute means __all__ has yet to be made; any other lookup failure stays
    // pending and is returned.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr) return -1;
    // After the set the module holds its own reference to the list; the local one is still dropped
    // below.
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return -1;
    }
  }
  // A __all__ rebound to a non-list gives -1; PyList_Append takes its own reference to name.
  int rc = PyList_Check(all) ? PyList_Append(all, name) : -1;
  // Sets a TypeError only when nothing is pending, so a failure from PyList_Append keeps its own
  // error.
  if (rc < 0 && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
  // Drops the reference from the lookup or the new list; the module keeps __all__ alive.
  Py_DECREF(all);
  return rc;
}

// The Py_mod_exec slot, run after the interpreter has created the module object; a -1 return fails
// the import with the pending error. For each row it makes a builtin function bound to the module,
// appends the function's name to __all__, then sets it as a module attribute.
int module_exec(PyObject* module) {
  // The calls below expect a real module object, so anything else is refused with a TypeError
  // before any of them runs.
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'PyModule'",
                 Py_TYPE(module)->tp_name);
    return -1;
  }
  fill_method_defs();
  // A new reference, released on every return path below.
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  for (size_t i = 0; i < kFunctionCount; ++i) {
    // The module becomes the function's __self__, passed to each entry as its first argument, and
    // module_name becomes its __module__.
    PyObject* fn = PyCMethod_New(&g_method_defs[i], module, module_name, nullptr);
    if (fn == nullptr) {
      Py_DECREF(module_name);
      return -1;
    }
    // The name is read back from the function, so __all__ and the attribute key are the same str
    // object.
    PyObject* name = PyObject_GetAttrString(fn, "__name__");
    // A failed __name__ lookup counts as failure, its error still pending.
    int rc = name != nullptr ? append_to_all(module, name) : -1;
    // Set only once the name is in __all__; the module takes its own reference to fn, so the
    // DECREF below drops only the local one.
    if (rc == 0) rc = PyObject_SetAttr(module, name, fn);
    Py_XDECREF(name);
    Py_DECREF(fn);
    // Stops at the first failure; functions already set stay on the module, but the import fails.
    if (rc < 0) {
      Py_DECREF(module_name);
      return -1;
    }
  }
  Py_DECREF(module_name);
  return 0;
}

// The internal-failure exception type is made once for the whole process
// (frame.cpp), so the module is refused by every interpreter but the main
// one rather than handing one interpreter's object to another.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// Multi-phase initialization: m_size 0 gives the module no per-module state, the method table is
// null because module_exec adds the functions, and the traverse, clear and free hooks are null
// since nothing is stored.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "The native Python module.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace native

// PyModuleDef_Init returns the definition itself; the import machinery then creates the module and
// runs the slots of g_slots. The exported name must be PyInit_ followed by the module name
// _native.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&native::g_module); }
