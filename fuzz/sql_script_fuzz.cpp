// SQL script analysis over arbitrary text: the script parser itself, and the
// lineage's use of it (statements split, each parsed on a parser
// thread, the textual scan where parsing fails).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sql/sql.h"
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/textual_scan.h"
#include "fuzz/demo_lineage.h"
#include "fuzz/input.h"

namespace {

namespace sql = zemlor::sql;
namespace lineage = zemlor::sql_lineage;

void parse_script(std::string_view text) {
  sql::ScriptParse parse = sql::parse_script(text);
  for (const sql::StatementInfo& s : parse.statements)
    fuzz::expect(s.begin <= s.end && s.end <= text.size(), "a statement lies outside the text");
}

void analyse_for_lineage(std::string_view text) {
  fuzz::DemoLineage demo;
  const lineage::NamingContext naming{"demo", std::string("analytics")};
  lineage::analyze_sql_script(demo.builder(), lineage::SqlText{std::string(text)}, "bq-job://j", &naming,
                              lineage::SqlRole::SqlScript, "j.sql");
  demo.finish();
  (void)lineage::scan_table_refs_textually(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  parse_script(*text);
  analyse_for_lineage(*text);
  return 0;
}
