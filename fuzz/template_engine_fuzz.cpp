// The template engine over arbitrary sources: compile (within a hundredth of
// the size bound, and within all of it), then render with a small fixed
// context. The first byte chooses the settings; a loader serves
// two fixed templates and the source itself, so that includes, imports and
// inheritance are reached.

#include <optional>
#include <string>
#include <string_view>

#include "core/template_engine/template_engine.h"
#include "fuzz/input.h"

namespace {

namespace te = zemlor::template_engine;

constexpr std::string_view kBase =
    "<{% block head %}head{% endblock %}|{% block body %}{{ name }}{% endblock %}>";
constexpr std::string_view kMacros =
    "{% macro tag(x, y=2) %}[{{ x }}:{{ y }}:{{ varargs|length }}]{% endmacro %}"
    "{% set shared = 'shared' %}";

te::Value fixed_context() {
  te::ValueMap config;
  config.insert("region", te::Value::string("europe-west1"));
  config.insert("zone", te::Value::string("b"));
  te::ValueMap map;
  map.insert("name", te::Value::string("web"));
  map.insert("count", te::Value::integer(3));
  map.insert("ratio", te::Value::number(0.5));
  map.insert("flag", te::Value::boolean(true));
  map.insert("nothing", te::Value::none());
  map.insert("items", te::Value::list({te::Value::integer(1), te::Value::string("two"),
                                       te::Value::none(), te::Value::number(-4.25)}));
  map.insert("config", te::Value::map(std::move(config)));
  return te::Value::map(std::move(map));
}

te::Environment environment(uint8_t settings, std::string_view source) {
  te::Environment env;
  env.set_undefined_behavior((settings & 1) ? te::UndefinedBehavior::Lenient
                                            : te::UndefinedBehavior::Strict);
  env.set_auto_escape((settings & 2) ? te::AutoEscape::Html : te::AutoEscape::ByName);
  env.set_keep_trailing_newline((settings & 4) != 0);
  std::string self(source);
  env.set_loader([self](std::string_view name) -> te::Result<std::optional<std::string>> {
    if (name == "base.txt") return std::optional<std::string>(kBase);
    if (name == "macros.txt") return std::optional<std::string>(kMacros);
    if (name == "self.txt") return std::optional<std::string>(self);
    return std::optional<std::string>();
  });
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> input = fuzz::input_text(data, size);
  if (!input || input->empty()) return -1;
  uint8_t settings = static_cast<uint8_t>(input->front());
  std::string_view source = input->substr(1);
  te::Environment env = environment(settings, source);
  std::string_view name = (settings & 8) ? "t.html" : "t.yaml";
  // Within a hundredth of the usual size bound, so that short inputs reach
  // it; only that bound may tell the compile from one within all of it.
  te::CompileOptions small;
  small.size_limit = te::kMaxTemplateBytes / 100;
  te::Result<te::Template> compiled = env.compile(source, name, small);
  te::Result<te::Template> full = env.compile(source, name);
  if (compiled) {
    fuzz::expect(full.ok(), "a template compiled within a lower size bound but not within the usual one");
  } else if (compiled.error().message().find("compiled template is larger") == std::string_view::npos) {
    fuzz::expect(!full && full.error().message() == compiled.error().message() &&
                     full.error().span == compiled.error().span,
                 "a lower size bound changed a compile error");
  }
  if (!compiled) return 0;
  static const te::Value context = fixed_context();
  te::RenderOptions options;
  options.work_limit = fuzz::kRenderWorkLimit;
  te::Result<std::string> rendered = compiled.value().render(context, options);
  if (rendered) fuzz::expect(rendered.value().size() <= te::kMaxTextBytes, "render outgrew its bound");
  return 0;
}
