// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF
// are not well formed. Shared by every reader of names and texts that come
// from programs, tables, map files and terminals.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrell::utf8 {

// Length of the well-formed sequence starting at s[i] (i < s.size()), or 0
// when the bytes there are not one; `code_point` receives its value.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* code_point = nullptr);

// Length of the longest well-formed prefix of `s`.
std::size_t valid_prefix(std::string_view s);

inline bool is_valid(std::string_view s) { return valid_prefix(s) == s.size(); }

}  // namespace vantrell::utf8
