// Checkpoint indexing: shapes, refusals in their order, targets, elements
// and the views into the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/checkpoint/checkpoint.h"
#include "tests/cpp/threads_started.h"

namespace zemlor::checkpoint {
namespace {

// "{shape}: id urn [key=raw ...]; ..." for comparison.
std::string run_index(const CheckpointIndex& index) {
  // The shape word comes from index.empty alone, so an index with zero entries still shows where
  // it came from: `{"checkpoint":{}}` renders "empty:", while `{"checkpoint":{"latest":{}}}`
  // renders "resources:".
  std::string out = index.empty ? "empty:" : "resources:";
  for (const CheckpointEntry& e : index.entries) {
    out += " " + std::string(e.id) + " " + std::string(e.urn);
    // Only entries with has_element get brackets. A listed type with no matching keys therefore
    // renders "[]", and an unlisted type renders nothing, which keeps the two cases apart.
    if (e.has_element) {
      out += " [";
      // index.element(e) gives the entry's pairs in order. raw is the value's JSON text as
      // written, quotes included, and the space after each pair leaves a trailing space before
      // ']'.
      for (const ElementPair& p : index.element(e)) out += std::string(p.key) + "=" + std::string(p.raw) + " ";
      out += "]";
    }
    out += ";";
  }
  return out;
}

// A null filter keeps every resource, and null types read no inputs. Prefixing refusals with
// "error: " lets successes and refusals share one table of expected strings.
std::string run(std::string_view doc, const TargetFilter* filter = nullptr,
                const ElementTypes* types = nullptr) {
  CheckpointIndex index;
  CheckpointError error;
  // index and error are out-parameters. The returned bool says which of them holds the outcome.
  if (!index_checkpoint_document(doc, filter, types, &index, &error))
    return "error: " + checkpoint_error_message(error);
  return run_index(index);
}

// The resource text is spliced in raw, so callers pass comma-separated objects without brackets.
// The prefix before them is 44 characters long, which every column in the resource tables counts.
std::string deployment(std::string_view resources) {
  return R"({"version": 3, "deployment": {"resources": [)" + std::string(resources) + "]}}";
}

// Beyond shape-before-version, the cases pin finer rules. A null checkpoint and a null deployment
// together count as neither present. A key spelled "Version" counts as missing. The values 3.0, -1
// and "3" are JSON type faults rather than version mismatches. A leading byte-order mark is
// refused, while trailing whitespace is accepted.
TEST(CheckpointIndex, ShapesAndRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "error: invalid JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"version":3})", "error: neither `checkpoint` nor `deployment` is present"},
      {R"({"version":3,"checkpoint":null,"deployment":null})",
       "error: neither `checkpoint` nor `deployment` is present"},
      {R"({"checkpoint":{}})", "error: no `version` field"},
      {R"({"version":null,"checkpoint":{}})", "error: no `version` field"},
      {R"({"Version":3,"checkpoint":{}})", "error: no `version` field"},
      {R"({"version":2,"deployment":{}})", "error: unsupported checkpoint version 2; expected 3"},
      {R"({"version":3.0,"deployment":{}})",
       "error: invalid JSON: invalid type: floating point `3.0`, expected u64 at line 1 column 14"},
      {R"({"version":-1,"deployment":{}})",
       "error: invalid JSON: invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"version":"3","deployment":{}})",
       "error: invalid JSON: invalid type: string \"3\", expected u64 at line 1 column 14"},
      // A shape fault anywhere wins over a wrong version.
      {R"({"version":2,"deployment":{"resources":[{"id":"x"}]}})",
       "error: invalid JSON: missing field `urn` at line 1 column 50"},
      {R"({"version":2,"deployment":{}} x)", "error: invalid JSON: trailing characters at line 1 column 31"},
      {R"({"version":3,"checkpoint":{}})", "empty:"},
      {R"({"version":3,"checkpoint":{"latest":null}})", "empty:"},
      {R"({"version":3,"checkpoint":{"latest":{}}})", "resources:"},
      {R"({"version":3,"checkpoint":{"latest":null},"deployment":{}})",
       "error: both `checkpoint` and `deployment` are present"},
      {R"({"version":3,"checkpoint":{},"deployment":{"resources":[]}})",
       "error: both `checkpoint` and `deployment` are present"},
      {R"({"version":3,"deployment":{"resources":null}})",
       "error: invalid JSON: invalid type: null, expected a sequence at line 1 column 43"},
      {R"({"version":3,"deployment":5})",
       "error: invalid JSON: invalid type: integer `5`, expected a JSON object at line 1 column 27"},
      {R"({"version":3,"checkpoint":[]})",
       "error: invalid JSON: invalid type: sequence, expected a JSON object at line 1 column 26"},
      {"[]", "error: invalid JSON: invalid type: sequence, expected a JSON object at line 1 column 0"},
      {"\"doc\"", "error: invalid JSON: invalid type: string \"doc\", expected a JSON object at line 1 column 5"},
      {"\xEF\xBB\xBF{\"version\":3,\"deployment\":{}}", "error: invalid JSON: expected value at line 1 column 1"},
      {R"({"version":3,"version":3,"deployment":{}})",
       "error: invalid JSON: duplicate field `version` at line 1 column 22"},
      {R"({"version":3,"checkpoint":{"latest":{},"latest":{}}})",
       "error: invalid JSON: duplicate field `latest` at line 1 column 47"},
      {R"({"version":3,"deployment":{"resources":[],"resources":[]}})",
       "error: invalid JSON: duplicate field `resources` at line 1 column 53"},
      {R"({"version":3,"deployment":{},"deployment":{}})",
       "error: invalid JSON: duplicate field `deployment` at line 1 column 41"},
      {"{\"version\":3,\"deployment\":{}}  \n\t ", "resources:"},
      // Keys this reader does not use are skipped at every level, but checked.
      {R"({"x":{"version":1,"version":2},"version":3,"deployment":{"y":[1,{"z":null}],"resources":[]}})",
       "resources:"},
      {R"({"x":[1,,2],"version":3,"deployment":{}})", "error: invalid JSON: expected value at line 1 column 9"},
      {R"({"version":3,"deployment":{"resources":[]},"z":"\q"})",
       "error: invalid JSON: invalid escape at line 1 column 50"},
  };
  // Streaming the document into the failure message names the case that failed.
  for (const auto& [doc, expected] : cases) EXPECT_EQ(run(doc), expected) << doc;
}

// A resource without an id, or with a null id, is dropped without error, yet urn must be a string.
// Other keys such as type are ignored, and entries keep document order.
TEST(CheckpointIndex, ResourcesFields) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"urn":"u1","id":"i1"},{"urn":"u2"},{"urn":"u3","id":null},{"id":"i4","urn":"u4","type":"t"})",
       "resources: i1 u1; i4 u4;"},
      {R"({"urn":null,"id":"i"})",
       "error: invalid JSON: invalid type: null, expected a string at line 1 column 55"},
      {R"({"urn":1,"id":"i"})",
       "error: invalid JSON: invalid type: integer `1`, expected a string at line 1 column 52"},
      {R"({"urn":"u","id":["i"]})",
       "error: invalid JSON: invalid type: sequence, expected a string at line 1 column 60"},
      {R"({"urn":"u","urn":"v"})", "error: invalid JSON: duplicate field `urn` at line 1 column 60"},
      {R"(5)", "error: invalid JSON: invalid type: integer `5`, expected a JSON object at line 1 column 45"},
      {R"({"urn":"u","id":"i"},)", "error: invalid JSON: trailing comma at line 1 column 66"},
      // An escaped slash reads as a plain one.
      {R"({"urn":"urn:a::b\/c","id":"x\u002Fy"})", "resources: x/y urn:a::b/c;"},
      // `inputs` of any kind are accepted when no element is asked.
      {R"({"urn":"u","id":"i","inputs":42,"outputs":{"deep":[[[]]]}})", "resources: i u;"},
  };
  // Worked column: `{"urn":null` is 11 characters after the 44-character prefix, so the error
  // lands at column 55.
  for (const auto& [resources, expected] : cases) EXPECT_EQ(run(deployment(resources)), expected) << resources;
}

// As the cases show, an id is kept when its leaf matches a target's leaf. The target
// projects/p/datasets/d keeps projects/q/datasets/d and plain d, since all end in d. It does not
// keep d/e, whose leaf is e.
TEST(CheckpointIndex, TargetsMatchInFullOrByLeaf) {
  std::string doc = deployment(
      R"({"urn":"u1","id":"d"},{"urn":"u2","id":"a/b/d"},{"urn":"u3","id":"d/e"},)"
      R"({"urn":"u4","id":"projects/q/datasets/d"},{"urn":"u5","id":"x/"},{"urn":"u6","id":"keep/me"})");
  // An empty target list keeps no resource. A null filter, by contrast, keeps all of them.
  TargetFilter none = build_target_filter({});
  EXPECT_EQ(run(doc, &none), "resources:");
  TargetFilter leaf = build_target_filter({"d"});
  EXPECT_EQ(run(doc, &leaf), "resources: d u1; a/b/d u2; projects/q/datasets/d u4;");
  TargetFilter full = build_target_filter({"projects/p/datasets/d", "keep/me"});
  EXPECT_EQ(run(doc, &full), "resources: d u1; a/b/d u2; projects/q/datasets/d u4; keep/me u6;");
  TargetFilter trailing = build_target_filter({"y/"});  // leaf is empty: matches ids ending in '/'
  EXPECT_EQ(run(doc, &trailing), "resources: x/ u5;");
  // leaf_name returns the text after the last '/'. It returns the whole string when there is no
  // '/', and "" when the string ends in '/'.
  EXPECT_EQ(leaf_name("a/b/c"), "c");
  EXPECT_EQ(leaf_name("abc"), "abc");
  EXPECT_EQ(leaf_name("abc/"), "");
  // An empty list keeps nothing, and the shape stays what it was.
  EXPECT_EQ(run(R"({"version":3,"checkpoint":{}})", &none), "empty:");
}

// A type maps to the input keys to extract, and listing role twice does not double the output. An
// element is made only for a listed type whose inputs are an object. Null or absent inputs give no
// element, while inputs with none of the keys give an empty one.
TEST(CheckpointIndex, ElementsOfListedTypes) {
  const char* type = "gcp:bigquery/datasetAccess:DatasetAccess";
  ElementTypes types = build_element_types({{type, {"role", "userByEmail", "role"}}, {"empty:Type", {}}});
  // Builds one resource with fixed urn and id. Both the inputs text and the type are spliced in
  // unescaped, and the type defaults to the listed one.
  auto res = [&](std::string_view inputs, std::string_view t = "gcp:bigquery/datasetAccess:DatasetAccess") {
    return R"({"urn":"u","id":"i","type":")" + std::string(t) + R"(","inputs":)" + std::string(inputs) + "}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {res(R"({"role": "READER", "dataset": {"x": 1}, "userByEmail" : "a@b.c"})"),
       R"(resources: i u [role="READER" userByEmail="a@b.c" ];)"},
      {res("null"), "resources: i u;"},
      {R"({"urn":"u","id":"i","type":"gcp:bigquery/datasetAccess:DatasetAccess"})", "resources: i u;"},
      {R"({"urn":"u","id":"i","inputs":{"role":"R"}})", "resources: i u;"},  // no type
      {res(R"({"role":"R"})", "other:Type"), "resources: i u;"},
      {res(R"({"role":"R"})", "empty:Type"), "resources: i u [];"},
      {res(R"({"dataset":"d"})"), "resources: i u [];"},
      // Repeated keys are all kept, in order; escaped keys are resolved.
      {res(R"({"role":1,"r\u006Fle":[2, 3],"role":{"b":1}})"), R"(resources: i u [role=1 role=[2, 3] role={"b":1} ];)"},
      {res(R"("text")"),
       "error: invalid JSON: invalid type: string \"text\", expected a JSON object of resource inputs at line 1 column 6"},
      {res("[1]"),
       "error: invalid JSON: invalid type: sequence, expected a JSON object of resource inputs at line 1 column 0"},
  };
  // Each case is wrapped by deployment, so error columns here also count the 44-character prefix.
  for (const auto& [resource, expected] : cases) EXPECT_EQ(run(deployment(resource), nullptr, &types), expected) << resource;

  // Elements are read only once the document is known to be good: a bad
  // element in a document of the wrong version is the version's refusal.
  std::string v2 = R"({"version": 2, "deployment": {"resources": [)" + res("\"s\"") + "]}}";
  EXPECT_EQ(run(v2, nullptr, &types), "error: unsupported checkpoint version 2; expected 3");
  // Without element types nothing looks into the inputs.
  EXPECT_EQ(run(deployment(res("\"s\""))), "resources: i u;");
}

// An unescaped text is a view into doc itself, so doc must outlive the index. The id needs its \"
// resolved and so lives elsewhere. Element raw values are views as well, quotes included.
TEST(CheckpointIndex, EntriesViewTheCallersBuffer) {
  std::string doc = deployment(R"({"urn":"plain","id":"esc\"aped","inputs":{"k":"v"},"type":"T"})");
  ElementTypes types = build_element_types({{"T", {"k"}}});
  CheckpointIndex index;
  CheckpointError error;
  ASSERT_TRUE(index_checkpoint_document(doc, nullptr, &types, &index, &error));
  ASSERT_EQ(index.entries.size(), 1u);
  const CheckpointEntry& e = index.entries[0];
  // inside compares addresses to test whether every byte of the view lies within doc's own buffer.
  auto inside = [&](std::string_view v) {
    return v.data() >= doc.data() && v.data() + v.size() <= doc.data() + doc.size();
  };
  EXPECT_TRUE(inside(e.urn));
  // An escaped id cannot be a view, because the resolved text differs from the bytes in doc.
  EXPECT_FALSE(inside(e.id));
  EXPECT_EQ(e.id, "esc\"aped");
  ASSERT_EQ(index.element(e).size(), 1u);
  EXPECT_TRUE(inside(index.element(e)[0].raw));
  EXPECT_EQ(index.element(e)[0].raw, "\"v\"");
}

// The document passed is a temporary destroyed at the end of that statement. Every id and urn read
// afterwards must therefore be a resolved copy owned by the index, and each one holds an escape,
// so each is such a copy.
TEST(CheckpointIndex, ResolvedCopiesOutliveTheReaderAndTheIndexMove) {
  // Escaped ids and urns fill several blocks of resolved text; one is
  // longer than a block. Skipped resources' escaped texts are not kept.
  std::string resources;
  std::vector<std::pair<std::string, std::string>> want;
  // Resource 2500 (2500 % 7 == 1, so it is kept) gets this 100000-byte id.
  const std::string huge(100000, 'h');
  for (int i = 0; i < 5000; ++i) {
    std::string n = std::to_string(i);
    std::string id = i == 2500 ? huge + "/" + n : "projects/p/datasets/d" + n;
    std::string urn = "urn:x::t::res-" + n + "/\"q\"";
    // esc writes '/' as \/ and '"' as \", so no id or urn can be read in place.
    auto esc = [](std::string t) {
      std::string out;
      for (char c : t) out += c == '/' ? std::string("\\/") : c == '"' ? std::string("\\\"") : std::string(1, c);
      return out;
    };
    if (!resources.empty()) resources += ",";
    // When i % 7 == 3 the id is left out and the resource is skipped. That is 714 of the 5000,
    // which leaves 4286 expected entries.
    resources += "{\"urn\":\"" + esc(urn) + "\"" + (i % 7 == 3 ? "" : ",\"id\":\"" + esc(id) + "\"") + "}";
    if (i % 7 != 3) want.emplace_back(id, urn);
  }
  CheckpointIndex moved;
  {
    CheckpointIndex index;
    CheckpointError error;
    ASSERT_TRUE(index_checkpoint_document(deployment(resources), nullptr, nullptr, &index, &error));
    // Moving the index out of the inner scope checks that the resolved texts travel with it.
    moved = std::move(index);
  }
  ASSERT_EQ(moved.entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(moved.entries[i].id, want[i].first) << i;
    ASSERT_EQ(moved.entries[i].urn, want[i].second) << i;
  }
}

// Each text's ASCII flag says whether its resolved text is ASCII, escapes
// included: the frame makes a str of an ASCII text by copying it as it is.
TEST(CheckpointIndex, AsciiFlagsFollowTheResolvedTexts) {
  const std::string doc = deployment(
      R"({"urn":"u\/0","id":"a\/0"},{"urn":"u1","id":"\u00e91"},{"urn":"u2"},)"
      R"({"urn":"\u00e9\"3","id":"p/3"},{"urn":"","id":""})");
  CheckpointIndex index;
  CheckpointError error;
  ASSERT_TRUE(index_checkpoint_document(doc, nullptr, nullptr, &index, &error));
  struct Want {
    std::string id, urn;
    bool id_ascii, urn_ascii;
  } want[] = {{"a/0", "u/0", true, true},
              {"\xc3\xa9" "1", "u1", false, true},
              {"p/3", "\xc3\xa9\"3", true, false},
              {"", "", true, true}};
  ASSERT_EQ(index.entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const CheckpointEntry& e = index.entries[i];
    EXPECT_EQ(e.id, want[i].id) << i;
    EXPECT_EQ(e.urn, want[i].urn) << i;
    EXPECT_EQ(e.id_ascii, want[i].id_ascii) << i;
    EXPECT_EQ(e.urn_ascii, want[i].urn_ascii) << i;
  }
}

// The file is read in binary so its bytes reach the reader unchanged. NATIVE_TEST_DATA_DIR is a
// macro the build must define. Only the resource whose type is listed gets an element.
TEST(CheckpointIndex, RealisticDocumentFixture) {
  std::ifstream in(std::string(NATIVE_TEST_DATA_DIR) + "/checkpoint/stack.json", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream buf;
  buf << in.rdbuf();
  std::string doc = buf.str();
  ElementTypes types = build_element_types({{"gcp:bigquery/datasetAccess:DatasetAccess", {"role", "userByEmail"}}});
  EXPECT_EQ(run(doc, nullptr, &types),
            "resources: projects/demo/datasets/analytics urn:zemlor:dev::shop::gcp:bigquery/dataset:Dataset::analytics; "
            "analytics/READER/ana@example.com "
            "urn:zemlor:dev::shop::gcp:bigquery/datasetAccess:DatasetAccess::analytics-reader "
            "[role=\"READER\" userByEmail=\"ana@example.com\" ];");
  // An error deep inside the document names its line.
  std::string broken = doc;
  // Inserting " x" after the first "US" string leaves a stray token after a value. The reader then
  // wants ',' or '}', and the reported line shows lines counted across the whole file.
  broken.replace(broken.find("\"US\""), 4, "\"US\" x");
  EXPECT_EQ(run(broken), "error: invalid JSON: expected `,` or `}` at line 18 column 49");
}

// batch_threads(workers, documents) returns the pool threads a batch starts, where 0 means the
// calling thread does the work. Zero workers means the online processor count. The result is
// min(workers, documents), but 0 when that is under 2. Huge requests are held at 8 per processor,
// capped at 65535.
TEST(CheckpointBatch, ThreadsForTheWorkersAsked) {
  const size_t online = online_processors();
  struct Case {
    uint64_t workers;
    size_t documents, threads;
  } cases[] = {
      {0, 3, std::min<size_t>(online, 3) < 2 ? 0 : std::min<size_t>(online, 3)},
      {1, 8, 0},
      {8, 1, 0},
      {8, 0, 0},
      {2, 8, 2},
      {8, 3, 3},
      // Far past the machine: held at a few threads per processor.
      {UINT64_MAX, 100000, std::min<size_t>(8 * online, 65535)},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_threads(c.workers, c.documents), c.threads) << c.workers;
}

// The same verdicts in input order on the calling thread and on a pool, a
// refused document in its own slot; a pool only for two or more documents
// and workers.
TEST(CheckpointBatch, VerdictsInInputOrderWhateverTheThreads) {
  // Document 1 is "{}", which is refused, so every batch of two or more documents holds a refusal
  // in its own slot.
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) {
    texts.push_back(i == 1 ? std::string("{}")
                           : deployment(R"({"urn":"u)" + std::to_string(i) + R"(","id":"p/)" + std::to_string(i) +
                                        R"("})"));
  }
  const std::vector<std::string_view> docs(texts.begin(), texts.end());
  // By leaf, "0" also keeps p/0, so this filter keeps entries of documents 0 and 3.
  const TargetFilter filter = build_target_filter({"p/3", "0"});
  struct Case {
    uint64_t workers;
    size_t documents;
    size_t threads;
  } cases[] = {{1, 7, 0}, {4, 7, 4}, {16, 7, 7}, {8, 1, 0}, {8, 0, 0}};
  for (const TargetFilter* f : {static_cast<const TargetFilter*>(nullptr), &filter}) {
    for (const Case& c : cases) {
      const auto some = std::span(docs).first(c.documents);
      // The difference of the started-thread counter before and after the call is the number of
      // threads this batch created.
      const size_t before = test::threads_started();
      std::vector<DocumentResult> results = index_checkpoint_batch(some, f, nullptr, c.workers);
      EXPECT_EQ(test::threads_started() - before, c.threads) << c.workers << " " << c.documents;
      ASSERT_EQ(results.size(), c.documents);
      for (size_t i = 0; i < c.documents; ++i) {
        const DocumentResult& r = results[i];
        const std::string got = r.ok ? run_index(r.index) : "error: " + checkpoint_error_message(r.error);
        // Each slot must equal a single-document run of the same text and filter, whatever the
        // thread count.
        EXPECT_EQ(got, run(docs[i], f)) << c.workers << " " << i;
      }
    }
  }
}

// A stop check that says yes refuses the document as stopped, with nothing
// indexed. In a batch the caller's check is asked on the calling thread
// only; the documents a stop finds not done are refused the same way (on a
// pool, a document may be done before the first ask).
TEST(CheckpointBatch, AStopRefusesWhatIsNotDone) {
  std::string resources;
  // 20000 resources of 21 bytes each make a document of about 420 KB.
  for (int i = 0; i < 20000; ++i) resources += (i ? "," : "") + std::string(R"({"urn":"u","id":"i"})");
  const std::string doc = deployment(resources);
  const base::StopCheck stop = [] { return true; };
  CheckpointIndex index;
  CheckpointError error;
  // The stop check is the last argument. Because it always answers yes, the call fails with
  // "indexing stopped" and leaves entries empty.
  EXPECT_FALSE(index_checkpoint_document(doc, nullptr, nullptr, &index, &error, stop));
  EXPECT_EQ(checkpoint_error_message(error), "indexing stopped");
  EXPECT_TRUE(index.entries.empty());

  // Six views of one text. doc outlives the batch, so the views stay valid.
  const std::vector<std::string_view> docs(6, doc);
  for (uint64_t workers : {1, 3}) {
    const std::thread::id caller = std::this_thread::get_id();
    bool asked_elsewhere = false;
    // Records whether the check was ever run on a thread other than the caller's.
    const base::StopCheck stop_on_caller = [&] {
      asked_elsewhere |= std::this_thread::get_id() != caller;
      return true;
    };
    for (const DocumentResult& r : index_checkpoint_batch(docs, nullptr, nullptr, workers, stop_on_caller)) {
      const std::string got = r.ok ? "ok" : checkpoint_error_message(r.error);
      // One worker means no pool, so every document is checked on the caller and every one is
      // stopped. With three workers, a document may finish first.
      if (workers == 1) EXPECT_EQ(got, "indexing stopped");
      else EXPECT_TRUE(got == "ok" || got == "indexing stopped") << got;
    }
    EXPECT_FALSE(asked_elsewhere) << workers;
  }
}

}  // namespace
}  // namespace zemlor::checkpoint
