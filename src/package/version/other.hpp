// The single-identifier value.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "package/version/text.hpp"

namespace movra::version {

struct Other {
    std::string value;
};

inline constexpr std::string_view other_source_id = "movra::package::version::other::Other";

void append_display(std::string& out, const Other& v);
void append_debug(std::string& out, const Other& v);

int compare(const Other& a, const Other& b) noexcept;
bool equal(const Other& a, const Other& b) noexcept;

std::variant<Other, std::string> parse_other(std::string_view text);

}  // namespace movra::version
