/*
 * Finds the project files of a directory, reads each one as UTF-8 text within a size limit,
 * renders it through Jinja and checks that the result is YAML when a rendering is given, and
 * parses it into a template declaration. load_project_dir discovers the files, and
 * load_found_project loads the main file first and then the others in sorted order.
 * merge_project_files then folds them into one template, with a map from each declared name to its
 * file. Discovery and reading report error strings, which the project load turns into diagnostics.
 * One stop check is polled at every stage, and any error from a file ends the load before merging.
 */
#include "core/project/files.h"

#include <algorithm>

#include "core/ast/ast.h"
#include "core/fs/fs.h"
#include "core/jinja/jinja.h"
#include "core/unicode/unicode.h"
#include "core/yaml/yaml.h"

namespace zemlor::project {

namespace {

// The length of the ill-formed subsequence at the start of `s` that one
// replacement character stands for: the lead byte and the continuation bytes
// that could still have completed it.
size_t ill_formed_length(std::string_view s) {
  // Only called after a failed decode, so `s` is never empty here.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  size_t need = utf8::sequence_length(lead);
  // When sequence_length gives 1, the byte alone is replaced, and the next byte starts a fresh
  // attempt.
  if (need == 1) return 1;
  // These are the Unicode limits on the byte after a lead byte. They reject overlong forms after
  // E0 and F0, surrogates after ED, and code points above U+10FFFF after F4.
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  size_t n = 1;
  // The run only grows past the lead byte when the second byte is in range. For E0 80 the result
  // is 1, so the 80 gets its own replacement on the next pass. For a truncated E2 82 at the end of
  // the input the result is 2.
  if (n < s.size() && byte(n) >= low && byte(n) <= high) {
    ++n;
    while (n < need && n < s.size() && (byte(n) & 0xC0) == 0x80) ++n;
  }
  // Always at least 1, so the caller's loop always advances.
  return n;
}

// The name after the last "/".
std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  // Valid input is copied unchanged, without the per-sequence walk.
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  // Each replacement is 3 bytes standing for at least one input byte, so the output can outgrow
  // the input; the extra 8 bytes only cover a few replacements.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    char32_t cp;
    if (utf8::decode(bytes, pos, &cp)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out += "\xEF\xBF\xBD";
      // The whole ill-formed run becomes one U+FFFD, and decoding resumes right after it.
      pos += ill_formed_length(bytes.substr(pos));
    }
  }
  return out;
}

std::string display_name(std::string_view path) {
  std::string_view name = last_component(path);
  // A path ending in "/" has an empty last component. Like a name with invalid UTF-8, it is shown
  // as the main file name.
  if (name.empty() || !utf8::is_valid(name)) return std::string(kMainFileName);
  return std::string(name);
}

// ---- discovery ---------------------------------------------------------------------

bool is_project_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "Zemlor.";
  if (!name.starts_with(kPrefix)) return false;
  // For "Zemlor.yaml" the rest is "yaml", which lacks the leading dot, so both main file names
  // fail here.
  std::string_view rest = name.substr(kPrefix.size());
  return rest.ends_with(".yaml") || rest.ends_with(".yml");
}

base::Outcome<ProjectFiles> find_project_files(std::string_view dir, const base::StopCheck& should_stop) {
  base::Outcome<ProjectFiles> out;
  ProjectFiles files;
  // Any type of file serves as the main file (a directory then fails to read).
  files.main_file = fs::join_path(dir, kMainFileName);
  // Only a missing entry moves on to the alternate name. Any other type, even one that cannot be
  // read, keeps Zemlor.yaml and fails later when it is read.
  if (fs::file_type(files.main_file) == fs::FileType::Missing) {
    files.main_file = fs::join_path(dir, kAlternateMainFileName);
    if (fs::file_type(files.main_file) == fs::FileType::Missing) {
      out.error = "no Zemlor.yaml found in " + lossy_text(dir);
      return out;
    }
  }

  // A directory of a few hundred thousand entries takes a second to list:
  // each entry is a step, and a stopped listing keeps no more names.
  base::StopPoll poll(should_stop);
  // poll.step() comes first, so the check is asked once per entry, and after a stop every later
  // entry is rejected. The ASCII name test runs on lossy text, but the type check uses the raw
  // name so that the path stays exact.
  fs::Listing listing = fs::list_directory(dir, [dir, &poll](std::string_view raw) {
    return !poll.step() && is_project_file_name(lossy_text(raw)) &&
           fs::file_type(fs::join_path(dir, raw)) == fs::FileType::Regular;
  });
  // Tested before listing.ok(), so an interrupted listing always reports the interruption message,
  // whatever else failed.
  if (poll.stopped()) {
    out.error = std::string(kDiscoveryInterruptedMessage);
    return out;
  }
  if (!listing.ok()) {
    out.error = "failed to read directory " + lossy_text(dir) + ": " +
                fs::os_error_text(listing.os_errno);
    return out;
  }
  std::vector<std::string>& names = listing.names;

  // All paths share the directory, so the path order is the byte order of
  // the names.
  std::sort(names.begin(), names.end());
  files.additional_files.reserve(names.size());
  for (const std::string& name : names) files.additional_files.push_back(fs::join_path(dir, name));
  out.value = std::move(files);
  return out;
}

// ---- reading -----------------------------------------------------------------------

base::Outcome<std::string> read_file_bytes(const std::string& path, std::optional<size_t> limit,
                                           const base::StopCheck& should_stop) {
  base::Outcome<std::string> out;
  fs::FileRead read = fs::read_regular_file(path, limit, fs::LastLink::Follow, should_stop);
  // Tested before ok(), so an over-limit file always gets the EFBIG text rather than the reader's
  // own reason.
  if (read.too_large) {
    out.error = fs::os_error_text(EFBIG);
    return out;
  }
  if (!read.ok()) {
    out.error = read.reason();
    return out;
  }
  out.value = std::move(read.bytes);
  return out;
}

base::Outcome<std::string> read_text_file(const std::string& path) {
  base::Outcome<std::string> out = read_file_bytes(path, kMaxProjectFileBytes);
  if (out.ok() && !utf8::is_valid(*out.value)) {
    // The value is dropped so that the outcome carries only the error, as ok() then expects.
    out.value.reset();
    out.error = "stream did not contain valid UTF-8";
  }
  return out;
}

// ---- the YAML check of a rendered text -----------------------------------------------

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct YamlFaultRule {
  jinja::JinjaDiagnosticKind kind;
  std::optional<std::string_view> suggestion;
};

// The likely cause of a YAML fault after rendering, by the first rule that
// applies.
YamlFaultRule classify_yaml_fault(const yaml::Error& error, std::string_view reader_message,
                                  std::string_view source_line) {
  using Kind = jinja::JinjaDiagnosticKind;
  // The rules are tried in order. The reader's message wins over the duplicate-key flag, which
  // wins over the braces test on the line.
  if (reader_message.find("mapping values are not allowed") != std::string_view::npos)
    return {Kind::YamlSyntax,
            "Add a space after ':' \xE2\x80\x94 YAML requires 'key: value' not 'key:value'"};
  if (reader_message.find("block sequence entries are not allowed") != std::string_view::npos)
    return {Kind::YamlIndentation,
            "Check indentation \xE2\x80\x94 list items may need more or fewer spaces"};
  if (error.duplicate_key)
    return {Kind::YamlDuplicateKey,
            "A Jinja loop may have generated duplicate resource names \xE2\x80\x94 use "
            "{{ loop.index }}"};
  bool opens = source_line.find("{{") != std::string_view::npos;
  bool closes = source_line.find("}}") != std::string_view::npos;
  // Both braces must be on the faulting line. For "name: {{ x }}" with an otherwise unclassified
  // error, the quoting hint is given.
  if (opens && closes)
    return {Kind::YamlSyntax,
            "Jinja output may need quoting \xE2\x80\x94 try wrapping in quotes: \"{{ value }}\""};
  return {Kind::YamlSyntax, std::nullopt};
}

}  // namespace

std::optional<std::string> check_rendered_yaml(std::string_view rendered,
                                               std::string_view display_name,
                                               const base::StopCheck& should_stop) {
  std::string_view text = rendered;
  // The byte order mark is stripped before the YAML reader runs, and the error's line numbers and
  // source line refer to this stripped text.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  yaml::LoadResult loaded = yaml::load(text, nullptr, should_stop);
  if (loaded.ok()) return std::nullopt;

  const yaml::Error& error = loaded.error;
  std::string reader_message = error.message();
  jinja::JinjaDiagnostic d;
  d.line = error.line;
  d.column = error.column;
  d.source_line = jinja::source_line_at(text, d.line);
  d.message = "YAML parse error after Jinja rendering at ";
  d.message += display_name;
  // For example, this yields "Zemlor.b.yaml:3:7: " ahead of the reader's message.
  d.message += ':' + std::to_string(d.line) + ':' + std::to_string(d.column) + ": ";
  d.message += reader_message;
  YamlFaultRule rule = classify_yaml_fault(error, reader_message, d.source_line);
  d.kind = rule.kind;
  d.suggestion = rule.suggestion;

  std::string out = "YAML validation failed for ";
  out += display_name;
  out += ": ";
  out += jinja::format_jinja_diagnostic(d, display_name);
  return out;
}

// ---- per-file loading -----------------------------------------------------------------

base::Outcome<LoadedFile> load_project_file(const std::string& path, std::string_view display_name,
                                            const Rendering* rendering, const base::StopCheck& should_stop) {
  base::Outcome<std::string> text = read_text_file(path);
  if (!text.ok()) {
    base::Outcome<LoadedFile> out;
    // Read failures name the file by its path, made printable with lossy_text.
    out.error = "failed to read " + lossy_text(path) + ": " + text.error;
    return out;
  }
  return load_project_text(*text.value, display_name, rendering, should_stop);
}

base::Outcome<LoadedFile> load_project_text(std::string_view text, std::string_view display_name,
                                            const Rendering* rendering, const base::StopCheck& should_stop) {
  base::Outcome<LoadedFile> out;
  std::string_view source = text;
  jinja::PreprocessResult rendered;
  // Without a rendering, Jinja and the YAML check are both skipped, and the raw text goes straight
  // to the parser.
  if (rendering) {
    rendered = jinja::preprocess_yaml_source(rendering->context, source, display_name,
                                             rendering->environment, rendering->should_stop);
    if (rendered.diagnostic) {
      // The diagnostic points into the source text: format it while that lives.
      out.error = "Jinja preprocessing failed for " + std::string(display_name) + ": " +
                  jinja::format_jinja_diagnostic(*rendered.diagnostic, display_name);
      return out;
    }
    // `source` may now view rendered.text, which lives until the end of the function, past the
    // parse below.
    if (rendered.rendered) source = rendered.text;
    if (std::optional<std::string> fault = check_rendered_yaml(source, display_name, should_stop)) {
      out.error = std::move(*fault);
      return out;
    }
  }
  // Parse faults come back as diagnostics in the loaded file, not as an outcome error.
  ast::ParsedTemplate parsed = ast::parse_template_document(source, should_stop);
  out.value = LoadedFile{std::move(parsed.decl), std::move(parsed.diagnostics)};
  return out;
}

// ---- merging --------------------------------------------------------------------------

namespace {

// The name table holds a name for every declaration of the project, and
// each name is asked for the stop check: a project of a million resources
// takes a second to merge.
class Merger {
 public:
  Merger(ast::TemplateDecl main, std::string_view main_display_name, const base::StopCheck& should_stop)
      : main_display_name_(main_display_name), poll_(should_stop) {
    merged_.decl = std::move(main);
    const ast::TemplateDecl& m = merged_.decl;
    table().reserve(m.resources.size() + m.variables.size() + m.outputs.size() + m.components.size());
    // Main names go in before any other file is added. A later file that reuses one is therefore
    // the one reported and dropped. Names repeated within the main file just overwrite each other
    // here, with no diagnostic.
    for (const ast::ResourceDecl& r : m.resources) enter_main(r.name);
    for (const auto& [key, value] : m.variables) enter_main(key);
    for (const auto& [key, value] : m.outputs) enter_main(key);
    for (const ast::ComponentDecl& c : m.components) enter_main(c.key);
  }

  bool stopped() const { return poll_.stopped(); }

  void add(NamedTemplate file) {
    ast::TemplateDecl& t = file.decl;
    const std::string& name = file.display_name;
    // A file of config entries alone holds settings beside the project.
    if (!t.config.empty() && t.resources.empty() && t.variables.empty() && t.outputs.empty() &&
        t.components.empty())
      return;
    // These keys are reported but never copied from other files; the main file's values stand.
    if (t.name) main_only("name", name);
    if (t.description) main_only("description", name);
    if (!t.config.empty()) main_only("config", name);
    if (!t.starlark.empty()) main_only("starlark", name);
    ast::TemplateDecl& into = merged_.decl;
    // Items are moved out of `file` into the merged template in file order. A refused item is left
    // behind and dropped with the file.
    for (ast::ResourceDecl& r : t.resources)
      if (claim("resource", r.name, name)) into.resources.push_back(std::move(r));
    for (auto& entry : t.variables)
      if (claim("variable", entry.first, name)) into.variables.push_back(std::move(entry));
    for (auto& entry : t.outputs)
      if (claim("output", entry.first, name)) into.outputs.push_back(std::move(entry));
    for (ast::ComponentDecl& c : t.components)
      if (claim("component", c.key, name)) into.components.push_back(std::move(c));
  }

  // Moves the result out, which leaves the merger empty. It is called once, at the end.
  MergedProject finish() { return std::move(merged_); }

 private:
  ast::SourceMap& table() { return merged_.source_map; }

  void enter_main(const std::string& name) {
    // After a stop, main names are no longer entered; the partial table is thrown away by the
    // caller.
    if (!poll_.step()) table()[name] = main_display_name_;
  }

  void main_only(std::string_view key, std::string_view file) {
    std::string message = "'";
    message += key;
    message += "' is only allowed in ";
    message += main_display_name_;
    message += ", found in ";
    message += file;
    merged_.diagnostics.push_back(diag::Diagnostic::error(std::move(message)));
  }

  // One table serves every kind: a name is taken once across resources,
  // variables, outputs and components.
  bool claim(std::string_view kind, const std::string& key, const std::string& file) {
    // Once stopped, every claim fails without a diagnostic, so nothing more is appended.
    if (poll_.step()) return false;
    // The first file to claim a name keeps it. A resource "db" in both Zemlor.yaml and
    // Zemlor.b.yaml gives "resource 'db' defined in both Zemlor.yaml and Zemlor.b.yaml". A
    // variable "x" followed by an output "x" gives "output 'x' defined in both …".
    auto [it, inserted] = table().try_emplace(key, file);
    if (inserted) return true;
    std::string message(kind);
    message += " '";
    message += key;
    message += "' defined in both ";
    message += it->second;
    message += " and ";
    message += file;
    merged_.diagnostics.push_back(diag::Diagnostic::error(std::move(message)));
    return false;
  }

  // Held as an owned string, since the caller's view need not outlive the merger.
  std::string main_display_name_;
  base::StopPoll poll_;
  MergedProject merged_;
};

}  // namespace

MergedProject merge_project_files(ast::TemplateDecl main, std::string_view main_display_name,
                                  std::vector<NamedTemplate> others, const base::StopCheck& should_stop) {
  Merger merger(std::move(main), main_display_name, should_stop);
  for (NamedTemplate& file : others) {
    // The stop is also tested after the last file, so a stop inside any add discards the whole
    // partial merge.
    if (merger.stopped()) break;
    merger.add(std::move(file));
  }
  if (!merger.stopped()) return merger.finish();
  MergedProject stopped;
  stopped.diagnostics.push_back(diag::Diagnostic::error(std::string(kLoadInterruptedMessage)));
  return stopped;
}

// ---- the project ------------------------------------------------------------------------

namespace {

constexpr uint32_t kFilesPerStopCheck = 16;

// The template and source map are left default-constructed and empty, so a failed load never
// carries part of a project.
LoadedProject failed_project(diag::Diagnostics diagnostics) {
  LoadedProject p;
  p.diagnostics = std::move(diagnostics);
  return p;
}

}  // namespace

LoadedProject load_project_dir(std::string_view dir, const Rendering* rendering,
                               const base::StopCheck& should_stop) {
  base::Outcome<ProjectFiles> found = find_project_files(dir, should_stop);
  if (!found.ok()) return failed_project({diag::Diagnostic::error(found.error)});
  // A null text makes load_found_project read the main file from disk.
  return load_found_project(*found.value, nullptr, rendering, should_stop);
}

LoadedProject load_found_project(const ProjectFiles& files, const std::string* main_text,
                                 const Rendering* rendering, const base::StopCheck& should_stop) {
  std::string main_name = display_name(files.main_file);
  base::Outcome<LoadedFile> main =
      main_text ? load_project_text(*main_text, main_name, rendering, should_stop)
                : load_project_file(files.main_file, main_name, rendering, should_stop);
  if (!main.ok()) return failed_project({diag::Diagnostic::error(main.error)});
  diag::Diagnostics diagnostics = std::move(main.value->diagnostics);
  // Errors in the main file end the load before any other file is opened.
  if (diag::has_errors(diagnostics)) return failed_project(std::move(diagnostics));

  std::vector<NamedTemplate> others;
  others.reserve(files.additional_files.size());
  // A file too small for its own reading to ask the check still takes an
  // open and a read: a directory of a hundred thousand takes seconds.
  base::StopPoll between_files(should_stop, kFilesPerStopCheck);
  for (const std::string& path : files.additional_files) {
    // An interruption is recorded as an error. It then fails the load at the has_errors test
    // below.
    if (between_files.step()) {
      diagnostics.push_back(diag::Diagnostic::error(std::string(kLoadInterruptedMessage)));
      break;
    }
    std::string name = display_name(path);
    base::Outcome<LoadedFile> file = load_project_file(path, name, rendering, should_stop);
    // A file that cannot be loaded is recorded and skipped, so one load reports every unreadable
    // file. Its message carries the display name ahead of the path already in the error.
    if (!file.ok()) {
      diagnostics.push_back(diag::Diagnostic::error(name + ": " + file.error));
      continue;
    }
    // Warnings from every file are kept, in file order, after the main file's.
    for (diag::Diagnostic& d : file.value->diagnostics) diagnostics.push_back(std::move(d));
    others.push_back(NamedTemplate{std::move(file.value->decl), std::move(name)});
  }
  // Any error from discovery of files, reading, rendering or parsing stops here, before merging.
  if (diag::has_errors(diagnostics)) return failed_project(std::move(diagnostics));

  MergedProject merged =
      merge_project_files(std::move(main.value->decl), main_name, std::move(others), should_stop);
  // Merge errors do not empty the result here. A stopped merge yields an empty template with its
  // interruption error. Otherwise the merged template comes without the dropped items, alongside
  // the errors that dropped them.
  for (diag::Diagnostic& d : merged.diagnostics) diagnostics.push_back(std::move(d));
  LoadedProject project;
  project.decl = std::move(merged.decl);
  project.source_map = std::move(merged.source_map);
  project.diagnostics = std::move(diagnostics);
  return project;
}

}  // namespace zemlor::project
