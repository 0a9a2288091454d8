// How much one file may hold, and the sentences that say so: a file as large
// as a spreadsheet's users send (1 GiB), as many records as a sheet holds
// rows (1,048,576, the header among them), as many fields as it holds
// columns (16,384), and a bound on the cells that keeps one analysis within
// memory. Every stage that enforces a limit reads it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tabulix {

inline constexpr int64_t kMaxFileBytes = int64_t{1} << 30;  // 1 GiB, inclusive
inline constexpr std::size_t kMaxRecords = 1'048'576;       // header included
inline constexpr std::size_t kMaxFields = 16'384;           // in one record
inline constexpr std::size_t kMaxCells = 50'000'000;        // in the whole text

// The sentence of a file over the size limit: the reason its diagnosis
// covers only its first part (a parse error, as the other limits), and the
// refusal of a reader that was not asked for a first part.
inline constexpr std::string_view kFileTooLarge = "The selected file exceeds the 1 GiB limit";

// What a reader read of a file: all of it, or, since it goes on past
// kMaxFileBytes, its first part, up to the end of its last line within the
// limit. A first part is diagnosed as the records before a parse error are,
// and cannot be exported.
enum class Extent { Whole, FirstPart };
// Decoding's, for bytes over it from any caller.
inline constexpr std::string_view kBytesTooLarge =
    "Tabulix supports files up to 1 GiB. No file was changed";
// The parser's: the records before the limit are kept and diagnosed.
inline constexpr std::string_view kTooManyRecords = "Tabulix supports at most 1,048,576 records";
inline constexpr std::string_view kTooManyFields =
    "Tabulix supports at most 16,384 fields in a record";
inline constexpr std::string_view kTooManyCells = "Tabulix supports at most 50,000,000 cells";

}  // namespace tabulix
