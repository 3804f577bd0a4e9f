// The semantic version: text forms and ordering.
#include "package/version/semver.hpp"

#include <cstring>

#include "package/version/display.hpp"

namespace movra::version {

// ListPair block: a header of the two counts, the bytes their lengths take (four bytes each) and
// the characters of the first list (eight bytes), then the lengths of both lists, then the
// characters of both.
namespace {

constexpr std::size_t pair_header = 24;

struct PairHeader {
    std::uint32_t n1, n2, l1, l2;
    std::uint64_t c1;
};

PairHeader read_header(const unsigned char* block) noexcept {
    PairHeader h;
    std::memcpy(&h.n1, block, 4);
    std::memcpy(&h.n2, block + 4, 4);
    std::memcpy(&h.l1, block + 8, 4);
    std::memcpy(&h.l2, block + 12, 4);
    std::memcpy(&h.c1, block + 16, 8);
    return h;
}

}  // namespace

unsigned char* ListPair::allocate(const list_layout::Shape& first, const list_layout::Shape& second) {
    list_layout::check(first);
    list_layout::check(second);
    if (first.count + second.count == 0) return nullptr;
    const std::size_t size =
        pair_header + first.length_bytes + second.length_bytes + first.chars + second.chars;
    auto* block = static_cast<unsigned char*>(::operator new(size));
    const auto n1 = static_cast<std::uint32_t>(first.count);
    const auto n2 = static_cast<std::uint32_t>(second.count);
    const auto l1 = static_cast<std::uint32_t>(first.length_bytes);
    const auto l2 = static_cast<std::uint32_t>(second.length_bytes);
    const auto c1 = static_cast<std::uint64_t>(first.chars);
    std::memcpy(block, &n1, 4);
    std::memcpy(block + 4, &n2, 4);
    std::memcpy(block + 8, &l1, 4);
    std::memcpy(block + 12, &l2, 4);
    std::memcpy(block + 16, &c1, 8);
    return block;
}

PartsView ListPair::view(int which) const noexcept {
    if (block_ == nullptr) return {};
    const PairHeader h = read_header(block_);
    const unsigned char* lengths1 = block_ + pair_header;
    const char* chars1 = reinterpret_cast<const char*>(lengths1 + h.l1 + h.l2);
    if (which == 0) return {lengths1, chars1, h.n1};
    return {lengths1 + h.l1, chars1 + h.c1, h.n2};
}

ListPair::ListPair(PartsView first, PartsView second) {
    const auto s1 = list_layout::shape_of(first), s2 = list_layout::shape_of(second);
    unsigned char* block = allocate(s1, s2);
    if (block == nullptr) return;
    unsigned char* lengths1 = block + pair_header;
    char* chars1 = reinterpret_cast<char*>(lengths1 + s1.length_bytes + s2.length_bytes);
    list_layout::write(lengths1, chars1, first);
    list_layout::write(lengths1 + s1.length_bytes, chars1 + s1.chars, second);
    block_ = block;
}

ListPair ListPair::from_dotted(std::string_view first, std::string_view second) {
    return from_dotted(first, second, list_layout::shape_of_dotted(first), list_layout::shape_of_dotted(second));
}

ListPair ListPair::from_dotted(std::string_view first, std::string_view second, const list_layout::Shape& s1,
                               const list_layout::Shape& s2) {
    ListPair pair;
    unsigned char* block = pair.allocate(s1, s2);
    if (block == nullptr) return pair;
    unsigned char* lengths1 = block + pair_header;
    char* chars1 = reinterpret_cast<char*>(lengths1 + s1.length_bytes + s2.length_bytes);
    list_layout::write_dotted(lengths1, chars1, first);
    list_layout::write_dotted(lengths1 + s1.length_bytes, chars1 + s1.chars, second);
    pair.block_ = block;
    return pair;
}

ListPair::ListPair(const ListPair& other) {
    if (other.block_ == nullptr) return;
    const PairHeader h = read_header(other.block_);
    const std::size_t size = pair_header + h.l1 + h.l2 + h.c1 + other.second().total_chars();
    block_ = static_cast<unsigned char*>(::operator new(size));
    std::memcpy(block_, other.block_, size);
}

ListPair& ListPair::operator=(const ListPair& other) {
    if (this != &other) {
        ListPair copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ListPair& ListPair::operator=(ListPair&& other) noexcept {
    if (this != &other) {
        ::operator delete(block_);
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SemVer::SemVer(std::uint32_t major_, std::uint32_t minor_, std::uint32_t patch_,
               std::optional<PartsView> rc_, std::optional<PartsView> meta_)
    : present(static_cast<std::uint8_t>((rc_ ? has_rc : 0) | (meta_ ? has_meta : 0))),
      major(major_),
      minor(minor_),
      patch(patch_),
      lists(rc_.value_or(PartsView{}), meta_.value_or(PartsView{})) {}

void SemVer::set_rc(std::optional<PartsView> rc_) {
    lists = ListPair(rc_.value_or(PartsView{}), lists.second());
    present = static_cast<std::uint8_t>((present & ~has_rc) | (rc_ ? has_rc : 0));
}

void SemVer::set_meta(std::optional<PartsView> meta_) {
    lists = ListPair(lists.first(), meta_.value_or(PartsView{}));
    present = static_cast<std::uint8_t>((present & ~has_meta) | (meta_ ? has_meta : 0));
}

int compare_pre_releases(const SemVer& a, const SemVer& b) noexcept {
    const bool a_rc = (a.present & SemVer::has_rc) != 0;
    const bool b_rc = (b.present & SemVer::has_rc) != 0;
    if (!a_rc) return b_rc ? 1 : 0;
    if (!b_rc) return -1;
    return compare_lists(a.lists.first(), b.lists.first());
}

void append_display(std::string& out, const SemVer& v) {
    append_form(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const SemVer& v) {
    append_form(out, [&](auto& sink) { emit_debug(sink, v); });
}

}  // namespace movra::version
