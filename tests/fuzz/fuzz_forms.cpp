// Fuzz target for the text forms and the ordering of version values built with arbitrary contents.
//
// The input is cut into a small pool of byte strings (any bytes: malformed UTF-8, NUL, dots),
// from which three values of each kind are assembled. Each value's display form must match an
// independent rendering, its debug form must read back to the value (malformed bytes as U+FFFD)
// and be valid UTF-8 without raw control characters, and compare/equal must form a total order
// that agrees with an independent reference order.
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
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "package/version/mod.hpp"
#include "unicode/tables.hpp"

namespace {

namespace mv = movra::version;
using fuzz::escaped;

// ---- building values from the input ----------------------------------------------------------

class Builder {
public:
    Builder(const std::uint8_t* data, std::size_t size) : fdp_(data, size) {
        const auto n = fdp_.ConsumeIntegralInRange<std::size_t>(1, 6);
        for (std::size_t i = 0; i < n; ++i) pool_.push_back(fdp_.ConsumeRandomLengthString(64));
    }

    std::string text() { return pool_[fdp_.ConsumeIntegralInRange<std::size_t>(0, pool_.size() - 1)]; }

    mv::Parts parts() {
        mv::Parts out(fdp_.ConsumeIntegralInRange<std::size_t>(0, 4));
        for (auto& p : out) p = text();
        return out;
    }

    std::optional<mv::Parts> optional_parts() {
        if (!fdp_.ConsumeBool()) return std::nullopt;
        return parts();
    }

    // Small numbers most of the time, so that values often tie on them.
    std::uint32_t number() {
        switch (fdp_.ConsumeIntegralInRange(0, 3)) {
            case 0: return 0xFFFFFFFFu;
            case 1: return fdp_.ConsumeIntegral<std::uint32_t>();
            default: return fdp_.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        }
    }

    mv::SemVer semver() {
        mv::SemVer v;
        v.major = number();
        v.minor = number();
        v.patch = number();
        v.rc = optional_parts();
        v.meta = optional_parts();
        return v;
    }

    mv::DotSeparated dot_separated() { return {parts()}; }
    mv::Other other() { return {text()}; }
    std::size_t kind() { return fdp_.ConsumeIntegralInRange<std::size_t>(0, 2); }

private:
    FuzzedDataProvider fdp_;
    std::vector<std::string> pool_;
};

// ---- the display form, rendered independently --------------------------------------------------

std::string joined(const mv::Parts& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "." : "") + parts[i];
    return out;
}

std::string reference_display(const mv::SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (v.rc) out += "-" + joined(*v.rc);
    if (v.meta) out += "+" + joined(*v.meta);
    return out;
}
std::string reference_display(const mv::DotSeparated& v) { return joined(v.parts); }
std::string reference_display(const mv::Other& v) { return v.value; }
std::string reference_display(const mv::Version& v) {
    return std::visit([](const auto& held) { return reference_display(held); }, v.value);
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

    mv::Parts list() {
        lit("[");
        mv::Parts out;
        if (try_lit("]")) return out;
        for (;;) {
            out.push_back(string());
            if (try_lit("]")) return out;
            lit(", ");
        }
    }

    std::optional<mv::Parts> optional_list() {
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

// Values as the debug form shows them: every malformed byte of a string becomes U+FFFD.
mv::Parts lossy(const mv::Parts& parts) {
    mv::Parts out;
    for (const auto& p : parts) out.push_back(fuzz::lossy(p));
    return out;
}
std::optional<mv::Parts> lossy(const std::optional<mv::Parts>& parts) {
    if (!parts) return std::nullopt;
    return lossy(*parts);
}

void read_body(DebugReader& r, const mv::SemVer& v) {
    r.lit("SemVer { major: ");
    FUZZ_CHECK(r.number() == v.major, "major");
    r.lit(", minor: ");
    FUZZ_CHECK(r.number() == v.minor, "minor");
    r.lit(", patch: ");
    FUZZ_CHECK(r.number() == v.patch, "patch");
    r.lit(", rc: ");
    FUZZ_CHECK(r.optional_list() == lossy(v.rc), "rc");
    r.lit(", meta: ");
    FUZZ_CHECK(r.optional_list() == lossy(v.meta), "meta");
    r.lit(" }");
}

void read_body(DebugReader& r, const mv::DotSeparated& v) {
    r.lit("DotSeparated { parts: ");
    FUZZ_CHECK(r.list() == lossy(v.parts), "parts");
    r.lit(" }");
}

void read_body(DebugReader& r, const mv::Other& v) {
    r.lit("Other { value: ");
    FUZZ_CHECK(r.string() == fuzz::lossy(v.value), "value");
    r.lit(" }");
}

void read_body(DebugReader& r, const mv::Version& v) {
    r.lit("Version::");
    std::visit([&](const auto& held) { read_body(r, held); }, v.value);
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

int reference_compare(const mv::Parts& a, const mv::Parts& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int r = reference_compare(a[i], b[i]); r != 0) return r;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int reference_compare(const mv::SemVer& a, const mv::SemVer& b) {
    const auto ta = std::tie(a.major, a.minor, a.patch), tb = std::tie(b.major, b.minor, b.patch);
    if (ta != tb) return ta < tb ? -1 : 1;
    if (!a.rc || !b.rc) return (a.rc ? -1 : 0) + (b.rc ? 1 : 0);  // the release ranks above
    return reference_compare(*a.rc, *b.rc);
}
int reference_compare(const mv::DotSeparated& a, const mv::DotSeparated& b) {
    return reference_compare(a.parts, b.parts);
}
int reference_compare(const mv::Other& a, const mv::Other& b) {
    return reference_compare(a.value, b.value);
}
int reference_compare(const mv::Version& a, const mv::Version& b) {
    if (a.value.index() != b.value.index()) return a.value.index() < b.value.index() ? -1 : 1;
    return std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            return reference_compare(held, std::get<T>(b.value));
        },
        a.value);
}

// ---- checks ----------------------------------------------------------------------------------

template <class T>
void check_forms(const T& v) {
    const std::string shown = mv::display(v);
    FUZZ_CHECK(shown == reference_display(v), escaped(shown));

    const std::string dbg = mv::debug(v);
    // Malformed bytes are shown as U+FFFD, so the debug form is valid UTF-8 for any content.
    FUZZ_CHECK(fuzz::valid_utf8(dbg), escaped(dbg));
    DebugReader reader(dbg);
    read_body(reader, v);
    reader.finish();

    // Copies are independent values equal to the original.
    const T copy = v;
    FUZZ_CHECK(mv::equal(copy, v) && mv::debug(copy) == dbg, escaped(dbg));
}

bool well_formed_parts(const mv::Parts& parts) {
    return std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
        return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '-';
               });
    });
}

// Values whose contents the grammar can produce come back from their display form unchanged.
void check_parse_back(const mv::SemVer& v) {
    if ((v.rc && !well_formed_parts(*v.rc)) || (v.meta && !well_formed_parts(*v.meta))) return;
    auto parsed = mv::parse_semver(mv::display(v));
    const auto* w = std::get_if<mv::SemVer>(&parsed);
    FUZZ_CHECK(w != nullptr && mv::equal(*w, v) && w->meta == v.meta, escaped(mv::display(v)));
}
void check_parse_back(const mv::DotSeparated& v) {
    if (!well_formed_parts(v.parts)) return;
    auto parsed = mv::parse_dot_separated(mv::display(v));
    const auto* w = std::get_if<mv::DotSeparated>(&parsed);
    FUZZ_CHECK(w != nullptr && w->parts == v.parts, escaped(mv::display(v)));
}
void check_parse_back(const mv::Other& v) {
    auto parsed = mv::parse_other(mv::display(v));
    if (const auto* w = std::get_if<mv::Other>(&parsed)) FUZZ_CHECK(w->value == v.value, escaped(v.value));
}

// compare and equal over every ordered pair and triple: a total order, equal exactly when the
// comparison is 0, and the same answers as the reference order.
template <class T>
void check_order(const std::array<T, 3>& values) {
    for (const T& a : values) {
        FUZZ_CHECK(mv::compare(a, a) == 0 && mv::equal(a, a), mv::debug(a));
        for (const T& b : values) {
            const int ab = mv::compare(a, b);
            const std::string pair = mv::debug(a) + " vs " + mv::debug(b);
            FUZZ_CHECK(ab >= -1 && ab <= 1, pair);
            FUZZ_CHECK(ab == -mv::compare(b, a), pair);
            FUZZ_CHECK(mv::equal(a, b) == (ab == 0), pair);
            FUZZ_CHECK(mv::equal(a, b) == mv::equal(b, a), pair);
            FUZZ_CHECK(ab == sign(reference_compare(a, b)), pair);
            for (const T& c : values) {
                if (ab <= 0 && mv::compare(b, c) <= 0) FUZZ_CHECK(mv::compare(a, c) <= 0, pair);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Builder in(data, size);
    const std::array<mv::SemVer, 3> semvers{in.semver(), in.semver(), in.semver()};
    const std::array<mv::DotSeparated, 3> dotted{in.dot_separated(), in.dot_separated(),
                                                 in.dot_separated()};
    const std::array<mv::Other, 3> others{in.other(), in.other(), in.other()};
    std::array<mv::Version, 3> versions;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        switch (in.kind()) {
            case 0: versions[i].value = semvers[i]; break;
            case 1: versions[i].value = dotted[i]; break;
            default: versions[i].value = others[i]; break;
        }
    }

    for (std::size_t i = 0; i < 3; ++i) {
        check_forms(semvers[i]);
        check_forms(dotted[i]);
        check_forms(others[i]);
        check_forms(versions[i]);
        check_parse_back(semvers[i]);
        check_parse_back(dotted[i]);
        check_parse_back(others[i]);
    }

    // The build list takes no part in order or equality.
    mv::SemVer rebuilt = semvers[0];
    rebuilt.meta = semvers[1].meta;
    FUZZ_CHECK(mv::equal(rebuilt, semvers[0]) && mv::compare(rebuilt, semvers[0]) == 0,
               mv::debug(rebuilt));

    check_order(semvers);
    check_order(dotted);
    check_order(others);
    check_order(versions);
    return 0;
}
