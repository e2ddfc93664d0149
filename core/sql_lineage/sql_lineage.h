// SQL lineage. The layer answers which tables, columns, jobs and dbt models
// of a project feed which, and offers the lineage export (its graph, its
// context and its entry points) and the SQL analyses it runs, which the
// benchmarks drive on their own: script splitting, the analysis of a text on
// a parser thread and the textual fallback scan.
#pragma once

#include "core/sql_lineage/lineage.h"
#include "core/sql_lineage/script_split.h"
#include "core/sql_lineage/parser_answers.h"
#include "core/sql_lineage/parser_thread.h"
#include "core/sql_lineage/textual_scan.h"
