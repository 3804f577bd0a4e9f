// Fuzz target for the text forms, the ordering and the storage of version values built with arbitrary contents.
//
// The input is cut into a small pool of byte strings (any bytes: malformed UTF-8, NUL, dots),
// from which a plain model of three values of each kind is assembled; the values are built from
// the models in one of several ways. Lists are often sized right at the edge between the inline
// and the heap layout of Parts. Each value must hold exactly its model's contents however it was
// built, copied, moved or changed; its display form must match an independent rendering, its
// debug form must read back to the model (malformed bytes as U+FFFD) and be valid UTF-8 without
// raw control characters, and compare/equal must form a total order that agrees with an
// independent reference order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "package/version/forms.hpp"
#include "package/version/grammar_testing.hpp"
#include "package/version/mod.hpp"
#include "unicode/tables.hpp"

namespace {

namespace mv = movra::version;
using fuzz::escaped;

// ---- models: the fields of each kind in plain standard containers ------------------------------

using List = std::vector<std::string>;
using MaybeList = std::optional<List>;

struct SemVerModel {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    MaybeList rc;
    MaybeList meta;
};
struct DotModel {
    List parts;
};
struct OtherModel {
    std::string value;
};
using VersionModel = std::variant<SemVerModel, DotModel, OtherModel>;

template <class M>
struct ValueOf;
template <>
struct ValueOf<SemVerModel> {
    using type = mv::SemVer;
};
template <>
struct ValueOf<DotModel> {
    using type = mv::DotSeparated;
};
template <>
struct ValueOf<OtherModel> {
    using type = mv::Other;
};

constexpr std::size_t slot = mv::Parts::slot_bytes;

std::string joined(const List& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '.';
        out += parts[i];
    }
    return out;
}

std::string describe(const List& parts) { return "[" + escaped(joined(parts)) + "] of " + std::to_string(parts.size()); }

// The dotted text that stands for the list, if one does: no item may hold a '.', and a single
// empty item would read back as no item at all.
std::optional<std::string> dotted(const List& parts) {
    for (const auto& p : parts) {
        if (p.find('.') != std::string::npos) return std::nullopt;
    }
    if (parts.size() == 1 && parts[0].empty()) return std::nullopt;
    return joined(parts);
}

// ---- building models from the input ----------------------------------------------------------

class Builder {
public:
    Builder(const std::uint8_t* data, std::size_t size) : fdp_(data, size) {
        const auto n = fdp_.ConsumeIntegralInRange<std::size_t>(1, 6);
        for (std::size_t i = 0; i < n; ++i) pool_.push_back(fdp_.ConsumeRandomLengthString(64));
    }

    // 0 .. n-1
    std::size_t pick(std::size_t n) { return fdp_.ConsumeIntegralInRange<std::size_t>(0, n - 1); }

    std::string text() { return pool_[pick(pool_.size())]; }

    // Mostly a few items from the pool. Otherwise a list whose item count plus character count,
    // which decides between the inline and the heap layout, lies within two of the slot size;
    // with more items than that the items are empty.
    List list() {
        if (pick(3) != 0) {
            List out(pick(5));
            for (auto& p : out) p = text();
            return out;
        }
        const std::size_t count = 1 + pick(slot + 1);
        const std::size_t weight = slot - 2 + pick(4);
        std::size_t chars = weight > count ? weight - count : 0;
        List out(count);
        for (auto& p : out) {
            p = text();
            p.resize(std::min(p.size(), chars));
            chars -= p.size();
        }
        const char fill = filler();
        out.back().append(chars, fill);
        return out;
    }

    MaybeList maybe_list() {
        if (!fdp_.ConsumeBool()) return std::nullopt;
        return list();
    }

    // Small numbers most of the time, so that values often tie on them.
    std::uint32_t number() {
        switch (fdp_.ConsumeIntegralInRange(0, 3)) {
            case 0: return 0xFFFFFFFFu;
            case 1: return fdp_.ConsumeIntegral<std::uint32_t>();
            default: return fdp_.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        }
    }

    SemVerModel semver() {
        SemVerModel m;
        m.major = number();
        m.minor = number();
        m.patch = number();
        m.rc = maybe_list();
        m.meta = maybe_list();
        return m;
    }

    DotModel dot_separated() { return {list()}; }

    // Sometimes a length at the edge of the inline layout (one item: 1 + characters).
    OtherModel other() {
        std::string value = text();
        if (pick(3) == 0) {
            const std::size_t length = slot - 3 + pick(4);
            const char fill = filler();
            value.resize(length, fill);
        }
        return {value};
    }

    std::size_t kind() { return pick(3); }
    std::size_t path() { return pick(3); }

private:
    char filler() { return static_cast<char>(fdp_.ConsumeIntegral<std::uint8_t>()); }

    FuzzedDataProvider fdp_;
    std::vector<std::string> pool_;
};

// ---- building values from models -------------------------------------------------------------

std::optional<mv::Parts> parts_of(const MaybeList& l) {
    if (!l) return std::nullopt;
    return mv::Parts(*l);
}

std::optional<mv::PartsView> view_of(const std::optional<mv::Parts>& p) {
    if (!p) return std::nullopt;
    return p->view();
}

// The full constructor, or the numbers first and the two lists set afterwards in either order
// (the second setter then runs with the other list present).
mv::SemVer make(const SemVerModel& m, std::size_t path) {
    const auto rc = parts_of(m.rc);
    const auto meta = parts_of(m.meta);
    if (path == 0) return mv::SemVer(m.major, m.minor, m.patch, view_of(rc), view_of(meta));
    mv::SemVer v(m.major, m.minor, m.patch);
    if (path == 1) {
        v.set_rc(view_of(rc));
        v.set_meta(view_of(meta));
    } else {
        v.set_meta(view_of(meta));
        v.set_rc(view_of(rc));
    }
    return v;
}

// From the items, from a view of them, or from the dotted text where one stands for them.
mv::DotSeparated make(const DotModel& m, std::size_t path) {
    mv::Parts direct(m.parts);
    if (path == 1) return mv::DotSeparated(mv::Parts(direct.view()));
    if (path == 2) {
        if (const auto text = dotted(m.parts)) return mv::DotSeparated(mv::Parts::from_dotted(*text));
    }
    return mv::DotSeparated(std::move(direct));
}

mv::Other make(const OtherModel& m, std::size_t) { return mv::Other(m.value); }

// ---- contents: a value holds exactly its model -------------------------------------------------

bool holds(mv::PartsView v, const List& l) {
    if (v.size() != l.size() || v.empty() != l.empty()) return false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (v[i] != l[i]) return false;
        chars += l[i].size();
    }
    std::size_t i = 0;
    for (const std::string_view item : v) {
        if (i >= l.size() || item != l[i++]) return false;
    }
    if (i != l.size() || v.total_chars() != chars) return false;
    return l.empty() || (v.front() == l.front() && v.back() == l.back());
}

bool holds(const mv::Parts& p, const List& l) {
    if (p.size() != l.size() || p.empty() != l.empty()) return false;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (p[i] != l[i]) return false;
    }
    if (!l.empty() && (p.front() != l.front() || p.back() != l.back())) return false;
    return holds(p.view(), l);
}

bool holds(std::optional<mv::PartsView> v, const MaybeList& l) {
    if (v.has_value() != l.has_value()) return false;
    return !l || holds(*v, *l);
}

bool holds(const mv::SemVer& v, const SemVerModel& m) {
    return v.major == m.major && v.minor == m.minor && v.patch == m.patch && holds(v.rc(), m.rc) &&
           holds(v.meta(), m.meta);
}

bool holds(const mv::DotSeparated& v, const DotModel& m) { return holds(v.parts, m.parts); }

bool holds(const mv::Other& v, const OtherModel& m) { return v.value() == m.value; }

// The kind, get_if and visit must all name the model's kind, and the held value its contents.
bool holds(const mv::Version& v, const VersionModel& m) {
    const int kinds = (v.get_if<mv::SemVer>() != nullptr) + (v.get_if<mv::DotSeparated>() != nullptr) +
                      (v.get_if<mv::Other>() != nullptr);
    if (kinds != 1 || static_cast<std::size_t>(v.kind()) != m.index()) return false;
    return std::visit(
        [&](const auto& model) {
            using T = typename ValueOf<std::decay_t<decltype(model)>>::type;
            const T* held = v.get_if<T>();
            const bool visited = v.visit([&](const auto& x) {
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, T>) {
                    return &x == held;
                } else {
                    return false;
                }
            });
            return held != nullptr && visited && holds(*held, model);
        },
        m);
}

// Every way of building a list stores the same items: from the items, from an initializer
// list, from a view with narrow or wide offsets, from dotted text, as a single item, and
// within a list pair, built from views or from dotted texts.
void check_lists(const List& a, const List& b) {
    const mv::Parts pa(a);
    const mv::Parts pb(b);
    FUZZ_CHECK(holds(pa, a) && holds(pb, b), describe(a) + " / " + describe(b));

    const mv::ListPair pair(pa, pb);
    FUZZ_CHECK(holds(pair.first(), a) && holds(pair.second(), b), describe(a) + " / " + describe(b));
    const mv::Parts from_wide(pair.first());
    const mv::Parts from_narrow(pa.view());
    FUZZ_CHECK(holds(from_wide, a) && holds(from_narrow, a) && from_wide == pa, describe(a));

    std::optional<mv::ListPair> original(pair);
    const mv::ListPair copy(*original);
    original.reset();
    FUZZ_CHECK(holds(copy.first(), a) && holds(copy.second(), b), describe(a) + " / " + describe(b));

    const auto da = dotted(a);
    const auto db = dotted(b);
    if (da) FUZZ_CHECK(holds(mv::Parts::from_dotted(*da), a), describe(a));
    if (da && db) {
        const auto from_text = mv::ListPair::from_dotted(*da, *db);
        FUZZ_CHECK(holds(from_text.first(), a) && holds(from_text.second(), b), describe(a) + " / " + describe(b));
    }
    switch (a.size()) {
        case 0: FUZZ_CHECK(holds(mv::Parts{}, a), describe(a)); break;
        case 1:
            FUZZ_CHECK(holds(mv::Parts::single(a[0]), a), describe(a));
            FUZZ_CHECK(holds(mv::Parts{a[0]}, a), describe(a));
            break;
        case 2: FUZZ_CHECK((holds(mv::Parts{a[0], a[1]}, a)), describe(a)); break;
        case 3: FUZZ_CHECK((holds(mv::Parts{a[0], a[1], a[2]}, a)), describe(a)); break;
        default: break;
    }
}

// ---- the display form, rendered independently --------------------------------------------------

std::string reference_display(const SemVerModel& m) {
    std::string out = std::to_string(m.major) + "." + std::to_string(m.minor) + "." + std::to_string(m.patch);
    if (m.rc) out += "-" + joined(*m.rc);
    if (m.meta) out += "+" + joined(*m.meta);
    return out;
}
std::string reference_display(const DotModel& m) { return joined(m.parts); }
std::string reference_display(const OtherModel& m) { return m.value; }
std::string reference_display(const VersionModel& m) {
    return std::visit([](const auto& held) { return reference_display(held); }, m);
}

// ---- reading the debug form back -------------------------------------------------------------

// Reads a debug form and checks its every character on the way: strings are quoted, escapes
// are the six short ones or \u{hex} (lowercase, no leading zeros) and used exactly for the
// characters that need them, and nothing else is a raw control character.
class DebugReader {
public:
    explicit DebugReader(std::string_view s) : s_(s) {}

    void lit(std::string_view expected) {
        FUZZ_CHECK(s_.substr(i_, expected.size()) == expected, context());
        i_ += expected.size();
    }

    bool try_lit(std::string_view expected) {
        if (s_.substr(i_, expected.size()) != expected) return false;
        i_ += expected.size();
        return true;
    }

    std::uint32_t number() {
        const std::size_t start = i_;
        std::uint64_t value = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - start < 11) {
            value = value * 10 + static_cast<std::uint64_t>(s_[i_++] - '0');
        }
        FUZZ_CHECK(i_ > start && value <= 0xFFFFFFFFu, context());
        FUZZ_CHECK(s_[start] != '0' || i_ == start + 1, context());  // no leading zeros
        return static_cast<std::uint32_t>(value);
    }

    std::string string() {
        lit("\"");
        std::string out;
        for (;;) {
            FUZZ_CHECK(i_ < s_.size(), context());
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c == '\\') {
                out += escape();
                continue;
            }
            const fuzz::Step st = fuzz::utf8_step(s_, i_);
            FUZZ_CHECK(!st.malformed, context());
            FUZZ_CHECK(!(st.c < 0x20 || (st.c >= 0x7F && st.c < 0xA0)), context());
            FUZZ_CHECK(!movra::unicode::needs_debug_escape(st.c), context());
            out.append(s_.substr(i_, st.size));
            i_ += st.size;
        }
    }

    List list() {
        lit("[");
        List out;
        if (try_lit("]")) return out;
        for (;;) {
            out.push_back(string());
            if (try_lit("]")) return out;
            lit(", ");
        }
    }

    MaybeList optional_list() {
        if (try_lit("None")) return std::nullopt;
        lit("Some(");
        auto out = list();
        lit(")");
        return out;
    }

    void finish() { FUZZ_CHECK(i_ == s_.size(), context()); }

private:
    std::string escape() {
        ++i_;
        FUZZ_CHECK(i_ < s_.size(), context());
        const char e = s_[i_++];
        switch (e) {
            case '0': return std::string(1, '\0');
            case 't': return "\t";
            case 'r': return "\r";
            case 'n': return "\n";
            case '\\': return "\\";
            case '"': return "\"";
            case 'u': break;
            default: FUZZ_CHECK(false, context());
        }
        lit("{");
        const std::size_t start = i_;
        std::uint32_t cp = 0;
        while (i_ < s_.size() && i_ - start < 7 &&
               ((s_[i_] >= '0' && s_[i_] <= '9') || (s_[i_] >= 'a' && s_[i_] <= 'f'))) {
            const char h = s_[i_++];
            cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
        }
        FUZZ_CHECK(i_ > start && s_[start] != '0', context());
        lit("}");
        const auto c = static_cast<char32_t>(cp);
        FUZZ_CHECK(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), context());
        FUZZ_CHECK(movra::unicode::needs_debug_escape(c), context());
        FUZZ_CHECK(c != 0 && c != U'\t' && c != U'\r' && c != U'\n', context());  // short escapes
        std::string out;
        fuzz::append_utf8(out, c);
        return out;
    }

    std::string context() const {
        return "at byte " + std::to_string(i_) + " of " + escaped(s_);
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Lists as the debug form shows them: every malformed byte of a string becomes U+FFFD.
List lossy(const List& parts) {
    List out;
    for (const auto& p : parts) out.push_back(fuzz::lossy(p));
    return out;
}
MaybeList lossy(const MaybeList& parts) {
    if (!parts) return std::nullopt;
    return lossy(*parts);
}

void read_body(DebugReader& r, const SemVerModel& m) {
    r.lit("SemVer { major: ");
    FUZZ_CHECK(r.number() == m.major, "major");
    r.lit(", minor: ");
    FUZZ_CHECK(r.number() == m.minor, "minor");
    r.lit(", patch: ");
    FUZZ_CHECK(r.number() == m.patch, "patch");
    r.lit(", rc: ");
    FUZZ_CHECK(r.optional_list() == lossy(m.rc), "rc");
    r.lit(", meta: ");
    FUZZ_CHECK(r.optional_list() == lossy(m.meta), "meta");
    r.lit(" }");
}

void read_body(DebugReader& r, const DotModel& m) {
    r.lit("DotSeparated { parts: ");
    FUZZ_CHECK(r.list() == lossy(m.parts), "parts");
    r.lit(" }");
}

void read_body(DebugReader& r, const OtherModel& m) {
    r.lit("Other { value: ");
    FUZZ_CHECK(r.string() == fuzz::lossy(m.value), "value");
    r.lit(" }");
}

void read_body(DebugReader& r, const VersionModel& m) {
    r.lit("Version::");
    std::visit([&](const auto& held) { read_body(r, held); }, m);
}

// ---- the reference order ---------------------------------------------------------------------

int sign(int x) { return (x > 0) - (x < 0); }

int reference_compare(std::string_view a, std::string_view b) {
    const auto ua = [&](std::size_t i) { return static_cast<unsigned char>(a[i]); };
    const auto ub = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (ua(i) != ub(i)) return ua(i) < ub(i) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int reference_compare(const List& a, const List& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int r = reference_compare(a[i], b[i]); r != 0) return r;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int reference_compare(const SemVerModel& a, const SemVerModel& b) {
    const auto ta = std::tie(a.major, a.minor, a.patch), tb = std::tie(b.major, b.minor, b.patch);
    if (ta != tb) return ta < tb ? -1 : 1;
    if (!a.rc || !b.rc) return (a.rc ? -1 : 0) + (b.rc ? 1 : 0);  // the release ranks above
    return reference_compare(*a.rc, *b.rc);
}
int reference_compare(const DotModel& a, const DotModel& b) { return reference_compare(a.parts, b.parts); }
int reference_compare(const OtherModel& a, const OtherModel& b) { return reference_compare(a.value, b.value); }
int reference_compare(const VersionModel& a, const VersionModel& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    return std::visit(
        [&](const auto& held) {
            using M = std::decay_t<decltype(held)>;
            return reference_compare(held, std::get<M>(b));
        },
        a);
}

// ---- checks ----------------------------------------------------------------------------------

// Memory of `size` bytes with guard bytes on both sides, for the writers that write straight
// into memory of an exact length: what a writer puts outside its length shows in the guards.
class Guarded {
public:
    static constexpr std::size_t guard = 16;
    static constexpr char fill = static_cast<char>(0xA5);

    explicit Guarded(std::size_t size) : size_(size), bytes_(size + 2 * guard, fill) {}
    char* data() noexcept { return bytes_.data() + guard; }
    std::string_view view() const noexcept { return {bytes_.data() + guard, size_}; }
    bool guards_intact() const noexcept {
        const auto intact = [](auto first, auto last) {
            return std::all_of(first, last, [](char c) { return c == fill; });
        };
        return intact(bytes_.begin(), bytes_.begin() + guard) && intact(bytes_.end() - guard, bytes_.end());
    }

private:
    std::size_t size_;
    std::string bytes_;
};

// The exact-length writers against the forms made through the buffer: the display form is
// written whole, with its ASCII bit right; the debug form, when the writer takes it (no string
// in it needs an escape), is the same text. Neither writes a byte outside its length.
template <class T>
void check_exact_writers(const T& v, const std::string& shown, const std::string& dbg) {
    Guarded display_memory(mv::display_size(v));
    const unsigned char bits = mv::write_display(display_memory.data(), v);
    FUZZ_CHECK(display_memory.guards_intact(), escaped(shown));
    FUZZ_CHECK(display_memory.view() == shown, escaped(shown));
    const bool ascii = std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    FUZZ_CHECK(((bits & 0x80) == 0) == ascii, escaped(shown));

    Guarded debug_memory(mv::debug_size(v));
    const bool taken = mv::write_debug(debug_memory.data(), v);
    FUZZ_CHECK(debug_memory.guards_intact(), escaped(dbg));
    if (taken) FUZZ_CHECK(debug_memory.view() == dbg, escaped(dbg));
}

template <class T, class M>
void check_forms(const T& v, const M& m) {
    FUZZ_CHECK(holds(v, m), mv::debug(v));

    const std::string shown = mv::display(v);
    FUZZ_CHECK(shown == reference_display(m), escaped(shown));
    // The staged form, where the value stages, is the same, and only plain ASCII stages.
    char staged[mv::staged_bytes];
    if (const std::size_t size = mv::stage_display(staged, v); size != mv::not_staged) {
        FUZZ_CHECK(std::string_view(staged, size) == shown, escaped(shown));
        FUZZ_CHECK(std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
                   escaped(shown));
    }

    const std::string dbg = mv::debug(v);
    // Malformed bytes are shown as U+FFFD, so the debug form is valid UTF-8 for any content.
    FUZZ_CHECK(fuzz::valid_utf8(dbg), escaped(dbg));
    check_exact_writers(v, shown, dbg);
    DebugReader reader(dbg);
    read_body(reader, m);
    reader.finish();
}

template <class T>
T& same_object(T& v) {
    return v;
}

// Copies, by construction or by assignment over a value with storage of its own, are equal to
// the original and own their contents: they outlive it. A value moved from takes a new value.
template <class T, class M>
void check_copies(const T& v, const M& m, const T& unrelated) {
    const std::string dbg = mv::debug(v);
    const auto same = [&](const T& x) { return holds(x, m) && mv::equal(x, v) && mv::debug(x) == dbg; };

    std::optional<T> original(v);
    const T copied(*original);
    T assigned(unrelated);
    assigned = *original;
    T moved_into(unrelated);
    T source(*original);
    T moved(std::move(source));
    moved_into = std::move(moved);
    original.reset();
    FUZZ_CHECK(same(copied) && same(assigned) && same(moved_into), dbg);

    static_cast<void>(mv::debug(source));  // moved from: unspecified, but readable
    source = copied;
    moved = unrelated;
    FUZZ_CHECK(same(source), dbg);
    FUZZ_CHECK(mv::equal(moved, unrelated) && mv::debug(moved) == mv::debug(unrelated), dbg);

    assigned = same_object(assigned);
    FUZZ_CHECK(same(assigned), dbg);
    moved_into = std::move(same_object(moved_into));
    moved_into = copied;
    FUZZ_CHECK(same(moved_into), dbg);
}

// Setting one list leaves the other as it was, also when the new list is a view into the
// value's own storage.
void check_setters(const mv::SemVer& v, const SemVerModel& m, const mv::SemVer& donor, const SemVerModel& dm) {
    const auto expect = [&](const mv::SemVer& w, const MaybeList& rc, const MaybeList& meta) {
        return w.major == m.major && w.minor == m.minor && w.patch == m.patch && holds(w.rc(), rc) &&
               holds(w.meta(), meta);
    };
    const std::string dbg = mv::debug(v);
    {
        mv::SemVer w = v;
        w.set_rc(donor.rc());
        FUZZ_CHECK(expect(w, dm.rc, m.meta), dbg + " <- rc " + mv::debug(donor));
        w.set_meta(donor.meta());
        FUZZ_CHECK(expect(w, dm.rc, dm.meta), dbg + " <- meta " + mv::debug(donor));
    }
    {
        mv::SemVer w = v;
        w.set_meta(donor.meta());
        FUZZ_CHECK(expect(w, m.rc, dm.meta), dbg + " <- meta " + mv::debug(donor));
        w.set_rc(std::nullopt);
        FUZZ_CHECK(expect(w, std::nullopt, dm.meta), dbg);
        w.set_meta(std::nullopt);
        FUZZ_CHECK(expect(w, std::nullopt, std::nullopt), dbg);
    }
    {
        mv::SemVer w = v;
        w.set_rc(w.meta());
        FUZZ_CHECK(expect(w, m.meta, m.meta), dbg);
    }
    {
        mv::SemVer w = v;
        w.set_meta(w.rc());
        FUZZ_CHECK(expect(w, m.rc, m.rc), dbg);
    }
    {
        mv::SemVer w = v;
        w.set_rc(w.rc());
        w.set_meta(w.meta());
        FUZZ_CHECK(expect(w, m.rc, m.meta), dbg);
    }
}

bool well_formed_parts(const List& parts) {
    return std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
        return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '-';
               });
    });
}

// Values whose contents the grammar can produce come back from their display form unchanged.
void check_parse_back(const mv::SemVer& v, const SemVerModel& m) {
    if ((m.rc && !well_formed_parts(*m.rc)) || (m.meta && !well_formed_parts(*m.meta))) return;
    auto parsed = mv::match_semver(mv::display(v));
    const auto* w = std::get_if<mv::SemVer>(&parsed);
    FUZZ_CHECK(w != nullptr && mv::equal(*w, v) && holds(*w, m), escaped(mv::display(v)));
}
void check_parse_back(const mv::DotSeparated& v, const DotModel& m) {
    if (!well_formed_parts(m.parts)) return;
    auto parsed = mv::match_dot_separated(mv::display(v));
    const auto* w = std::get_if<mv::DotSeparated>(&parsed);
    FUZZ_CHECK(w != nullptr && holds(*w, m), escaped(mv::display(v)));
}
void check_parse_back(const mv::Other& v, const OtherModel& m) {
    auto parsed = mv::match_other(mv::display(v));
    if (const auto* w = std::get_if<mv::Other>(&parsed)) FUZZ_CHECK(w->value() == m.value, escaped(m.value));
}

// compare and equal over every ordered pair and triple: a total order, equal exactly when the
// comparison is 0, and the same answers as the reference order.
template <class T, class M>
void check_order(const std::array<T, 3>& values, const std::array<M, 3>& models) {
    for (std::size_t i = 0; i < 3; ++i) {
        const T& a = values[i];
        FUZZ_CHECK(mv::compare(a, a) == 0 && mv::equal(a, a), mv::debug(a));
        for (std::size_t j = 0; j < 3; ++j) {
            const T& b = values[j];
            const int ab = mv::compare(a, b);
            const auto pair = [&] { return mv::debug(a) + " vs " + mv::debug(b); };
            FUZZ_CHECK(ab >= -1 && ab <= 1, pair());
            FUZZ_CHECK(ab == -mv::compare(b, a), pair());
            FUZZ_CHECK(mv::equal(a, b) == (ab == 0), pair());
            FUZZ_CHECK(mv::equal(a, b) == mv::equal(b, a), pair());
            FUZZ_CHECK(ab == sign(reference_compare(models[i], models[j])), pair());
            for (const T& c : values) {
                if (ab <= 0 && mv::compare(b, c) <= 0) FUZZ_CHECK(mv::compare(a, c) <= 0, pair());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Builder in(data, size);
    const std::array<SemVerModel, 3> semver_models{in.semver(), in.semver(), in.semver()};
    const std::array<DotModel, 3> dot_models{in.dot_separated(), in.dot_separated(), in.dot_separated()};
    const std::array<OtherModel, 3> other_models{in.other(), in.other(), in.other()};

    const std::array<mv::SemVer, 3> semvers{make(semver_models[0], in.path()), make(semver_models[1], in.path()),
                                            make(semver_models[2], in.path())};
    const std::array<mv::DotSeparated, 3> dotted{make(dot_models[0], in.path()), make(dot_models[1], in.path()),
                                                 make(dot_models[2], in.path())};
    const std::array<mv::Other, 3> others{make(other_models[0], 0), make(other_models[1], 0),
                                          make(other_models[2], 0)};

    // Versions hold copies of the values above.
    std::array<VersionModel, 3> version_models;
    const auto version = [&](std::size_t i) {
        switch (in.kind()) {
            case 0: version_models[i] = semver_models[i]; return mv::Version(semvers[i]);
            case 1: version_models[i] = dot_models[i]; return mv::Version(dotted[i]);
            default: version_models[i] = other_models[i]; return mv::Version(others[i]);
        }
    };
    const std::array<mv::Version, 3> versions{version(0), version(1), version(2)};

    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t next = (i + 1) % 3;
        check_forms(semvers[i], semver_models[i]);
        check_forms(dotted[i], dot_models[i]);
        check_forms(others[i], other_models[i]);
        check_forms(versions[i], version_models[i]);
        check_copies(semvers[i], semver_models[i], semvers[next]);
        check_copies(dotted[i], dot_models[i], dotted[next]);
        check_copies(others[i], other_models[i], others[next]);
        check_copies(versions[i], version_models[i], versions[next]);
        check_setters(semvers[i], semver_models[i], semvers[next], semver_models[next]);
        check_lists(dot_models[i].parts, dot_models[next].parts);
        check_parse_back(semvers[i], semver_models[i]);
        check_parse_back(dotted[i], dot_models[i]);
        check_parse_back(others[i], other_models[i]);
    }

    // The build list takes no part in order or equality.
    mv::SemVer rebuilt = semvers[0];
    rebuilt.set_meta(semvers[1].meta());
    FUZZ_CHECK(mv::equal(rebuilt, semvers[0]) && mv::compare(rebuilt, semvers[0]) == 0, mv::debug(rebuilt));

    check_order(semvers, semver_models);
    check_order(dotted, dot_models);
    check_order(others, other_models);
    check_order(versions, version_models);
    return 0;
}
