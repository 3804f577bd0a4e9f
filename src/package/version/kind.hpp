// The kind tags, defined once: each kind of value starts with its tag (see the picture at the top
// of lists.hpp), and values of different kinds are ordered by it.
#pragma once

#include <cstdint>

namespace movra::version {

enum Kind : std::uint8_t { semver_kind = 0, dot_separated_kind = 1, other_kind = 2 };

}  // namespace movra::version
