// The JSON reader and writer. The layer answers what a JSON text holds,
// as a tree or as a stream of records, and offers the value tree and its
// parser, the scanner the record readers stand on, the errors with their
// position and the writer of strings and numbers.
#pragma once

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/json/simd.h"
#include "core/json/scanner.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
