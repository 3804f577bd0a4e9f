// The semantic version: text forms, ordering and the parse operation.
#include "package/version/semver.hpp"

#include <cstring>

#include "diagnostics/report.hpp"
#include "package/version/display.hpp"
#include "package/version/grammar.hpp"

namespace movra::version {

// ListPair block: [count 1][count 2][end offsets of list 1][end offsets of list 2][chars 1][chars 2],
// counts and offsets four bytes each; offsets count from the start of their own list's characters.
unsigned char* ListPair::allocate(std::size_t first_count, std::size_t first_chars,
                                  std::size_t second_count, std::size_t second_chars) {
    if (first_count + second_count == 0) return nullptr;
    const std::size_t size = 8 + heap_list::bytes(first_count, first_chars) +
                             heap_list::bytes(second_count, second_chars);
    auto* block = static_cast<unsigned char*>(::operator new(size));
    const auto n1 = static_cast<std::uint32_t>(first_count);
    const auto n2 = static_cast<std::uint32_t>(second_count);
    std::memcpy(block, &n1, 4);
    std::memcpy(block + 4, &n2, 4);
    return block;
}

PartsView ListPair::view(int which) const noexcept {
    if (block_ == nullptr) return {};
    std::uint32_t n1, n2;
    std::memcpy(&n1, block_, 4);
    std::memcpy(&n2, block_ + 4, 4);
    const unsigned char* ends1 = block_ + 8;
    const unsigned char* ends2 = ends1 + 4 * std::size_t{n1};
    const char* chars1 = reinterpret_cast<const char*>(ends2 + 4 * std::size_t{n2});
    const PartsView first(ends1, chars1, n1, true);
    if (which == 0) return first;
    return {ends2, chars1 + first.total_chars(), n2, true};
}

ListPair::ListPair(PartsView first, PartsView second) {
    const std::size_t c1 = first.total_chars(), c2 = second.total_chars();
    block_ = allocate(first.size(), c1, second.size(), c2);
    if (block_ == nullptr) return;
    unsigned char* ends1 = block_ + 8;
    unsigned char* ends2 = ends1 + 4 * first.size();
    char* chars1 = reinterpret_cast<char*>(ends2 + 4 * second.size());
    heap_list::write(ends1, chars1, first);
    heap_list::write(ends2, chars1 + c1, second);
}

ListPair ListPair::from_dotted(std::string_view first, std::string_view second) {
    ListPair pair;
    const std::size_t n1 = heap_list::count_dotted(first), n2 = heap_list::count_dotted(second);
    const std::size_t c1 = first.size() - (n1 == 0 ? 0 : n1 - 1);
    const std::size_t c2 = second.size() - (n2 == 0 ? 0 : n2 - 1);
    pair.block_ = pair.allocate(n1, c1, n2, c2);
    if (pair.block_ == nullptr) return pair;
    unsigned char* ends1 = pair.block_ + 8;
    unsigned char* ends2 = ends1 + 4 * n1;
    char* chars1 = reinterpret_cast<char*>(ends2 + 4 * n2);
    heap_list::write_dotted(ends1, chars1, first);
    heap_list::write_dotted(ends2, chars1 + c1, second);
    return pair;
}

ListPair::ListPair(const ListPair& other) {
    if (other.block_ == nullptr) return;
    const PartsView a = other.first(), b = other.second();
    const std::size_t size = 8 + 4 * (a.size() + b.size()) + a.total_chars() + b.total_chars();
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

void append_display(std::string& out, const SemVer& v) {
    append_measured(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const SemVer& v) {
    append_measured(out, [&](auto& sink) { emit_debug(sink, v); });
}

std::variant<SemVer, std::string> parse_semver(std::string_view text) {
    auto m = match_semver(text);
    if (auto* v = std::get_if<SemVer>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), semver_source_id);
}

}  // namespace movra::version
