// The checking and schema functions of the module: validate_and_classify,
// type_check_project, complete_properties and get_resource_schema.
//
// The project checks never raise for project or schema faults: the core
// gives their findings classified. The two schema queries raise "Failed to
// load schema: {error}" instead, since without the schema they have no
// answer.

#include <vector>

#include "core/schema/schema.h"
#include "python/functions.h"

namespace native {

namespace {

namespace schema = zemlor::schema;

const FunctionSpec kValidateSpec{"validate_and_classify", {"project_dir"}, 1, 1};
const FunctionSpec kTypeCheckSpec{"type_check_project", {"project_dir", "schema_dir"}, 2, 1};
const FunctionSpec kCompleteSpec{"complete_properties", {"resource_type", "schema_dir"}, 2, 1};
const FunctionSpec kSchemaSpec{"get_resource_schema", {"resource_type", "schema_dir"}, 2, 1};

template <class Texts>
Ref texts_to_py(const Texts& texts) {
  return list_of(texts, [](const auto& text) { return new_str(text); });
}

Ref classified_diagnostic_to_py(const schema::ClassifiedDiagnostic& d) {
  Ref dict = new_dict();
  dict_set(dict.get(), "category", new_str(schema::category_key(d.category)));
  dict_set(dict.get(), "message", new_str(d.message));
  dict_set(dict.get(), "detail", new_str(d.detail));
  dict_set(dict.get(), "suggestions", texts_to_py(d.suggestions));
  dict_set(dict.get(), "bad_ref", str_or_none(d.bad_ref));
  dict_set(dict.get(), "best_match", str_or_none(d.best_match));
  dict_set(dict.get(), "cycle_path", d.cycle_path ? texts_to_py(*d.cycle_path) : none());
  return dict;
}

// The findings of both checks, one result: a large project may have
// hundreds of thousands, so Ctrl-C may end their building too.
Ref classified_diagnostics_to_py(const std::vector<schema::ClassifiedDiagnostic>& classified) {
  return build_interruptible_result([&](ResultInterrupts& interrupts) {
    return list_of(classified, [&](const schema::ClassifiedDiagnostic& d) {
      interrupts.step();
      return classified_diagnostic_to_py(d);
    });
  });
}

// The keys `type` (the display name), `required` and `secret` of a property.
void set_property_keys(PyObject* dict, const schema::PropertyInfo& p) {
  dict_set(dict, "type", new_str(schema::display_name(p.type_)));
  dict_set(dict, "required", new_bool(p.required));
  dict_set(dict, "secret", new_bool(p.secret));
}

Ref property_types_to_py(const schema::PropertyMap& properties) {
  Ref dict = new_dict();
  for (size_t i = 0; i < properties.size(); ++i) {
    Ref entry = new_dict();
    set_property_keys(entry.get(), properties.value(i));
    dict_set(dict.get(), properties.key(i), std::move(entry));
  }
  return dict;
}

Ref resource_schema_to_py(const schema::ResourceTypeAnswer& answer) {
  if (answer.record == nullptr) return none();
  const schema::ResourceTypeInfo& record = *answer.record;
  Ref dict = new_dict();
  dict_set(dict.get(), "required", texts_to_py(record.required_inputs));
  dict_set(dict.get(), "secret", texts_to_py(record.secret_properties));
  dict_set(dict.get(), "aliases", texts_to_py(record.aliases));
  dict_set(dict.get(), "is_component", new_bool(record.is_component));
  dict_set(dict.get(), "properties", property_types_to_py(record.property_types));
  dict_set(dict.get(), "input_properties", property_types_to_py(record.input_property_types));
  dict_set(dict.get(), "output_properties", texts_to_py(record.output_properties));
  return dict;
}

Ref completions_to_py(const schema::CompletionAnswer& answer) {
  Ref list = new_list(static_cast<Py_ssize_t>(answer.rows.size()));
  for (size_t i = 0; i < answer.rows.size(); ++i) {
    Ref row = new_dict();
    dict_set(row.get(), "name", new_str(answer.rows[i].name));
    set_property_keys(row.get(), *answer.rows[i].property);
    list_fill(list.get(), static_cast<Py_ssize_t>(i), std::move(row));
  }
  return list;
}

// The two schema queries: without a schema the answer is `absent`; a schema
// that cannot be loaded raises. The load lets an interruption through.
template <class Answer>
PyObject* schema_query(const FunctionSpec& function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Ref (*absent)(),
                       zemlor::base::Outcome<Answer> (*query)(const std::string&, std::string_view,
                                                              const zemlor::base::StopCheck&),
                       Ref (*build)(const Answer&)) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(function, args, nargs, kwnames);
    std::string resource_type = arg_str(a[0], "resource_type");
    std::optional<std::string> schema_dir = arg_optional_str(a[1], "schema_dir");
    if (!schema_dir) return absent();
    zemlor::base::Outcome<Answer> answer = interruptible(
        [&](const zemlor::base::StopCheck& stop) { return query(*schema_dir, resource_type, stop); });
    if (!answer.ok()) raise_value_error("Failed to load schema: " + answer.error);
    return build_result([&] { return build(*answer.value); });
  });
}

Ref empty_list() { return new_list(); }

}  // namespace

// Both checks let an interruption through: a large project or schema keeps
// them busy for a while with the interpreter lock held.
NATIVE_FUNCTION(fn_validate_and_classify) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kValidateSpec, args, nargs, kwnames);
    std::string project_dir = arg_str(a[0], "project_dir");
    return classified_diagnostics_to_py(interruptible([&](const zemlor::base::StopCheck& stop) {
      return schema::validate_and_classify(project_dir, stop);
    }));
  });
}

NATIVE_FUNCTION(fn_type_check_project) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kTypeCheckSpec, args, nargs, kwnames);
    std::string project_dir = arg_str(a[0], "project_dir");
    std::optional<std::string> schema_dir = arg_optional_str(a[1], "schema_dir");
    return classified_diagnostics_to_py(interruptible([&](const zemlor::base::StopCheck& stop) {
      return schema::type_check_project(project_dir, schema_dir, stop);
    }));
  });
}

NATIVE_FUNCTION(fn_complete_properties) {
  return schema_query(kCompleteSpec, args, nargs, kwnames, empty_list, schema::complete_properties,
                      completions_to_py);
}

NATIVE_FUNCTION(fn_get_resource_schema) {
  return schema_query(kSchemaSpec, args, nargs, kwnames, none, schema::describe_resource_type,
                      resource_schema_to_py);
}

}  // namespace native
