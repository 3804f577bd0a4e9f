// The one-pass scan of the common case, an accepted semantic version or dotted list: a part of
// grammar.cpp, the only file that includes it, kept apart from the productions it follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "package/version/char_classes.hpp"
#include "package/version/mod.hpp"
#include "platform/attributes.hpp"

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
        ListStart unused;
        return semver_or_list_start<false>(&unused, nullptr);
    }

    // dot_separated := list end
    // The whole text as a dotted list (the empty text is the empty list), or nullopt.
    std::optional<DotSeparated> dot_separated() const {
        std::optional<DotSeparated> list;
        const auto emit = [&](DotSeparated&& v) { list.emplace(std::move(v)); };
        if (text_.size() > Parts::ShortWriter::max_chars) {
            finish_long_list(ListStart{}, emit);
        } else {
            Parts::ShortWriter out;
            finish_short_list(ListStart{}, out, emit);
        }
        return list;
    }

    // version := semver | dot_separated | other, without the last alternative (left to the
    // productions): `emit` is called with the semantic version, else with the dotted list, and
    // false is returned for any other text. A text that is no semantic version is read on as a
    // dotted list from where that scan stopped, and a short one's list is written as it is read,
    // from its first byte.
    template <class Emit>
    bool version(Emit&& emit) const {
        ListStart start;
        if (text_.size() <= Parts::ShortWriter::max_chars) {
            Parts::ShortWriter out;
            if (auto v = semver_or_list_start<true>(&start, out.chars())) {
                emit(std::move(*v));
                return true;
            }
            return finish_short_list(start, out, emit);
        }
        if (auto v = semver_or_list_start<false>(&start, nullptr)) {
            emit(std::move(*v));
            return true;
        }
        return finish_long_list(start, emit);
    }

private:
    // What the semantic-version scan read of a text it turned down, as the start of a dotted
    // list (every byte it takes is a part-char or a '.'): the items read whole, each followed by
    // its '.', end at ends[0 .. whole); the item being read starts at `item` and goes on at `at`.
    // ListStart{} is the start of the text.
    struct ListStart {
        std::size_t at;
        std::size_t item;
        std::size_t whole;
        std::size_t ends[2];
    };

    // The semantic version, or nullopt with `*start` saying where a dotted list goes on. With
    // `Staged`, each byte of the numbers and of a leading 'v' is also written to `chars` where a
    // dotted list of the same text has it (see finish_short_list); the text is then at most
    // Parts::ShortWriter::max_chars long.
    template <bool Staged>
    MOVRA_ALWAYS_INLINE std::optional<SemVer> semver_or_list_start(ListStart* start, char* chars) const {
        // Locals, which the characters written cannot alias.
        const char* const s = text_.data();
        const std::size_t n = text_.size();
        std::size_t p = 0;
        if (p < n && s[p] == 'v') {
            if constexpr (Staged) chars[0] = 'v';
            ++p;
        }
        start->item = 0;
        // A list goes on from `p`, in item `i` (that of number i), after i items read whole.
        const auto stop = [&](std::size_t i) -> std::optional<SemVer> {
            start->at = p;
            start->whole = i;
            return std::nullopt;
        };
        // The '.' after number i, which ends item i.
        const auto dot = [&](std::size_t i) {
            if (p == n || s[p] != '.') return false;
            start->ends[i] = p;
            start->item = ++p;
            return true;
        };
        SemVer v;
        if (!number<Staged>(p, 0, chars, v.major)) return stop(0);
        if (!dot(0)) return stop(0);
        if (!number<Staged>(p, 1, chars, v.minor)) return stop(1);
        if (!dot(1)) return stop(1);
        if (!number<Staged>(p, 2, chars, v.patch)) return stop(2);
        if (p == n) return v;
        const std::size_t after_numbers = p;
        std::string_view rc, meta;
        list_layout::Shape rc_shape, meta_shape;
        if (s[p] == '-') {
            const std::size_t first = ++p;
            p = list(p, &rc_shape);
            rc = text_.substr(first, p - first);
            v.present |= SemVer::has_rc;
        }
        if (p < n && s[p] == '+') {
            const std::size_t first = ++p;
            p = list(p, &meta_shape);
            meta = text_.substr(first, p - first);
            v.present |= SemVer::has_meta;
        }
        if (p != n) {
            // A list goes on in the third number's item, whatever followed it.
            p = after_numbers;
            return stop(2);
        }
        if (!rc.empty() || !meta.empty()) v.lists = ListPair::from_dotted(rc, meta, rc_shape, meta_shape);
        return v;
    }

    // number := digit+, from `p`, which it moves past the digits: number i of three, which is
    // item i of a list (after i dots), staged as semver_or_list_start says.
    // The value is read while scanning, in 32 bits (it may wrap); nine digits always fit, longer
    // numbers are read again, and one that does not fit is no number.
    template <bool Staged>
    MOVRA_ALWAYS_INLINE bool number(std::size_t& p, std::size_t i, char* chars, std::uint32_t& value) const noexcept {
        const char* const s = text_.data();
        const std::size_t n = text_.size();
        const std::size_t first = p;
        std::size_t q = p;
        std::uint32_t read = 0;
        while (q < n) {
            const unsigned digit = static_cast<unsigned char>(s[q]) - unsigned{'0'};
            if (digit > 9) break;
            if constexpr (Staged) chars[q - i] = s[q];
            read = read * 10 + digit;
            ++q;
        }
        p = q;
        if (q == first) return false;
        if (q - first > 9) {
            const auto fitting = number_value(std::string_view(s + first, q - first));
            if (!fitting) return false;
            read = *fitting;
        }
        value = read;
        return true;
    }

    // list end, from `start`, for a text of at most Parts::ShortWriter::max_chars bytes: each
    // byte of an item is written to the characters of `out` as it is read, at its offset in the
    // text less the dots before it (where the semantic-version scan wrote the bytes it read), and
    // each item's length as it ends. `emit` is called with the list; false when there is none.
    template <class Emit>
    MOVRA_ALWAYS_INLINE bool finish_short_list(const ListStart& start, Parts::ShortWriter& out, Emit&& emit) const {
        // Locals, which the characters written cannot alias.
        const char* const s = text_.data();
        const std::size_t n = text_.size();
        unsigned char* const lengths = out.lengths();
        if (n == 0) {
            emit(DotSeparated{out.finish(0, 0)});  // the empty list
            return true;
        }
        // The lengths of the items read whole.
        if (start.whole > 0) lengths[0] = static_cast<unsigned char>(start.ends[0]);
        if (start.whole > 1) lengths[1] = static_cast<unsigned char>(start.ends[1] - start.ends[0] - 1);
        std::size_t count = start.whole;
        std::size_t item = start.item;
        std::size_t q = start.at;
        for (;;) {
            char* chars = out.chars() + (q - count);
            while (q < n && is_part_byte(static_cast<unsigned char>(s[q]))) *chars++ = s[q++];
            if (q == item) return false;  // a list neither starts nor ends with a '.'
            lengths[count++] = static_cast<unsigned char>(q - item);
            if (q == n) break;
            if (s[q] != '.') return false;
            item = ++q;
        }
        // Every byte but the dots between the items is a character.
        emit(DotSeparated{out.finish(count, n + 1 - count)});
        return true;
    }

    // The same for a longer text: the list is written while it is matched, into room for the
    // most items the text could hold, and dropped if the text turns out not to be a list. The
    // items read before `start` are copied whole.
    template <class Emit>
    bool finish_long_list(const ListStart& start, Emit&& emit) const {
        const char* const s = text_.data();
        const std::size_t n = text_.size();
        // At most one item per two bytes, and a five-byte length for each 255-byte item.
        Parts::HeapWriter out(n, n / 2 + 1 + 4 * (n / 0xFF + 1));
        char* chars = out.chars();
        unsigned char* lengths = out.lengths();
        const auto copy = [&](std::size_t from, std::size_t to) {
            std::memcpy(chars, s + from, to - from);
            chars += to - from;
        };
        std::size_t count = 0;
        for (std::size_t from = 0; count < start.whole; from = start.ends[count++] + 1) {
            if (start.ends[count] - from > item_length::max) throw std::bad_alloc();
            copy(from, start.ends[count]);
            item_length::write(lengths, start.ends[count] - from);
        }
        copy(start.item, start.at);
        std::size_t item = start.item;
        std::size_t q = start.at;
        for (;;) {
            while (q < n && is_part_byte(static_cast<unsigned char>(s[q]))) *chars++ = s[q++];
            if (q == item) return false;  // a list neither starts nor ends with a '.'
            if (q - item > item_length::max) throw std::bad_alloc();
            item_length::write(lengths, q - item);
            ++count;
            if (q == n) break;
            if (s[q] != '.') return false;
            item = ++q;
        }
        emit(DotSeparated{out.finish(count, static_cast<std::size_t>(chars - out.chars()),
                                     static_cast<std::size_t>(lengths - out.lengths()))});
        return true;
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
