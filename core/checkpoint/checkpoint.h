// Checkpoint indexing: the resource ids and URNs of one checkpoint document
// (`checkpoint.latest.resources`, what a state backend stores) or deployment
// export (`deployment.resources`), optionally with an "element" per resource:
// the values of chosen `inputs` keys.
//
// Callers use the answer as an ownership gate, where a confident empty answer
// authorises a delete, so nothing short of certainty is an answer: every
// fault of the document is a CheckpointError, never a partial or empty index.
//
// The document is read in one pass over the caller's buffer with the JSON
// scanner: no tree, no copy. Strings without escapes, the raw `inputs` text
// and element values are views into the buffer, so an index is valid only
// while the buffer lives unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/json/json.h"
#include "core/text/text.h"

namespace zemlor::checkpoint {

inline constexpr uint64_t kCheckpointVersion = 3;


// The targets a caller asked about: each matches the id written in full,
// and through its leaf name every id with the same leaf. An id equal to a
// target has that target's leaf, so the leaves alone decide a match.
struct TargetFilter {
  text::TextSet leaves;
};

// Resource type token (compared byte for byte) to the `inputs` keys that
// identify one element.
using ElementTypes = text::TextTable<text::TextSet>;

// The text after the last '/', or the whole text when it holds none.
std::string_view leaf_name(std::string_view text);
TargetFilter build_target_filter(const std::vector<std::string>& targets);
// Each key list becomes a set (repeated keys collapse).
ElementTypes build_element_types(const std::vector<std::pair<std::string, std::vector<std::string>>>& map);
bool target_matches(const TargetFilter& filter, std::string_view id);

// One retained `inputs` key of an element and the raw JSON text of its value.
struct ElementPair {
  std::string_view key;
  std::string_view raw;
};

struct CheckpointEntry {
  std::string_view id;
  std::string_view urn;
  // Whether every byte of the id / the urn is below 0x80.
  bool id_ascii = false;
  bool urn_ascii = false;
  bool has_element = false;
  // The element's pairs within CheckpointIndex::element_pairs.
  uint32_t element_begin = 0;
  uint32_t element_size = 0;
};

// The resolved copies of strings that held escapes, packed into blocks that
// never move, so one allocation serves many strings and a view stays valid
// while the arena lives (moves included).
class TextArena {
 public:
  std::string_view keep(std::string_view text);

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t left_ = 0;  // free bytes at the end of the last block
  char* next_ = nullptr;
};

struct CheckpointIndex {
  CheckpointIndex() = default;
  // Entries view `owned`, whose texts stay in place when the index moves
  // but not when it is copied.
  CheckpointIndex(const CheckpointIndex&) = delete;
  CheckpointIndex& operator=(const CheckpointIndex&) = delete;
  CheckpointIndex(CheckpointIndex&&) = default;
  CheckpointIndex& operator=(CheckpointIndex&&) = default;

  std::vector<CheckpointEntry> entries;  // document order of the resources array
  // True only for a `checkpoint` whose `latest` is absent or null: a stack
  // that never deployed, as opposed to one that manages nothing.
  bool empty = false;

  std::vector<ElementPair> element_pairs;
  // Strings that held escapes, resolved.
  TextArena owned;

  std::span<const ElementPair> element(const CheckpointEntry& e) const {
    return std::span<const ElementPair>(element_pairs).subspan(e.element_begin, e.element_size);
  }
};

struct CheckpointError {
  // Stopped: the stop check ended the reading; the document was not judged.
  enum class Kind : uint8_t { InvalidJson, MissingVersion, UnsupportedVersion, NoSection, BothSections, Stopped };
  Kind kind = Kind::InvalidJson;
  json::Error json;      // InvalidJson
  uint64_t version = 0;  // UnsupportedVersion
};

// "invalid JSON: {reader error}", "no `version` field", "unsupported
// checkpoint version {v}; expected 3", "neither `checkpoint` nor
// `deployment` is present", "both `checkpoint` and `deployment` are present",
// "indexing stopped".
std::string checkpoint_error_message(const CheckpointError& error);

// Indexes one document. `filter` and `types` may be null (keep every
// resource; extract no element). Pure and re-entrant: any thread, no lock,
// many documents at once over one shared filter and type map. Asks
// `should_stop` (when given) every few thousand resources; once it says yes
// the document is refused as Stopped.
bool index_checkpoint_document(std::string_view data, const TargetFilter* filter,
                               const ElementTypes* types, CheckpointIndex* out,
                               CheckpointError* error, const base::StopCheck& should_stop = {});

// The verdict on one document of a batch: its index, or why it is none.
struct DocumentResult {
  bool ok = false;
  CheckpointIndex index;
  CheckpointError error;
};

// The number of processors the system reports online; 1 when it reports
// none.
size_t online_processors();

// The threads a batch of `documents` runs on for `workers` asked (0: one per
// online processor): none below two documents or two workers, else
// min(workers, documents), held within what the machine can use.
size_t batch_threads(uint64_t workers, size_t documents);

// Indexes every document, each on its own, on batch_threads(workers, ...)
// threads made for the call, or one after another on the calling thread
// when that is none or no thread can be started. Result i belongs to
// document i. `should_stop` (when given) is asked on the calling thread only,
// every few milliseconds while threads work; once it says yes every document
// not yet done is refused as Stopped.
std::vector<DocumentResult> index_checkpoint_batch(std::span<const std::string_view> documents,
                                                   const TargetFilter* filter, const ElementTypes* types,
                                                   uint64_t workers, const base::StopCheck& should_stop = {});

}  // namespace zemlor::checkpoint
