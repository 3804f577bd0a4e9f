// Shared pieces of the two text forms and of the ordering of strings and lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movra::version {

using Parts = std::vector<std::string>;

// Appends the decimal text of `n` (no sign, no leading zeros).
void append_decimal(std::string& out, std::uint32_t n);

// Appends the items joined with "."; the length is computed before anything is written.
void append_joined(std::string& out, const Parts& items);

// Appends `s` in double quotes with the debug escapes (\0 \t \r \n \\ \" and \u{hex}).
void append_debug_string(std::string& out, std::string_view s);

// Appends "[" items in debug string form separated by ", " "]".
void append_debug_list(std::string& out, const Parts& items);

// Appends "None" or "Some(" list ")".
void append_debug_optional(std::string& out, const std::optional<Parts>& items);

// Unsigned byte order over UTF-8: <0, 0 or >0.
int compare_text(std::string_view a, std::string_view b) noexcept;

// Item by item; a list that runs out first is less.
int compare_lists(const Parts& a, const Parts& b) noexcept;

// Lengths first, then contents.
bool equal_text(std::string_view a, std::string_view b) noexcept;
bool equal_lists(const Parts& a, const Parts& b) noexcept;

}  // namespace movra::version
