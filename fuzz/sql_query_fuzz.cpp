// SQL query analysis over arbitrary text: the column analysis itself, and
// the lineage's use of it (the query analysed on a parser thread, its
// columns traced into the table it defines, the textual scan where parsing
// fails).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sql/sql.h"
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/builder.h"
#include "fuzz/demo_lineage.h"
#include "fuzz/input.h"

namespace {

namespace sql = zemlor::sql;
namespace lineage = zemlor::sql_lineage;

void analyse_query(std::string_view text) {
  sql::QueryAnalysis analysis = sql::analyze_query(text);
  for (const sql::OutputColumn& column : analysis.columns)
    fuzz::expect(!column.star || (!column.name && column.sources.empty()),
                 "a star projection has a name or sources");
}

void analyse_for_lineage(std::string_view text) {
  fuzz::DemoLineage demo;
  const lineage::TableRef defined{"demo", "analytics", "daily"};
  lineage::analyze_query_columns(demo.builder(), lineage::SqlText{std::string(text)}, defined,
                                 lineage::SqlRole::View, "daily.sql");
  demo.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  analyse_query(*text);
  analyse_for_lineage(*text);
  return 0;
}
