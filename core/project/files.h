// Project files: a project is a directory holding one main file (Zemlor.yaml,
// else Zemlor.yml) and, beside it, further project files (Zemlor.*.yaml or
// Zemlor.*.yml). This component finds them, loads each one (rendering it with
// Jinja first when a context is given, and then checking that the rendered
// text is YAML), and merges the parsed templates into one template with a map
// from every declared name to the file that declares it.
//
// Faults are values: discovery and reading give error texts, everything else
// Diagnostic records. Files are named by their display name in messages about
// declarations and rendering, by their path in failures to read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"

namespace zemlor::jinja {
struct JinjaContext;
struct ProcessEnvironment;
}  // namespace zemlor::jinja

namespace zemlor::project {

inline constexpr std::string_view kMainFileName = "Zemlor.yaml";
inline constexpr std::string_view kAlternateMainFileName = "Zemlor.yml";

struct ProjectFiles {
  std::string main_file;                      // the directory joined with the main file name
  std::vector<std::string> additional_files;  // sorted by path
};

// What rendering project files takes: the context and the process
// environment, read once for the whole load, and the caller's stop check,
// asked during every render (empty: never asked).
struct Rendering {
  const jinja::JinjaContext& context;
  const jinja::ProcessEnvironment& environment;
  base::StopCheck should_stop = {};
};

// The main file and the other project files of `dir`, or "no Zemlor.yaml found
// in {dir}" / "failed to read directory {dir}: {reason}". The stop check is
// asked every few thousand entries of the directory; once it says yes, the
// error is kDiscoveryInterruptedMessage.
base::Outcome<ProjectFiles> find_project_files(std::string_view dir,
                                               const base::StopCheck& should_stop = {});

inline constexpr std::string_view kDiscoveryInterruptedMessage = "listing interrupted";

// True for the names of further project files: "Zemlor." followed by any
// text, then ".yaml" or ".yml" (so "Zemlor..yaml" is one, the main file names
// are not).
bool is_project_file_name(std::string_view name);

// The last component of a path when it is valid UTF-8, else "Zemlor.yaml".
std::string display_name(std::string_view path);

// A path or name as text: each ill-formed UTF-8 subsequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

// The largest project file read. A template's parse takes several times its
// text, and a rendered text may not pass 256 MiB either; a project of ten
// thousand resources is a few megabytes.
inline constexpr size_t kMaxProjectFileBytes = size_t{256} << 20;

// The whole content of a regular file (symbolic links followed) as bytes,
// or the reason it cannot be: the operating system's error ("{text} (os error
// {n})"), or a file that is not regular (read without blocking on a FIFO) in
// the same form. With `limit`, a file of more bytes is refused as too large
// ("File too large (os error 27)"), from its status or, when that shows
// less, once that many have been read. The stop check is asked between steps
// of the read.
base::Outcome<std::string> read_file_bytes(const std::string& path,
                                           std::optional<size_t> limit = std::nullopt,
                                           const base::StopCheck& should_stop = {});

// A project file as UTF-8 text, within kMaxProjectFileBytes: invalid UTF-8
// is a reason too.
base::Outcome<std::string> read_text_file(const std::string& path);

struct LoadedFile {
  ast::TemplateDecl decl;
  diag::Diagnostics diagnostics;
};

// The check of a rendered text: none when the YAML reader accepts it, else
// "YAML validation failed for {display_name}: " and the formatted Jinja
// diagnostic, whose kind and suggestion tell the likely cause. The stop
// check is asked while the text is read, as by yaml::load.
std::optional<std::string> check_rendered_yaml(std::string_view rendered, std::string_view display_name,
                                               const base::StopCheck& should_stop = {});

// Reads, optionally renders and checks, and parses one file; an error text
// ("failed to read {path}: {reason}", "Jinja preprocessing failed for
// {display_name}: ...", "YAML validation failed for {display_name}: ...")
// when it cannot be parsed at all. Without a rendering the file is never
// rendered. The stop check is asked while the YAML is read and parsed; once
// it says yes, the file's diagnostics end with the reader's interruption.
base::Outcome<LoadedFile> load_project_file(const std::string& path, std::string_view display_name,
                                            const Rendering* rendering,
                                            const base::StopCheck& should_stop = {});
// The same for a file's text already read: the error texts are those after
// the read.
base::Outcome<LoadedFile> load_project_text(std::string_view text, std::string_view display_name,
                                            const Rendering* rendering,
                                            const base::StopCheck& should_stop = {});

struct NamedTemplate {
  ast::TemplateDecl decl;
  std::string display_name;
};

struct MergedProject {
  ast::TemplateDecl decl;
  ast::SourceMap source_map;
  diag::Diagnostics diagnostics;
};

// The main template with the declarations of the other files appended in
// order. Main-only keys in another file and names declared twice are errors;
// the offending items are left out. The stop check is asked every few
// thousand names; once it says yes, the result is the empty project with the
// error kLoadInterruptedMessage.
MergedProject merge_project_files(ast::TemplateDecl main, std::string_view main_display_name,
                                  std::vector<NamedTemplate> others,
                                  const base::StopCheck& should_stop = {});

// The error of a project load, or a merge, that its stop check stopped.
inline constexpr std::string_view kLoadInterruptedMessage = "loading interrupted";

struct LoadedProject {
  ast::TemplateDecl decl;      // the empty template when discovery or any file failed
  ast::SourceMap source_map;  // empty whenever `decl` is
  diag::Diagnostics diagnostics;     // in the order they arose
};

// Discovers, loads and merges the project in `dir`. The files are rendered
// only when a rendering is given; the YAML as load_project_file reads it.
// The stop check is asked while the directory is listed, while each file is
// read and parsed, between the files and while they are merged; a stopped
// load is a failed one, its last error the reader's interruption or
// kLoadInterruptedMessage.
LoadedProject load_project_dir(std::string_view dir, const Rendering* rendering,
                               const base::StopCheck& should_stop = {});

// The same for the files a discovery found, with the main file's text when
// the caller has read it already (it is then not read again), else null.
LoadedProject load_found_project(const ProjectFiles& files, const std::string* main_text,
                                 const Rendering* rendering, const base::StopCheck& should_stop = {});

}  // namespace zemlor::project
