// Projects. The layer answers what a project directory holds once found,
// loaded and merged, and offers the file discovery and loading of a project,
// the resolution of literal values, and the project loads of the execution
// plan and the exports, which return a `LoadFailure` instead of raising.
#pragma once

#include "core/project/files.h"
#include "core/project/literal_resolve.h"
#include "core/project/plan_and_export_load.h"
