// The composer's entry point with the choice load() makes for itself.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

// load(), parsing on a second thread when the text has at least
// `pipeline_threshold` bytes (0: always, SIZE_MAX: never).
LoadResult load_with_threshold(std::string_view text, size_t pipeline_threshold,
                               Listener* listener = nullptr);

}  // namespace zemlor::yaml
