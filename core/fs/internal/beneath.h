// Opening a path beneath a directory descriptor, for read_file_within. The
// kernel's own resolution (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) is used where it is offered; elsewhere a walk opens
// one component at a time with O_NOFOLLOW. Both refuse the same paths.
#pragma once

#include <optional>
#include <string>

#include "core/fs/fs.h"

namespace zemlor::fs {

enum class Resolution { Kernel, Walk };

// read_file_within with the resolution chosen; Kernel falls back on the walk
// where the kernel, or a sandbox around the process, refuses openat2.
FileRead read_file_within(const std::string& root, const std::string& path,
                          std::optional<size_t> limit, Resolution resolution);

}  // namespace zemlor::fs
