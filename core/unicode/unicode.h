// Unicode. The layer answers how code points are cased, classed and
// encoded, and offers the full case mappings, the character properties the
// readers ask about, and the UTF-8 helpers (namespace `zemlor::utf8`).
#pragma once

#include "core/unicode/case.h"
#include "core/unicode/properties.h"
#include "core/unicode/utf8.h"
