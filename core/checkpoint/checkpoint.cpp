#include "core/checkpoint/checkpoint.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "core/json/json.h"
#include "core/thread/thread.h"

namespace zemlor::checkpoint {

using json::RecordReader;
using json::RecordSpec;
using json::Scanner;
using json::Step;
using json::StringRef;

std::string_view leaf_name(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

TargetFilter build_target_filter(const std::vector<std::string>& targets) {
  TargetFilter filter;
  for (const std::string& t : targets) filter.leaves.emplace(leaf_name(t));
  return filter;
}

ElementTypes build_element_types(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& map) {
  ElementTypes types;
  for (const auto& [token, keys] : map) {
    text::TextSet& set = types[token];
    set.clear();  // a token given twice keeps its later list
    set.insert(keys.begin(), keys.end());
  }
  return types;
}

bool target_matches(const TargetFilter& filter, std::string_view id) {
  // An empty list keeps nothing, and asks for no hashing to say so.
  return !filter.leaves.empty() && filter.leaves.contains(leaf_name(id));
}

std::string_view TextArena::keep(std::string_view text) {
  if (text.size() > left_) {
    // A text longer than a block gets a block of its own.
    const size_t size = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  char* at = next_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return std::string_view(at, text.size());
}

std::string checkpoint_error_message(const CheckpointError& error) {
  using Kind = CheckpointError::Kind;
  switch (error.kind) {
    case Kind::InvalidJson: return "invalid JSON: " + error.json.text();
    case Kind::MissingVersion: return "no `version` field";
    case Kind::UnsupportedVersion:
      return "unsupported checkpoint version " + std::to_string(error.version) + "; expected " +
             std::to_string(kCheckpointVersion);
    case Kind::NoSection: return "neither `checkpoint` nor `deployment` is present";
    case Kind::BothSections: return "both `checkpoint` and `deployment` are present";
    case Kind::Stopped: return "indexing stopped";
  }
  return "invalid JSON: ";
}

namespace {

constexpr std::string_view kObject = "a JSON object";
constexpr std::string_view kInputsObject = "a JSON object of resource inputs";

constexpr std::string_view kDocumentFields[] = {"version", "checkpoint", "deployment"};
constexpr std::string_view kCheckpointFields[] = {"latest"};
constexpr std::string_view kDeploymentFields[] = {"resources"};
constexpr std::string_view kResourceFields[] = {"urn", "id", "type", "inputs"};

// Every record of the format is a plain JSON object.
const RecordSpec kDocumentSpec{"", kDocumentFields, 0, false, kObject};
const RecordSpec kCheckpointSpec{"", kCheckpointFields, 0, false, kObject};
const RecordSpec kDeploymentSpec{"", kDeploymentFields, 0, false, kObject};
const RecordSpec kResourceSpec{"", kResourceFields, 0b0001, false, kObject};

// What a retained resource needs once the document is known to be good:
// its type and raw inputs, for the element.
struct ElementSource {
  std::string_view type;
  std::string_view inputs;
  bool has_type = false;
  bool has_inputs = false;
};

// The retained resources of one `latest` or `deployment` section.
struct Section {
  std::vector<CheckpointEntry> entries;
  std::vector<ElementSource> sources;  // parallel to entries when elements are asked
};

// A string read from the document, with room for its resolved copy when it
// held escapes (the scanner's own text of it lasts only until its next
// string); the copy moves into the index only if the string is kept. The
// scanner reads straight into `ref`.
struct Text {
  StringRef ref;
  std::string copy;

  void settle() {
    if (!ref.borrowed) copy.assign(ref.text);
  }
  std::string_view keep(CheckpointIndex& index) {
    if (ref.borrowed) return ref.text;
    return index.owned.keep(copy);
  }
  std::string_view text() const { return ref.borrowed ? ref.text : std::string_view(copy); }
  bool ascii() const { return ref.ascii; }
};

class DocumentReader {
 public:
  DocumentReader(std::string_view data, const TargetFilter* filter, const ElementTypes* types,
                 CheckpointIndex* index, const base::StopCheck& should_stop)
      : s_(data), filter_(filter), types_(types), index_(*index), poll_(should_stop) {}

  bool read() { return read_document() && s_.finish(); }
  const json::Error& error() const { return s_.error(); }
  bool stopped() const { return poll_.stopped(); }

  std::optional<uint64_t> version;
  bool has_checkpoint = false;
  bool has_latest = false;
  bool has_deployment = false;
  Section latest;
  Section deployment;

 private:
  bool read_document() {
    RecordReader record(s_, kDocumentSpec);
    if (!record.begin()) return false;
    for (int field = 0;;) {
      Step step = record.next(&field);
      if (step == Step::End) return true;
      if (step == Step::Failed) return false;
      bool ok = field == 0 ? read_version() : field == 1 ? read_checkpoint() : read_deployment();
      if (!ok) return false;
    }
  }

  bool read_version() {
    bool is_null = false;
    if (!json::take_null(s_, &is_null)) return false;
    if (is_null) return true;
    uint64_t v = 0;
    if (!json::read_u64(s_, &v)) return false;
    version = v;
    return true;
  }

  bool read_checkpoint() {
    bool is_null = false;
    if (!json::take_null(s_, &is_null)) return false;
    if (is_null) return true;
    has_checkpoint = true;
    RecordReader record(s_, kCheckpointSpec);
    if (!record.begin()) return false;
    for (int field = 0;;) {
      Step step = record.next(&field);
      if (step == Step::End) return true;
      if (step == Step::Failed || !read_section(&has_latest, &latest)) return false;
    }
  }

  bool read_deployment() { return read_section(&has_deployment, &deployment); }

  // The value of `latest` or `deployment`: null is an absent section.
  bool read_section(bool* present, Section* section) {
    bool is_null = false;
    if (!json::take_null(s_, &is_null)) return false;
    if (is_null) return true;
    *present = true;
    RecordReader record(s_, kDeploymentSpec);
    if (!record.begin()) return false;
    for (int field = 0;;) {
      Step step = record.next(&field);
      if (step == Step::End) return true;
      if (step == Step::Failed || !read_resources(section)) return false;
    }
  }

  bool read_resources(Section* section) {
    if (!json::begin_sequence(s_, "a sequence")) return false;
    for (bool first = true;; first = false) {
      Step step = s_.next_element(first);
      if (step == Step::End) break;
      if (step == Step::Failed || poll_.step() || !read_resource(section)) return false;
    }
    return true;
  }

  // A string field, or null for absent when `optional`.
  bool read_text(Text* out, bool optional, bool* present) {
    if (optional) {
      bool is_null = false;
      if (!json::take_null(s_, &is_null)) return false;
      if (is_null) return true;
    }
    if (!json::read_string(s_, &out->ref, "a string")) return false;
    out->settle();
    *present = true;
    return true;
  }

  bool read_resource(Section* section) {
    // The texts of the reader, reused: the copy of an escaped string keeps
    // its room from one resource to the next.
    Text& urn = urn_;
    Text& id = id_;
    Text& type = type_;
    urn.ref = id.ref = type.ref = StringRef{};
    bool has_urn = false, has_id = false, has_type = false, has_inputs = false;
    std::string_view inputs;
    RecordReader record(s_, kResourceSpec);
    if (!record.begin()) return false;
    for (int field = 0;;) {
      Step step = record.next(&field);
      if (step == Step::End) break;
      if (step == Step::Failed) return false;
      bool ok = true;
      switch (field) {
        case 0: ok = read_text(&urn, false, &has_urn); break;
        case 1: ok = read_text(&id, true, &has_id); break;
        case 2: ok = read_text(&type, true, &has_type); break;
        default: {
          bool is_null = false;
          ok = json::take_null(s_, &is_null) && (is_null || s_.raw_value(&inputs));
          has_inputs = ok && !is_null;
        }
      }
      if (!ok) return false;
    }
    if (!has_id) return true;
    if (filter_ != nullptr && !target_matches(*filter_, id.text())) return true;
    // Filled in place: an entry built aside and copied in would be stored
    // in pieces and loaded whole, which the processor cannot forward.
    CheckpointEntry& entry = section->entries.emplace_back();
    entry.id = id.keep(index_);
    entry.urn = urn.keep(index_);
    entry.id_ascii = id.ascii();
    entry.urn_ascii = urn.ascii();
    if (types_ != nullptr) {
      ElementSource source;
      source.has_type = has_type;
      source.has_inputs = has_inputs;
      source.inputs = inputs;
      if (has_type) source.type = type.keep(index_);
      section->sources.push_back(source);
    }
    return true;
  }

  Scanner s_;
  Text urn_, id_, type_;
  const TargetFilter* filter_;
  const ElementTypes* types_;
  CheckpointIndex& index_;
  base::StopPoll poll_;
};

// Reads the element of a retained resource from its raw `inputs` text with a
// reader of its own, so positions count within that text.
bool read_element(std::string_view inputs, const text::TextSet& keys, CheckpointIndex& index,
                  CheckpointEntry* entry, json::Error* error) {
  Scanner s(inputs);
  auto failed = [&] {
    *error = s.error();
    return false;
  };
  if (!json::begin_map(s, kInputsObject)) return failed();
  entry->has_element = true;
  entry->element_begin = static_cast<uint32_t>(index.element_pairs.size());
  for (bool first = true;; first = false) {
    StringRef key;
    Step step = s.next_key(first, &key);
    if (step == Step::End) break;
    if (step == Step::Failed || !s.colon()) return failed();
    if (!keys.contains(key.text)) {
      if (!s.skip_value()) return failed();
      continue;
    }
    std::string_view kept_key = key.borrowed ? key.text : index.owned.keep(key.text);
    std::string_view raw;
    if (!s.raw_value(&raw)) return failed();
    index.element_pairs.push_back(ElementPair{kept_key, raw});
  }
  if (!s.finish()) return failed();
  entry->element_size = static_cast<uint32_t>(index.element_pairs.size() - entry->element_begin);
  return true;
}

bool extract_elements(Section& section, const ElementTypes& types, CheckpointIndex& index,
                      json::Error* error, base::StopPoll& poll) {
  for (size_t i = 0; i < section.entries.size(); ++i) {
    if (poll.step()) return false;
    const ElementSource& source = section.sources[i];
    if (!source.has_type || !source.has_inputs) continue;
    auto it = types.find(source.type);
    if (it == types.end()) continue;
    if (!read_element(source.inputs, it->second, index, &section.entries[i], error)) return false;
  }
  return true;
}

}  // namespace

bool index_checkpoint_document(std::string_view data, const TargetFilter* filter,
                               const ElementTypes* types, CheckpointIndex* out,
                               CheckpointError* error, const base::StopCheck& should_stop) {
  using Kind = CheckpointError::Kind;
  *out = CheckpointIndex{};
  auto refuse = [&](Kind kind) {
    error->kind = kind;
    *out = CheckpointIndex{};
    return false;
  };

  // The whole document is read before anything is judged, so a fault
  // anywhere in it wins over a wrong version.
  DocumentReader doc(data, filter, types, out, should_stop);
  if (!doc.read()) {
    if (doc.stopped()) return refuse(Kind::Stopped);
    error->json = doc.error();
    return refuse(Kind::InvalidJson);
  }
  if (!doc.version) return refuse(Kind::MissingVersion);
  if (*doc.version != kCheckpointVersion) {
    error->version = *doc.version;
    return refuse(Kind::UnsupportedVersion);
  }
  if (!doc.has_checkpoint && !doc.has_deployment) return refuse(Kind::NoSection);
  if (doc.has_checkpoint && doc.has_deployment) return refuse(Kind::BothSections);
  if (doc.has_checkpoint && !doc.has_latest) {
    out->empty = true;
    return true;
  }

  Section& section = doc.has_checkpoint ? doc.latest : doc.deployment;
  base::StopPoll poll(should_stop);
  if (types != nullptr && !extract_elements(section, *types, *out, &error->json, poll))
    return refuse(poll.stopped() ? Kind::Stopped : Kind::InvalidJson);
  out->entries = std::move(section.entries);
  return true;
}

size_t online_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t batch_threads(uint64_t workers, size_t documents) {
  // Threads past the processors only take turns on them, while each costs a
  // stack and a start: a count far beyond the machine (it may be as large
  // as 2^64 - 1) is held at this many threads per online processor. The
  // results do not depend on the number of threads.
  constexpr size_t kThreadsPerProcessor = 8;
  constexpr size_t kMaxThreads = 65535;
  const size_t online = online_processors();
  const size_t asked = workers == 0 ? online : static_cast<size_t>(std::min<uint64_t>(workers, SIZE_MAX));
  if (documents < 2 || asked < 2) return 0;
  return std::min({asked, documents, online * kThreadsPerProcessor, kMaxThreads});
}

std::vector<DocumentResult> index_checkpoint_batch(std::span<const std::string_view> documents,
                                                   const TargetFilter* filter, const ElementTypes* types,
                                                   uint64_t workers, const base::StopCheck& should_stop) {
  std::vector<DocumentResult> results(documents.size());
  // What a document never begun answers, when a stop ends the batch early.
  for (DocumentResult& r : results) r.error.kind = CheckpointError::Kind::Stopped;
  // The caller's check belongs to the calling thread; the pool's threads
  // learn of a stop through a flag that the caller's wait sets.
  std::atomic<bool> stopping{false};
  const base::StopCheck stop_seen = [&stopping] { return stopping.load(std::memory_order_relaxed); };
  const base::StopCheck stop_asked = [&] {
    if (should_stop()) stopping.store(true, std::memory_order_relaxed);
    return stopping.load(std::memory_order_relaxed);
  };
  const base::StopCheck* document_check = &stop_seen;
  const std::function<void(size_t)> index_one = [&](size_t i) {
    DocumentResult& r = results[i];
    r.ok = index_checkpoint_document(documents[i], filter, types, &r.index, &r.error, *document_check);
  };
  const size_t threads = batch_threads(workers, documents.size());
  if (threads > 0 && thread::run_on_threads(threads, documents.size(), index_one,
                                            should_stop ? stop_asked : base::StopCheck{}) > 0) {
    return results;
  }
  base::StopLatch latch(should_stop);
  const base::StopCheck latched = latch.check();
  document_check = &latched;
  for (size_t i = 0; i < documents.size() && !latch.stopped(); ++i) index_one(i);
  return results;
}

}  // namespace zemlor::checkpoint
