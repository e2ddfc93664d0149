// Helpers for the syntax-tree tests: hand-built YAML values and compact,
// readable renderings of parse results.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/model.h"
#include "core/diag/diag.h"
#include "core/yaml/yaml.h"

namespace zemlor::ast::test {

// A default-built node is null.
inline yaml::Node Null() { return yaml::Node{}; }
inline yaml::Node Bool(bool b) {
  yaml::Node n;
  n.kind = yaml::NodeKind::Bool;
  n.bool_value = b;
  return n;
}
// Int and UInt fill different kinds and fields, so a test can build either kind of integer node.
inline yaml::Node Int(int64_t v) {
  yaml::Node n;
  n.kind = yaml::NodeKind::Int;
  n.int_value = v;
  return n;
}
inline yaml::Node UInt(uint64_t v) {
  yaml::Node n;
  n.kind = yaml::NodeKind::UInt;
  n.uint_value = v;
  return n;
}
inline yaml::Node Float(double v) {
  yaml::Node n;
  n.kind = yaml::NodeKind::Float;
  n.float_value = v;
  return n;
}
// Hand-built nodes keep their texts and children here for the whole run.
inline yaml::Arena& test_arena() {
  // A single static arena is shared by every test and is never emptied during the run, so nodes
  // built in one test stay valid for as long as any test uses them.
  static yaml::Arena arena;
  return arena;
}
inline yaml::Node Str(std::string s) { return test_arena().string(s); }
inline yaml::Node Seq(std::vector<yaml::Node> items) { return test_arena().sequence(items); }
// Entries keep the given order and are not checked for repeats, so tests can build mappings with
// repeated keys such as name and Name.
inline yaml::Node Map(std::vector<std::pair<yaml::Node, yaml::Node>> entries) {
  std::vector<yaml::Entry> list;
  for (auto& [key, value] : entries) list.push_back(yaml::Entry{key, value});
  return test_arena().mapping(list);
}
inline yaml::Node Tagged(std::string tag, yaml::Node inner) {
  return test_arena().tagged(tag, inner);
}
// A one-entry mapping with a string key.
inline yaml::Node Map1(std::string key, yaml::Node value) {
  return Map({{Str(std::move(key)), std::move(value)}});
}

// "a.b[0]"-like rendering of a path: names bare, quoted keys as ["k"],
// indices as [n].
inline std::string render(const PropertyPath& path) {
  // Example: Name a, Name b, IntSub 0 gives a.b[0]. A dot goes only before a name that is not
  // first, and subscripts attach directly.
  std::string out;
  for (const PropertyAccessor& a : path) {
    switch (a.kind) {
      case AccessorKind::Name:
        if (!out.empty()) out += '.';
        out += a.text;
        break;
      case AccessorKind::StrSub:
        out += "[\"" + a.text + "\"]";
        break;
      case AccessorKind::IntSub:
        out += "[" + std::to_string(a.index) + "]";
        break;
    }
  }
  return out;
}

// Parts as  text{path} | text  — a part with a path shows it in braces.
inline std::string render(const std::vector<InterpolationPart>& parts) {
  // Example: a part "x" with path a, then a part "y", gives x{a} | y. A part without a path shows
  // only its text.
  std::string out;
  for (const InterpolationPart& p : parts) {
    if (!out.empty()) out += " | ";
    out += p.text;
    if (p.path) out += "{" + render(*p.path) + "}";
  }
  return out;
}

// A compact s-expression of an expression tree, for whole-tree expectations:
//   null true 3 "s" ${a.b} (interp "x"{a} "y") [1 2] {"k": 1}
//   (join "," [..]) (invoke aws:s3:getBucket args=.. ret=..) ...
inline std::string render(const Expr& e);

inline std::string render_number(double v) {
  // Whole values print without a fraction, so 80 gives "80". Other values keep std::to_string's
  // six decimals, so 2.5 gives "2.500000".
  std::string s = std::to_string(v);
  if (v == static_cast<double>(static_cast<int64_t>(v))) s = std::to_string(static_cast<int64_t>(v));
  return s;
}

inline std::string render(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Null:
      return "null";
    case ExprKind::Bool:
      return e.bool_value() ? "true" : "false";
    case ExprKind::Number:
      return render_number(e.number_value());
    case ExprKind::String:
      // The text is quoted as it is, with no escaping.
      return "\"" + e.string_value() + "\"";
    case ExprKind::Sym:
      return "${" + render(e.as<SymExpr>().path) + "}";
    case ExprKind::Interp: {
      std::string out = "(interp";
      for (const InterpolationPart& p : e.as<InterpExpr>().parts) {
        out += " \"" + p.text + "\"";
        if (p.path) out += "{" + render(*p.path) + "}";
      }
      return out + ")";
    }
    case ExprKind::List: {
      std::string out = "[";
      for (const Expr& item : e.as<ListExpr>().items) {
        // out.size() > 1 means something follows the opening bracket, so the separator goes only
        // between items.
        if (out.size() > 1) out += ' ';
        out += render(item);
      }
      return out + "]";
    }
    case ExprKind::Obj: {
      std::string out = "{";
      for (const ObjectEntry& entry : e.as<ObjExpr>().entries) {
        if (out.size() > 1) out += ", ";
        // Keys are expressions and render as such, so a string key comes out quoted, as in {"aws":
        // ${pr}}.
        out += render(entry.key) + ": " + render(entry.value);
      }
      return out + "}";
    }
    case ExprKind::Invoke: {
      const InvokeExpr& inv = e.as<InvokeExpr>();
      std::string out = "(invoke " + inv.function;
      // Each optional part is appended only when it is set, always in this fixed order.
      if (inv.arguments) out += " args=" + render(*inv.arguments);
      if (inv.options.parent) out += " parent=" + render(*inv.options.parent);
      if (inv.options.provider) out += " provider=" + render(*inv.options.provider);
      if (inv.options.dependsOn) out += " dependsOn=" + render(*inv.options.dependsOn);
      if (inv.options.version) out += " version=" + *inv.options.version;
      if (inv.options.pluginDownloadURL) out += " url=" + *inv.options.pluginDownloadURL;
      if (inv.return_) out += " ret=" + *inv.return_;
      return out + ")";
    }
    case ExprKind::Join:
      return "(join " + render(e.as<JoinExpr>().delimiter) + " " + render(e.as<JoinExpr>().values) +
             ")";
    case ExprKind::Select:
      return "(select " + render(e.as<SelectExpr>().index) + " " +
             render(e.as<SelectExpr>().values) + ")";
    case ExprKind::Split:
      return "(split " + render(e.as<SplitExpr>().delimiter) + " " +
             render(e.as<SplitExpr>().source) + ")";
    case ExprKind::Substring: {
      const SubstringExpr& s = e.as<SubstringExpr>();
      return "(substring " + render(s.source) + " " + render(s.start) + " " + render(s.length) +
             ")";
    }
    case ExprKind::AssetArchive: {
      std::string out = "(assetArchive";
      for (const auto& [name, value] : e.as<AssetArchiveExpr>().entries) {
        out += " " + name + "=" + render(value);
      }
      return out + ")";
    }
    case ExprKind::Starlark:
      return "(starlark " + e.as<StarlarkExpr>().invoke + " " +
             render(e.as<StarlarkExpr>().input) + ")";
    default:
      // Every other kind is read as an ArgumentExpr and printed as its tag followed by its single
      // argument.
      return "(" + std::string(e.tag()) + " " + render(e.as<ArgumentExpr>().argument) + ")";
  }
}

// Diagnostics as "error: m" / "warning: m" lines (details left out), in list
// order.
inline std::vector<std::string> messages(const diag::Diagnostics& diags) {
  std::vector<std::string> out;
  // Only the severity and the message are kept; tests that check the detail text read the detail
  // field directly.
  for (const diag::Diagnostic& d : diags) out.push_back((d.is_error() ? "error: " : "warning: ") + d.message);
  return out;
}

}  // namespace zemlor::ast::test
