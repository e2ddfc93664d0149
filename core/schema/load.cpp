// Loading a schema store: the file read whole, the document decoded in one
// pass, then the alias index of each package.

#include <string>
#include <utility>

#include "core/packages/packages.h"
#include "core/project/project.h"
#include "core/schema/internal/decoder.h"
#include "core/schema/store.h"

namespace zemlor::schema {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The alias search compares canonical forms, and a token equal to an alias
// has the alias's canonical form too, so one index of canonical forms answers
// both of its tests. The first alias met keeps its entry.
void index_aliases(PackageSchema& package, TextArena& texts) {
  for (size_t i = 0; i < package.resources.size(); ++i) {
    for (std::string_view alias : package.resources.value(i).aliases) {
      std::string canonical = packages::canonical_type_token(alias);
      if (package.alias_keys.find(canonical) == nullptr)
        package.alias_keys.assign(texts.keep(std::move(canonical)), package.resources.key(i));
    }
  }
}

}  // namespace

LoadOutcome decode_schema_store(std::string bytes, const base::StopCheck& should_stop) {
  LoadOutcome out;
  base::StopPoll poll(should_stop);
  SchemaStore store;
  store.texts = std::make_unique<TextArena>(std::move(bytes));
  std::string_view text = store.texts->document();
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!decode_one_pass(text, &store, &out.error, &poll)) return out;
  for (size_t i = 0; i < store.packages.size(); ++i)
    index_aliases(store.packages.value(i), *store.texts);
  out.value = std::move(store);
  return out;
}

LoadOutcome load_schema_store(const std::string& path, size_t limit,
                              const base::StopCheck& should_stop) {
  base::Outcome<std::string> bytes = project::read_file_bytes(path, limit, should_stop);
  if (!bytes.ok()) return LoadOutcome{std::nullopt, std::move(bytes.error)};
  return decode_schema_store(std::move(*bytes.value), should_stop);
}

std::optional<SchemaStore> load_schema_or_none(const std::optional<std::string>& path,
                                               const base::StopCheck& should_stop) {
  if (!path) return std::nullopt;
  return std::move(load_schema_store(*path, kMaxSchemaBytes, should_stop).value);
}

}  // namespace zemlor::schema
