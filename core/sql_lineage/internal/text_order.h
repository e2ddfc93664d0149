// The order of many distinct texts by their bytes, for the builder's ids:
// millions of them at the rows' bound, sharing long prefixes
// ("bq://{project}/{dataset}/{table}#"), where a sort that compares the
// texts themselves reads both from memory at every comparison and most of
// what it reads is the prefix they share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/base.h"

namespace zemlor::sql_lineage {

// The numbers of `texts` (all distinct), the smallest text's first, a text
// before every longer one it begins. Sorted sixteen bytes at a time: each
// round reads the next sixteen bytes of every text still tied with others
// into integers and sorts the tied run by those, so that a text is read once a
// round and a run that shares the round's bytes is passed over without a
// sort. Each text read or moved is a step of `poll`; false once it says stop.
bool order_texts(const std::vector<std::string_view>& texts, std::vector<uint32_t>& order,
                 base::StopPoll& poll);

}  // namespace zemlor::sql_lineage
