// The guarded reader: the one way the program turns a user's path into the
// bytes it diagnoses.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace tabulix {

inline constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;  // 16 MiB, inclusive

// A regular .csv/.tsv/.txt file of at most 16 MiB, read whole and unchanged.
Result<std::string> ReadFile(const std::string& path);

}  // namespace tabulix
