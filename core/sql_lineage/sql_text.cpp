// The text of a property that holds SQL or a JSON schema: written in the
// template, or a project file read with fn::readFile.
#include "core/jinja/jinja.h"
#include "core/sql_lineage/internal/resolve.h"

namespace zemlor::sql_lineage {
namespace {

void warn_unread(LineageBuilder& builder, std::string_view label, const std::string& path,
                 std::string why) {
  builder.warn(std::string(label) + ": failed to read '" + path + "'", std::move(why));
}

std::optional<SqlText> read_sql_file(LineageBuilder& builder, const std::string& path,
                                     std::string_view label, size_t limit) {
  const std::optional<std::string>& dir = builder.context().project_dir;
  if (!dir) {
    builder.warn(std::string(label) + ": fn::readFile skipped (no project directory)",
                 "pass a project directory to resolve referenced SQL files");
    return std::nullopt;
  }
  // Past the analysed text bound no text is analysed, so none is read:
  // every instance of a component may read the same long file again.
  if (builder.bounds().analysed_text.reached()) return std::nullopt;
  SqlParsing& parsing = builder.parsing();
  if (const std::string* why = parsing.read_failure(path)) {
    warn_unread(builder, label, path, *why);
    return std::nullopt;
  }
  // A file is sized before it is read: past the limit it is not read.
  jinja::ProjectFileText file = jinja::read_project_file(*dir, path, limit);
  if (!file.refusal.empty()) {
    builder.warn(std::string(label) + ": fn::readFile rejected", std::move(file.refusal));
    return std::nullopt;
  }
  if (file.too_large) {
    warn_unread(builder, label, path,
                "file exceeds " + std::to_string(limit) + " bytes; skipped by static lineage");
    return std::nullopt;
  }
  if (!file.read_error.empty()) {
    parsing.remember_read_failure(path, file.read_error);
    warn_unread(builder, label, path, std::move(file.read_error));
    return std::nullopt;
  }
  return SqlText{std::move(file.text), SqlProvenance::File};
}

}  // namespace

std::optional<SqlText> resolve_sql_text(LineageBuilder& builder, const ast::Expr& expr,
                                        Literals& literals, std::string_view label,
                                        size_t file_limit) {
  if (std::optional<std::string> text = literals.text(expr))
    return SqlText{std::move(*text), SqlProvenance::Inline};
  if (expr.kind() == ast::ExprKind::ReadFile) {
    std::optional<std::string> path = literals.text(expr.as<ast::ArgumentExpr>().argument);
    if (!path) return std::nullopt;
    return read_sql_file(builder, *path, label, file_limit);
  }
  builder.warn(std::string(label) + ": SQL is not statically resolvable",
               "dynamic expressions (config, resource outputs, invokes) are skipped by static lineage");
  return std::nullopt;
}

}  // namespace zemlor::sql_lineage
