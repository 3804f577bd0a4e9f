// The four version grammars, written twice on purpose, over one set of character classes.
//
// - The productions (class Grammar) are the rule. They are a hand-written matcher over byte
//   offsets that carries one pending error: the furthest failed test and what it would have
//   accepted, which becomes the caret report of a refused text. Grammar<false> compiles that
//   bookkeeping away and only answers whether the whole text matches.
// - The one-pass scans (class FastScan, in scan.hpp) accept semantic versions and dotted lists
//   while reading their values, with no error state. They serve the common case, an accepted text, at the
//   cost of one pass. Each routine carries the production it follows.
//
// A text is tried on the scan first (for Other, on Grammar<false>). A text the scan turns down
// goes to the productions with the pending error on; they either accept it after all (the
// productions decide) or report where it fails. The fuzz target checks that the two agree on
// every input.
#include "package/version/grammar.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "package/version/char_classes.hpp"
#include "package/version/scan.hpp"
#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"

namespace movra::version {

namespace {

// What a failed test says would have been accepted. Each kind occurs at most once in a list.
enum class Item : std::uint8_t {
    V,           // the literal 'v'
    Dot,         // the literal '.'
    Dash,        // the literal '-'
    Plus,        // the literal '+'
    Digit,       // label "digit"
    Integer,     // label "integer"
    TooLarge,    // label "integer up to 4294967295": a number whose value does not fit
    PartChar,    // label "alphanumeric or '-'"
    List,        // label "dot-separated list"
    Identifier,  // label "identifier"
    End,         // end of input
};
constexpr std::size_t item_kinds = 11;

ExpectedItem to_expected(Item item) noexcept {
    switch (item) {
        case Item::V: return ExpectedItem::lit(U'v');
        case Item::Dot: return ExpectedItem::lit(U'.');
        case Item::Dash: return ExpectedItem::lit(U'-');
        case Item::Plus: return ExpectedItem::lit(U'+');
        case Item::Digit: return ExpectedItem::named("digit");
        case Item::Integer: return ExpectedItem::named("integer");
        case Item::TooLarge: return ExpectedItem::named("integer up to 4294967295");
        case Item::PartChar: return ExpectedItem::named("alphanumeric or '-'");
        case Item::List: return ExpectedItem::named("dot-separated list");
        case Item::Identifier: return ExpectedItem::named("identifier");
        case Item::End: break;
    }
    return ExpectedItem::end();
}

// The furthest failure seen so far: its byte offset and what would have been accepted there.
// The found character and the span follow from the offset and the text, so they are only
// worked out when the error is reported. A fixed-size value: copying it is cheap, and it
// never allocates.
class PendingError {
public:
    bool present() const noexcept { return count_ != 0; }
    std::size_t position() const noexcept { return position_; }

    // A failed test at `q` that would have accepted `x`: a further failure replaces the
    // pending one, one at the same place adds to its list, an earlier one is ignored.
    void record(std::size_t q, Item x) noexcept {
        if (!present() || position_ < q) {
            position_ = q;
            items_[0] = x;
            count_ = 1;
        } else if (position_ == q) {
            append(x);
        }
    }

    // Folds in the error a labelled element left behind. At the same place, the longer list
    // goes first and the other list's new items follow it (on a tie the pending list is first).
    void merge(const PendingError& incoming) noexcept {
        if (!incoming.present()) return;
        if (!present() || position_ < incoming.position_) {
            *this = incoming;
            return;
        }
        if (position_ > incoming.position_) return;
        if (incoming.count_ > count_) {
            PendingError merged = incoming;
            for (std::uint8_t i = 0; i < count_; ++i) merged.append(items_[i]);
            *this = merged;
        } else {
            for (std::uint8_t i = 0; i < incoming.count_; ++i) append(incoming.items_[i]);
        }
    }

    // Run `element` as a labelled element starting at `start`: it sees no pending error of its
    // own, and what it leaves behind is merged into the pending error of the caller, as the
    // single item `label` when it failed right where the element began.
    template <class Element>
    auto labelled(Item label, std::size_t start, Element&& element) {
        const PendingError outer = *this;
        *this = PendingError{};
        auto result = std::forward<Element>(element)();
        PendingError inner = *this;
        *this = outer;
        if (inner.present()) {
            if (inner.position_ == start) {
                inner.items_[0] = label;
                inner.count_ = 1;
            }
            merge(inner);
        }
        return result;
    }

    ParseError to_parse_error(std::string_view text) const {
        ParseError error;
        error.position = position_;
        error.span_start = position_;
        error.span_end = position_;
        if (position_ < text.size()) {
            const auto decoded = unicode::decode_utf8(text, position_);
            error.found = decoded.c;
            error.span_end = position_ + decoded.size;
        }
        error.expected.reserve(count_);
        for (std::uint8_t i = 0; i < count_; ++i) error.expected.push_back(to_expected(items_[i]));
        return error;
    }

private:
    void append(Item x) noexcept {
        const Item* const first = items_.data();
        const Item* const last = first + count_;
        if (std::find(first, last, x) == last) items_[count_++] = x;
    }

    std::size_t position_ = 0;
    std::uint8_t count_ = 0;  // 0 while there is no pending error; never above item_kinds
    std::array<Item, item_kinds> items_{};
};

// The classes as the productions test them: each returns the byte length of the character at
// `p` (p < text size) when it belongs to the class, and 0 otherwise. Lambdas rather than
// functions, so that every class test is inlined into its loop.
constexpr auto identifier_start = [](std::string_view text, std::size_t p) noexcept -> std::size_t {
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x80) return is_ascii_letter(b) || b == '_' ? 1 : 0;
    const auto decoded = unicode::decode_utf8(text, p);
    return unicode::is_xid_start(decoded.c) ? decoded.size : 0;
};

constexpr auto identifier_continue = [](std::string_view text, std::size_t p) noexcept -> std::size_t {
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x80) return is_ascii_letter(b) || is_ascii_digit(b) || b == '_' ? 1 : 0;
    const auto decoded = unicode::decode_utf8(text, p);
    return unicode::is_xid_continue(decoded.c) ? decoded.size : 0;
};

constexpr std::size_t no_match = std::numeric_limits<std::size_t>::max();

// A piece of the text, as byte offsets [begin, end).
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Where the pieces of a matched semantic version lie.
struct SemVerShape {
    std::array<Range, 3> numbers;
    std::optional<Range> rc;
    std::optional<Range> meta;
};

struct NoPendingError {};

// The productions. With `Diagnose` off every error operation compiles to nothing.
template <bool Diagnose>
class Grammar {
public:
    explicit Grammar(std::string_view text) noexcept : text_(text) {}

    // semver := 'v'? number '.' number '.' number ('-' list)? ('+' list)? end
    bool semver(SemVerShape& shape) {
        std::size_t p = 0;
        literal(p, 'v', Item::V);
        for (std::size_t i = 0; i < shape.numbers.size(); ++i) {
            if (i > 0 && !literal(p, '.', Item::Dot)) return false;
            const std::size_t q = number(p);
            if (q == no_match) return false;
            shape.numbers[i] = {p, q};
            p = q;
        }
        shape.rc.reset();
        shape.meta.reset();
        if (literal(p, '-', Item::Dash)) {
            shape.rc = Range{p, list(p)};
            p = shape.rc->end;
        }
        if (literal(p, '+', Item::Plus)) {
            shape.meta = Range{p, list(p)};
            p = shape.meta->end;
        }
        return end(p);
    }

    // dot_separated := list end; the list always starts at 0 and ends at the text's end.
    bool dot_separated() { return end(list(0)); }

    // other := identifier-start identifier-continue* end; the value is the whole text.
    bool other() {
        std::size_t p = 0;
        if (!class_test(p, Item::Identifier, identifier_start)) return false;
        while (class_test(p, Item::Identifier, identifier_continue)) {
        }
        return end(p);
    }

    ParseError error() const {
        if constexpr (Diagnose) {
            return pending_.to_parse_error(text_);
        } else {
            return ParseError{};
        }
    }

private:
    // Runs `element` as a labelled element (only the diagnosing pass keeps track).
    template <class Element>
    auto labelled(Item label, std::size_t start, Element&& element) {
        if constexpr (Diagnose) {
            return pending_.labelled(label, start, std::forward<Element>(element));
        } else {
            return std::forward<Element>(element)();
        }
    }

    void expect(std::size_t q, Item x) noexcept {
        if constexpr (Diagnose) pending_.record(q, x);
    }

    // A single expected character; consumed on a match, recorded as expected otherwise.
    bool literal(std::size_t& p, char c, Item x) noexcept {
        if (p < text_.size() && text_[p] == c) {
            ++p;
            return true;
        }
        expect(p, x);
        return false;
    }

    // One character of a class, as a labelled element: a mismatch consumes nothing and leaves
    // the label as the only thing expected here. A match records nothing; a labelled element
    // that fails where it began with the label alone merges exactly as a record of the label
    // does, so a mismatch is that record.
    template <class Class>
    bool class_test(std::size_t& p, Item label, Class matches) noexcept {
        const std::size_t size = p < text_.size() ? matches(text_, p) : 0;
        if (size != 0) {
            p += size;
            return true;
        }
        expect(p, label);
        return false;
    }

    // class_test repeated until it fails: the run of single-byte members from `p`, then the one
    // failed test after it (a run of matches records nothing). Returns the offset after the run.
    template <class Byte>
    std::size_t byte_run(std::size_t p, Item label, Byte member) noexcept {
        const std::size_t n = text_.size();
        while (p < n && member(static_cast<unsigned char>(text_[p]))) ++p;
        expect(p, label);
        return p;
    }

    // end := the end of the text
    bool end(std::size_t p) noexcept {
        if (p == text_.size()) return true;
        expect(p, Item::End);
        return false;
    }

    // number := digit+   (labelled "integer"; each digit labelled "digit")
    // Returns the offset after the last digit, or no_match.
    // Digits whose value does not fit in 32 bits are no number: the match fails at the first
    // digit, which expected "integer up to 4294967295" and nothing else (no "digit" after the
    // last one). A single item merged at one place is exactly what a record does.
    std::size_t number(std::size_t p) {
        std::size_t last = p;
        while (last < text_.size() && is_ascii_digit(static_cast<unsigned char>(text_[last]))) ++last;
        if (!number_value(text_.substr(p, last - p))) {
            expect(p, Item::TooLarge);
            return no_match;
        }
        // The digits were read above: only the failed digit test after them remains.
        return labelled(Item::Integer, p, [&] {
            expect(last, Item::Digit);
            return last == p ? no_match : last;
        });
    }

    // part := part-char+   Returns the offset after the part, or no_match.
    std::size_t part(std::size_t p) noexcept {
        const std::size_t q = byte_run(p, Item::PartChar, is_part_byte);
        return q == p ? no_match : q;
    }

    // list := (part ('.' part)*)?   (labelled "dot-separated list")
    // Never fails; a '.' that no part follows is given back. Returns the offset after the list.
    std::size_t list(std::size_t p) {
        return labelled(Item::List, p, [&] {
            std::size_t q = part(p);
            if (q == no_match) return p;
            for (;;) {
                std::size_t after_dot = q;
                if (!literal(after_dot, '.', Item::Dot)) return q;
                const std::size_t next = part(after_dot);
                if (next == no_match) return q;
                q = next;
            }
        });
    }

    std::string_view text_;
    [[no_unique_address]] std::conditional_t<Diagnose, PendingError, NoPendingError> pending_;
};

std::string_view slice(std::string_view text, Range r) noexcept {
    return text.substr(r.begin, r.end - r.begin);
}

// The productions accept only numbers that fit, so every number of the shape has a value.
SemVer build_semver(std::string_view text, const SemVerShape& shape) {
    SemVer v;
    v.major = number_value(slice(text, shape.numbers[0])).value_or(0);
    v.minor = number_value(slice(text, shape.numbers[1])).value_or(0);
    v.patch = number_value(slice(text, shape.numbers[2])).value_or(0);
    v.present = static_cast<std::uint8_t>((shape.rc ? SemVer::has_rc : 0) | (shape.meta ? SemVer::has_meta : 0));
    if (v.present != 0) {
        v.lists = ListPair::from_dotted(shape.rc ? slice(text, *shape.rc) : std::string_view{},
                                        shape.meta ? slice(text, *shape.meta) : std::string_view{});
    }
    return v;
}


}  // namespace

// The productions alone, with the pending error on. They either accept the text after all (the
// productions are the rule, so their value is returned) or report where it fails.
Match<SemVer> settle_semver(std::string_view text) {
    SemVerShape shape;
    Grammar<true> diagnose(text);
    if (diagnose.semver(shape)) return build_semver(text, shape);
    return diagnose.error();
}

Match<DotSeparated> settle_dot_separated(std::string_view text) {
    Grammar<true> diagnose(text);
    if (diagnose.dot_separated()) return DotSeparated{Parts::from_dotted(text)};
    return diagnose.error();
}

Match<Other> settle_other(std::string_view text) {
    Grammar<true> diagnose(text);
    if (diagnose.other()) return Other{text};
    return diagnose.error();
}

// The alternatives share one grammar object, so the pending error of a failed alternative
// carries into the next one.
Match<Version> settle_version(std::string_view text) {
    SemVerShape shape;
    Grammar<true> diagnose(text);
    if (diagnose.semver(shape)) return Version{build_semver(text, shape)};
    if (diagnose.dot_separated()) return Version{DotSeparated{Parts::from_dotted(text)}};
    if (diagnose.other()) return Version{Other{text}};
    return diagnose.error();
}

namespace {

// The identifier grammar without its error bookkeeping: the whole text is its value.
std::optional<Other> scan_other_value(std::string_view text) {
    if (Grammar<false>(text).other()) return Other{text};
    return std::nullopt;
}

// Constructs a V from the scanned value, when there is one, in raw storage.
template <class V, class T>
bool place(std::optional<T>&& scanned, V* storage) {
    if (!scanned) return false;
    new (storage) V(std::move(*scanned));
    return true;
}

}  // namespace

// A Version: the one-pass scan, then the identifier grammar without its error bookkeeping.
bool scan_into(std::string_view text, Version* storage) {
    return FastScan(text).version([storage](auto&& v) { new (storage) Version(std::move(v)); }) ||
           place(scan_other_value(text), storage);
}
bool scan_into(std::string_view text, SemVer* storage) { return place(FastScan(text).semver(), storage); }
bool scan_into(std::string_view text, DotSeparated* storage) {
    return place(FastScan(text).dot_separated(), storage);
}
bool scan_into(std::string_view text, Other* storage) { return place(scan_other_value(text), storage); }

}  // namespace movra::version
