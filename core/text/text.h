// Text helpers of the ground. The layer answers the small questions about
// bytes that every reader asks, and offers white-space sets and trims,
// text-keyed tables, unsigned decimals, searches, the counting sink that
// sizes an escaped text before it is made, the stack floor that recursions
// over nested input stop at, and the bounded edit distance of suggestions.
#pragma once

#include "core/text/decimal.h"
#include "core/text/edit_distance.h"
#include "core/text/measure.h"
#include "core/text/search.h"
#include "core/text/space.h"
#include "core/text/stack.h"
#include "core/text/table.h"
