// The one-pass scan of the common case, an accepted semantic version or dotted list: a part of
// grammar.cpp, the only file that includes it, kept apart from the productions it follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "package/version/char_classes.hpp"
#include "package/version/mod.hpp"

namespace movra::version {

// Internal to grammar.cpp.
namespace {

// The accepting path, in one pass over the text: a semantic version or a dotted list, found by
// the same rules as the productions (grammar.cpp) but without their error bookkeeping. It says nothing
// about texts that match neither; those go to the productions.
class FastScan {
public:
    explicit FastScan(std::string_view text) noexcept : text_(text) {}

    // semver := 'v'? number '.' number '.' number ('-' list)? ('+' list)? end
    // A semantic version filling all of the text, or nullopt.
    std::optional<SemVer> semver() const {
        std::size_t p = 0;
        const std::size_t n = text_.size();
        if (p < n && text_[p] == 'v') ++p;
        std::uint32_t numbers[3];
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (p == n || text_[p] != '.') return std::nullopt;
                ++p;
            }
            // number := digit+
            // The value is read while scanning, in 32 bits (it may wrap); nine digits always fit,
            // longer numbers are read again, and one that does not fit is no number.
            const std::size_t start = p;
            std::uint32_t value = 0;
            while (p < n) {
                const unsigned digit = static_cast<unsigned char>(text_[p]) - unsigned{'0'};
                if (digit > 9) break;
                value = value * 10 + digit;
                ++p;
            }
            if (p == start) return std::nullopt;
            if (p - start > 9) {
                const auto fitting = number_value(text_.substr(start, p - start));
                if (!fitting) return std::nullopt;
                value = *fitting;
            }
            numbers[i] = value;
        }
        SemVer v;
        v.major = numbers[0];
        v.minor = numbers[1];
        v.patch = numbers[2];
        if (p == n) return v;
        std::string_view rc, meta;
        list_layout::Shape rc_shape, meta_shape;
        if (text_[p] == '-') {
            const std::size_t start = ++p;
            p = list(p, &rc_shape);
            rc = text_.substr(start, p - start);
            v.present |= SemVer::has_rc;
        }
        if (p < n && text_[p] == '+') {
            const std::size_t start = ++p;
            p = list(p, &meta_shape);
            meta = text_.substr(start, p - start);
            v.present |= SemVer::has_meta;
        }
        if (p != n) return std::nullopt;
        if (!rc.empty() || !meta.empty()) v.lists = ListPair::from_dotted(rc, meta, rc_shape, meta_shape);
        return v;
    }

    // dot_separated := list end
    // The whole text as a dotted list (the empty text is the empty list), or nullopt.
    std::optional<DotSeparated> dot_separated() const {
        if (text_.size() > one_pass_from) return dot_separated_in_one_pass();
        list_layout::Shape shape;
        if (list(0, &shape) != text_.size()) return std::nullopt;
        return DotSeparated{Parts::from_dotted(text_, shape)};
    }

    // version := semver | dot_separated | other, without the last alternative (left to the
    // productions): a semantic version, else a dotted list, else nullopt.
    std::optional<Version> version() const {
        if (auto v = semver()) return Version{std::move(*v)};
        if (auto v = dot_separated()) return Version{std::move(*v)};
        return std::nullopt;
    }

private:
    // Texts longer than any list kept inline are checked and copied in the same pass, so that
    // they are read only once.
    static constexpr std::size_t one_pass_from = 64;

    // dot_separated := list end, for a long text: the list is written while it is matched,
    // into room for the most items the text could hold, and dropped if the text turns out not
    // to be a list.
    std::optional<DotSeparated> dot_separated_in_one_pass() const {
        const std::size_t n = text_.size();
        // At most one item per two bytes, and a five-byte length for each 255-byte item.
        Parts::HeapWriter out(n, n / 2 + 1 + 4 * (n / 0xFF + 1));
        char* chars = out.chars();
        unsigned char* lengths = out.lengths();
        std::size_t count = 0;
        std::size_t q = 0;
        for (;;) {
            const std::size_t start = q;
            while (q < n && is_part_byte(static_cast<unsigned char>(text_[q]))) *chars++ = text_[q++];
            if (q == start) return std::nullopt;  // a list neither starts nor ends with a '.'
            if (q - start > item_length::max) throw std::bad_alloc();
            item_length::write(lengths, q - start);
            ++count;
            if (q == n) break;
            if (text_[q] != '.') return std::nullopt;
            ++q;
        }
        return DotSeparated{out.finish(count, static_cast<std::size_t>(chars - out.chars()),
                                       static_cast<std::size_t>(lengths - out.lengths()))};
    }

    // list := (part ('.' part)*)?  Returns the offset after it; a '.' no part follows is left.
    // Notes the list's shape into `shape` when given.
    std::size_t list(std::size_t p, list_layout::Shape* shape = nullptr) const noexcept {
        const std::size_t n = text_.size();
        list_layout::Shape found;
        std::size_t q = p;
        for (;;) {
            const std::size_t start = q;
            while (q < n && is_part_byte(static_cast<unsigned char>(text_[q]))) ++q;
            if (q == start) return p;  // only the first part can be missing: the list is empty
            found.add_item(q - start);
            if (!(q + 1 < n && text_[q] == '.' && is_part_byte(static_cast<unsigned char>(text_[q + 1])))) break;
            ++q;
        }
        if (shape != nullptr) *shape = found;
        return q;
    }

    std::string_view text_;
};

}  // namespace

}  // namespace movra::version
