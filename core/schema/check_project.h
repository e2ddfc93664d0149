// The two checks of a project directory, each from the directory to its
// classified findings. Both load the project without rendering it, and
// neither fails for a fault of the project or the schema: faults are
// findings, and a schema that cannot be loaded counts as no schema. Both run
// on the calling thread alone and start no thread. Each asks its stop check
// every few thousand steps; once it says yes, the check ends early and what
// it returns is not to be relied on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"
#include "core/schema/classify.h"
#include "core/schema/type_check.h"

namespace zemlor::schema {

// The loading findings in their order, then those of the dependency graph of
// the merged template (built without a source map, so its messages name no
// files). Loading errors do not stop it: a project that failed to load has
// an empty template, whose graph adds nothing.
std::vector<ClassifiedDiagnostic> validate_and_classify(std::string_view project_dir,
                                                       const base::StopCheck& should_stop = {});

// With loading errors: all the loading findings, warnings among them.
// Otherwise, without a schema path or with a schema that cannot be loaded:
// none. Otherwise the type check's findings against the schema, within the
// limits; the loading warnings are not among them. The schema is loaded
// only once the project has loaded without errors.
std::vector<ClassifiedDiagnostic> type_check_project(std::string_view project_dir,
                                                     const std::optional<std::string>& schema_path,
                                                     const base::StopCheck& should_stop = {},
                                                     const FindingLimits& limits = {});

}  // namespace zemlor::schema
