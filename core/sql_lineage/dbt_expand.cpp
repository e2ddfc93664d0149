// The Jinja of a dbt model's SQL rewritten into plain SQL.
#include <algorithm>

#include "core/jinja/jinja.h"
#include "core/sql_lineage/internal/dbt.h"
#include "core/sql_lineage/internal/quoted_spans.h"
#include "core/sql_lineage/parser_thread.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::sql_lineage {
namespace {

// Jinja quotes strings with ' and "; a backtick is a byte like any other in
// its expressions.
bool is_jinja_quote(char c) { return c == '\'' || c == '"'; }

// Where the expression opened before `from` ends: the first "}}" outside
// strings and outside braces of its own; npos when there is none.
size_t expression_end(std::string_view text, size_t from) {
  int depth = 0;
  for (size_t p = from; p < text.size();) {
    char c = text[p];
    if (is_jinja_quote(c)) {
      p = string_end(text, p, /*escapes=*/true);
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0 && p + 1 < text.size() && text[p + 1] == '}') return p;
      if (depth > 0) --depth;
    }
    ++p;
  }
  return std::string_view::npos;
}

// A call's arguments: split at commas outside strings and parentheses, each
// trimmed; a last empty one is dropped.
std::vector<std::string_view> split_arguments(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t p = 0; p < text.size();) {
    char c = text[p];
    if (is_jinja_quote(c)) {
      p = string_end(text, p, /*escapes=*/false);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.push_back(text::trim(text.substr(start, p - start)));
      start = p + 1;
    }
    ++p;
  }
  out.push_back(text::trim(text.substr(start)));
  if (out.back().empty()) out.pop_back();
  return out;
}

bool is_string_argument(std::string_view arg) {
  return arg.size() >= 2 && is_jinja_quote(arg.front()) && arg.back() == arg.front();
}

// The value of a string argument, or the argument as it is.
std::string_view unquoted(std::string_view arg) {
  return is_string_argument(arg) ? arg.substr(1, arg.size() - 2) : arg;
}

std::string unresolved_relation(std::string_view name) {
  std::string out = "`";
  out += kUnresolvedProject;
  out += '.';
  out += kUnresolvedProject;
  out += '.';
  out += name;
  out += '`';
  return out;
}

struct Binding {
  std::string_view name;
  std::string_view value;
};

// The expression between "{{" and "}}": a "-" or "+" right against either
// delimiter is Jinja's white-space control, not part of the expression, so
// `{{- ref('m') -}}` expands as `{{ ref('m') }}` does. The white space it
// would trim is kept: it only ever separates SQL tokens.
std::string_view expression_text(std::string_view inner) {
  auto is_control = [](char c) { return c == '-' || c == '+'; };
  if (!inner.empty() && is_control(inner.front())) inner.remove_prefix(1);
  if (!inner.empty() && is_control(inner.back())) inner.remove_suffix(1);
  return text::trim(inner);
}

// Expands the expressions of one model's SQL, pass by pass, within a byte
// limit for the text (the macro bodies scanned are bounded over the build).
class Expansion {
 public:
  Expansion(const DbtScan& scan, const DbtModel& model, std::string_view label,
            LineageBuilder& builder, size_t limit)
      : scan_(scan), model_(model), label_(label), builder_(builder), limit_(limit) {}

  bool over_limit() const { return over_limit_; }
  // Whether the export's stop check said yes during a pass, which then
  // ended at once.
  bool halted() const { return halted_; }

  // One pass over the text: every complete expression replaced, until the
  // text would outgrow the limit.
  std::string pass(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t open = text.find("{{", pos);
      if (open == std::string_view::npos) break;
      if (builder_.halted()) {
        halted_ = true;
        return out;
      }
      out += text.substr(pos, open - pos);
      size_t close = expression_end(text, open + 2);
      if (close == std::string_view::npos) {
        pos = open;
        break;
      }
      std::optional<std::string> replacement = replace(expression_text(text.substr(open + 2, close - open - 2)));
      size_t rest = text.size() - (close + 2);
      if (!replacement || out.size() + replacement->size() + rest > limit_) {
        over_limit_ = true;
        pos = open;
        break;
      }
      out += *replacement;
      pos = close + 2;
    }
    out += text.substr(pos);
    return out;
  }

 private:
  void warn(std::string what, std::string detail) {
    builder_.warn(std::string(label_) + ": " + what, std::move(detail));
  }

  // The replacement of one expression; none when a macro's substitution
  // outgrows the limits.
  std::optional<std::string> replace(std::string_view e) {
    if (e == "this")
      return model_.relation ? relation_name(*model_.relation) : unresolved_relation("this");
    std::optional<jinja::ExpressionRoot> root = jinja::expression_root(e);
    if (!root) {
      warn("unrecognized jinja expression replaced with NULL", std::string(e));
      return "NULL";
    }
    if (!root->called) {
      warn("non-call jinja expression '" + std::string(e) + "' replaced with NULL",
           "static lineage cannot resolve runtime variables");
      return "NULL";
    }
    if (!e.ends_with(')')) {
      warn("unparseable jinja call replaced with NULL", std::string(e));
      return "NULL";
    }
    size_t paren = e.find('(');
    std::string_view name = text::trim(e.substr(0, paren));
    std::vector<std::string_view> args = split_arguments(e.substr(paren + 1, e.size() - paren - 2));
    if (name == "ref") return ref(args);
    if (name == "config") return "";
    if (name == "source") return source(args, e);
    if (auto declared = model_.model_macros.find(std::string(name));
        declared != model_.model_macros.end()) {
      if (auto macro = scan_.macros.find(declared->second); macro != scan_.macros.end())
        return call_macro(macro->second, args);
    }
    warn("unknown jinja call '" + std::string(name) + "' replaced with NULL",
         "declare it under the model's `macros:` map to expand it");
    return "NULL";
  }

  std::optional<std::string> ref(const std::vector<std::string_view>& args) {
    std::string name = !args.empty() && is_string_argument(args[0]) ? std::string(unquoted(args[0]))
                                                                    : std::string("unknown");
    if (auto alias = model_.model_refs.find(name); alias != model_.model_refs.end()) {
      if (auto target = scan_.models.find(alias->second); target != scan_.models.end()) {
        if (target->second.relation) return relation_name(*target->second.relation);
        return unresolved_ref(name);
      }
    }
    if (auto sibling = scan_.siblings.find(SiblingKey{name, model_.context_key});
        sibling != scan_.siblings.end())
      return relation_name(sibling->second);
    return unresolved_ref(name);
  }

  // The quoted name of a relation; none when it alone is longer than the
  // limit (a project or dataset name can be long), which it could never fit
  // in: it is not made.
  std::optional<std::string> relation_name(const TableRef& relation) const {
    if (relation.project.size() + relation.dataset.size() + relation.table.size() > limit_)
      return std::nullopt;
    return backtick_relation(relation);
  }

  std::string unresolved_ref(const std::string& name) {
    warn("unresolved dbt ref('" + name + "')",
         "no matching modelRefs entry or sibling model; edge omitted");
    return unresolved_relation(sanitize_identifier(name));
  }

  std::optional<std::string> source(const std::vector<std::string_view>& args, std::string_view e) {
    if (args.size() < 2 || !is_string_argument(args[0]) || !is_string_argument(args[1])) {
      warn("source() needs two string args", std::string(e));
      return "NULL";
    }
    std::string_view source_name = unquoted(args[0]);
    std::string_view table = unquoted(args[1]);
    const std::string quoted = "('" + std::string(source_name) + "','" + std::string(table) + "')";
    if (const DbtSource* declared = declared_source(source_name)) {
      const DbtProject& project = *context_project();
      if (std::optional<TableRef> relation = make_table_ref(*project.project, declared->dataset, table)) {
        if (model_.context_key &&
            std::find(declared->tables.begin(), declared->tables.end(), table) == declared->tables.end())
          warn("source" + quoted + " table not declared",
               "substituted anyway; check the dbt project sources");
        return relation_name(*relation);
      }
    }
    warn("unresolved dbt source" + quoted, "no matching sources declaration; edge omitted");
    return unresolved_relation(sanitize_identifier(table));
  }

  // The project of the model's context: its own, else the only one.
  const DbtProject* context_project() const {
    if (model_.context_key) {
      auto it = scan_.projects.find(*model_.context_key);
      return it == scan_.projects.end() ? nullptr : &it->second;
    }
    return scan_.projects.size() == 1 ? &scan_.projects.begin()->second : nullptr;
  }

  // The source of that project, when the project names its BigQuery project.
  const DbtSource* declared_source(std::string_view name) const {
    const DbtProject* project = context_project();
    if (!project || !project->project) return nullptr;
    auto it = project->sources.find(std::string(name));
    return it == project->sources.end() ? nullptr : &it->second;
  }

  std::optional<std::string> call_macro(const DbtMacro& macro,
                                        const std::vector<std::string_view>& args) {
    std::vector<Binding> bindings;
    size_t positional = 0;
    for (std::string_view arg : args) {
      size_t eq = arg.find('=');
      if (eq != std::string_view::npos && !is_jinja_quote(arg.front())) {
        bindings.push_back({text::trim(arg.substr(0, eq)), unquoted(text::trim(arg.substr(eq + 1)))});
        continue;
      }
      if (positional < macro.args.size()) bindings.push_back({macro.args[positional], unquoted(arg)});
      ++positional;
    }
    if (positional > macro.args.size()) {
      warn("macro arity mismatch; replaced with NULL",
           "expected " + std::to_string(macro.args.size()) + " args, got " +
               std::to_string(args.size()));
      return "NULL";
    }
    // The body is copied once for the call and scanned again for each
    // binding: many calls, or calls with many arguments, of long bodies are
    // bounded over the build.
    diag::Bound& scanned = builder_.bounds().macro_scan;
    if (!scanned.spend(macro.sql.size(), builder_.diagnostics())) return "NULL";
    std::string body = macro.sql;
    for (const Binding& binding : bindings) {
      if (binding.name.empty()) continue;
      if (!scanned.spend(body.size(), builder_.diagnostics())) return "NULL";
      std::optional<std::string> bound = substitute(body, binding);
      if (!bound) return std::nullopt;
      body = std::move(*bound);
    }
    return "(" + std::string(text::trim(body)) + ")";
  }

  // Every whole-word occurrence of the binding's name outside strings
  // replaced by its value; none when the result outgrows the limit.
  std::optional<std::string> substitute(std::string_view body, const Binding& binding) const {
    std::string out;
    for (size_t p = 0; p < body.size();) {
      if (is_jinja_quote(body[p])) {
        size_t end = string_end(body, p, /*escapes=*/false);
        out += body.substr(p, end - p);
        p = end;
      } else if (body.substr(p).starts_with(binding.name) &&
                 is_whole_word(body, p, binding.name.size())) {
        if (out.size() + binding.value.size() > limit_) return std::nullopt;
        out += binding.value;
        p += binding.name.size();
      } else {
        out += body[p++];
      }
    }
    return out;
  }

  const DbtScan& scan_;
  const DbtModel& model_;
  std::string_view label_;
  LineageBuilder& builder_;
  const size_t limit_;
  bool over_limit_ = false;
  bool halted_ = false;
};

// What is left of the expressions after the last pass: each opening
// "{{" becomes "NULL /*" and each "}}" "*/", so the rest reads as NULL.
std::string nullify_expressions(std::string_view text) {
  std::string out;
  for (size_t p = 0; p < text.size();) {
    if (text.substr(p, 2) == "{{") {
      out += "NULL /*";
      p += 2;
    } else if (text.substr(p, 2) == "}}") {
      out += "*/";
      p += 2;
    } else {
      out += text[p++];
    }
  }
  return out;
}

}  // namespace

std::string remove_jinja_comments(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{#", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find("#}", open + 2);
    if (close == std::string_view::npos) break;
    out += text.substr(pos, open - pos);
    if (text.substr(open + 2, 1) == "-") out.resize(text::trim_end(out).size());
    pos = close + 2;
    if (close > open + 2 && text[close - 1] == '-')
      pos = text.size() - text::trim_start(text.substr(pos)).size();
  }
  out += text.substr(pos);
  return out;
}

std::string sanitize_identifier(std::string_view text) {
  std::string out;
  for (size_t p = 0; p < text.size();) {
    char c = text[p];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
      ++p;
      continue;
    }
    char32_t cp;
    if (!utf8::decode(text, p, &cp)) ++p;  // a stray byte is one character
    out += '_';
  }
  return out;
}

std::string backtick_relation(const TableRef& table) {
  return "`" + table.project + "." + table.dataset + "." + table.table + "`";
}

std::optional<std::string> expand_dbt_jinja(const DbtScan& scan, const DbtModel& model,
                                            std::string_view sql, std::string_view label,
                                            LineageBuilder& builder) {
  if (sql.find('{') == std::string_view::npos) return std::string(sql);
  // Every pass reads up to the whole limit again, and a pass can make a
  // short text long (a macro body, a long relation) or a long one short
  // (config calls vanish): what the analysis of the result spends alone
  // would not bound the expansion's work, so each text it reads counts.
  if (!builder.admit_analysis(sql.size())) return std::nullopt;
  std::string text = jinja::strip_block_lines(remove_jinja_comments(sql));
  Expansion expansion(scan, model, label, builder, std::max(kMaxSqlBytes, text.size()));
  // Each pass asks the stop check itself as well: the builder's own poll
  // counts steps, and after an interruption the models still walked would
  // each be expanded before it asked.
  const base::StopCheck& should_stop = builder.context().should_stop;
  for (int pass = 0; pass < kMaxDbtExpansionPasses && !expansion.over_limit(); ++pass) {
    if (text.find("{{") == std::string::npos) return text;
    if (should_stop && should_stop()) return std::nullopt;
    if (pass > 0 && !builder.admit_analysis(text.size())) return std::nullopt;
    text = expansion.pass(text);
    if (expansion.halted()) return std::nullopt;
  }
  if (text.find("{{") == std::string::npos) return text;
  if (expansion.over_limit())
    builder.warn(std::string(label) + ": jinja expansion exceeded " + std::to_string(kMaxSqlBytes) +
                     " bytes",
                 "remaining expressions replaced with NULL");
  else
    builder.warn(std::string(label) + ": jinja expansion exceeded depth " +
                     std::to_string(kMaxDbtExpansionPasses),
                 "remaining expressions replaced with NULL");
  return nullify_expressions(text);
}

}  // namespace zemlor::sql_lineage
