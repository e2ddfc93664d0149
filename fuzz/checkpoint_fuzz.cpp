// The JSON scanner, reader and writer and checkpoint indexing over
// arbitrary documents. What the reader reads, the writer writes in a form
// that reads back to the same value, compact or indented. The scanner's skip must give the same answer with every byte-class kernel the
// machine has, and accept whatever the tree reader reads (it may accept
// more: it does not look at the range of numbers or at repeated keys). The
// indexer must give the same answer with and without a filter;
// element types may only add the faults of the inputs they look into.

#include <string>
#include <string_view>
#include <vector>

#include "core/checkpoint/checkpoint.h"
#include "core/json/reader.h"
#include "core/json/scanner.h"
#include "core/json/writer.h"
#include "fuzz/input.h"

namespace {

namespace checkpoint = zemlor::checkpoint;
namespace json = zemlor::json;

// Whether the whole text is one JSON value, and the error text if not.
std::string skip_fault(std::string_view text, json::simd::Level level) {
  json::Scanner scanner(text, level);
  if (scanner.skip_value() && scanner.finish()) return {};
  return scanner.error().text();
}

void write(const json::Value& v, json::Writer& out) {
  switch (v.kind()) {
    case json::Kind::Null: return out.null_value();
    case json::Kind::Bool: return out.bool_value(v.as_bool());
    case json::Kind::Unsigned: return out.uint_value(v.as_unsigned());
    case json::Kind::Signed: return out.int_value(v.as_signed());
    case json::Kind::Float: return out.number(v.as_float());
    case json::Kind::String: return out.string(v.as_string());
    case json::Kind::Array:
      out.begin_array();
      for (const json::Value& item : v.as_array()) write(item, out);
      return out.end_array();
    case json::Kind::Object:
      out.begin_object();
      for (const auto& [key, member] : v.as_object()) {
        out.key(key);
        write(member, out);
      }
      return out.end_object();
  }
}

// The value written with `indent` reads back as itself.
void round_trip(const json::Value& value, int indent) {
  std::string text;
  json::Writer writer(text, indent);
  write(value, writer);
  json::Value again;
  json::Error error;
  fuzz::expect(json::parse(text, &again, &error), "the writer wrote what the reader refuses");
  fuzz::expect(again == value, "the written value reads back as another");
}

void check_json(std::string_view text) {
  std::string scalar = skip_fault(text, json::simd::Level::Scalar);
  for (json::simd::Level level :
       {json::simd::Level::Sse2, json::simd::Level::Avx2, json::simd::Level::Avx512}) {
    if (json::simd::supported(level))
      fuzz::expect(skip_fault(text, level) == scalar, "two byte-class kernels disagree");
  }
  json::Value value;
  json::Error error;
  bool read = json::parse(text, &value, &error);
  fuzz::expect(!read || scalar.empty(), "the skip refused what the reader read");
  if (read) {
    round_trip(value, -1);
    round_trip(value, 2);
  }
}

std::vector<std::string> ids_of(const checkpoint::CheckpointIndex& index) {
  std::vector<std::string> ids;
  for (const checkpoint::CheckpointEntry& e : index.entries) ids.emplace_back(e.id);
  return ids;
}

void check_index(std::string_view text) {
  static const checkpoint::TargetFilter filter =
      checkpoint::build_target_filter({"analytics", "projects/demo/datasets/raw", "a/b"});
  static const checkpoint::ElementTypes types = checkpoint::build_element_types(
      {{"gcp:bigquery/dataset:Dataset", {"datasetId", "location"}},
       {"gcp:bigquery/table:Table", {"tableId", "schema"}}});

  checkpoint::CheckpointIndex plain;
  checkpoint::CheckpointError plain_error;
  bool ok = checkpoint::index_checkpoint_document(text, nullptr, nullptr, &plain, &plain_error);
  if (!ok) (void)checkpoint::checkpoint_error_message(plain_error);

  checkpoint::CheckpointIndex filtered;
  checkpoint::CheckpointError filtered_error;
  bool filtered_ok = checkpoint::index_checkpoint_document(text, &filter, nullptr, &filtered, &filtered_error);
  fuzz::expect(filtered_ok == ok, "a filter changed whether the document indexes");
  for (const checkpoint::CheckpointEntry& e : filtered.entries)
    fuzz::expect(checkpoint::target_matches(filter, e.id), "a filtered entry does not match");

  checkpoint::CheckpointIndex typed;
  checkpoint::CheckpointError typed_error;
  bool typed_ok = checkpoint::index_checkpoint_document(text, nullptr, &types, &typed, &typed_error);
  fuzz::expect(!typed_ok || ok, "element types made a refused document index");
  if (typed_ok) {
    fuzz::expect(ids_of(typed) == ids_of(plain), "element types changed the entries");
    for (const checkpoint::CheckpointEntry& e : typed.entries)
      for (const checkpoint::ElementPair& pair : typed.element(e)) (void)pair.raw.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  check_json(*text);
  check_index(*text);
  return 0;
}
