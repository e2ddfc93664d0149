// Checking against a schema. The layer answers whether the resources and
// invokes of a project match the types a schema declares, and offers the
// schema store (decoded in one pass), the type checks, the classification
// of their diagnostics, and the entry points of the checking functions and
// the schema queries.
#pragma once

#include "core/schema/name_table.h"
#include "core/schema/store.h"
#include "core/schema/classify.h"
#include "core/schema/type_check.h"
#include "core/schema/check_project.h"
#include "core/schema/query.h"
