// Every allocation of an operation fails in turn: parsing (accepted and refused texts, the
// diagnostic drawn with colour on and off), the text forms, comparisons and long lists.
//
// For k = 0, 1, 2, ... the k-th allocation the operation makes fails (once, or with every later
// one too) until the operation runs without reaching k. Each attempt must end in std::bad_alloc
// or in the result it has with memory to spare; the only other ending is a parse failure whose
// message is the fallback text that takes the place of a diagnostic that could not be written.
// No attempt may leave memory behind.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (its header is not installed everywhere).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "diagnostics/report.hpp"
#include "fault_control.hpp"
#include "package/version/grammar_testing.hpp"
#include "package/version/mod.hpp"

using namespace movra::version;
namespace md = movra::diagnostics;

namespace {

// Bytes the process holds in the C heap (operator new included).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

const std::string kWriteFallback = "Failed to write error to string: std::bad_alloc";

struct Op {
    std::string name;
    std::function<std::string()> run;
    bool allocates_nothing = false;
};

std::ostream& operator<<(std::ostream& os, const Op& op) { return os << op.name; }

template <class T>
std::string outcome(const std::variant<T, std::string>& r) {
    if (const T* v = std::get_if<T>(&r)) return "value " + debug(*v);
    return "message " + std::get<std::string>(r);
}

std::string joined(std::size_t n, const std::string& stem, char sep) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += sep;
        out += stem + std::to_string(i);
    }
    return out;
}

const std::string kLongDotted = joined(3000, "p", '.');
const std::string kLongSemver = "1.2.3-" + joined(2000, "rc", '.') + "+" + joined(500, "b", '.');
const std::string kLongOther = "\xc3\xa9t\xc3\xa9_" + std::string(5000, 'x');

// What a constructor does with a text: the one-pass scan, then the productions alone, whose
// refusal becomes the message the constructor raises.
template <class T>
std::variant<T, std::string> parse_text(std::string_view text, std::optional<T> (*scan)(std::string_view),
                                        Match<T> (*settle)(std::string_view), std::string_view source_id) {
    if (auto scanned = scan(text)) return std::move(*scanned);
    auto matched = settle(text);
    if (const auto* error = std::get_if<ParseError>(&matched)) {
        return md::parse_failure_message(text, *error, source_id);
    }
    return std::move(std::get<T>(matched));
}

std::variant<Version, std::string> parse_version(std::string_view text) {
    return parse_text<Version>(text, scan_version, settle_version, version_source_id);
}
std::variant<SemVer, std::string> parse_semver(std::string_view text) {
    return parse_text<SemVer>(text, scan_semver, settle_semver, semver_source_id);
}
std::variant<DotSeparated, std::string> parse_dot_separated(std::string_view text) {
    return parse_text<DotSeparated>(text, scan_dot_separated, settle_dot_separated, dot_separated_source_id);
}
std::variant<Other, std::string> parse_other(std::string_view text) {
    return parse_text<Other>(text, scan_other, settle_other, other_source_id);
}

template <class T, class Parse>
Op parse_op(std::string name, Parse parse, std::string text) {
    return {std::move(name), [parse, text] { return outcome<T>(parse(text)); }};
}

// Draws the diagnostic of a refused text with colour on or off, the matcher's error included.
Op render_op(std::string name, std::string text, bool colour) {
    return {std::move(name), [text, colour] {
                auto m = match_version(text);
                return md::render_parse_error(text, std::get<ParseError>(m), version_source_id, colour);
            }};
}

template <class T>
Op forms_op(std::string name, T value) {
    return {std::move(name), [value] { return display(value) + "\n" + debug(value); }};
}

Op compare_op(std::string name, std::string a, std::string b) {
    auto va = std::get<Version>(match_version(a));
    auto vb = std::get<Version>(match_version(b));
    return {std::move(name),
            [va, vb] {
                const int c = compare(va, vb);
                const bool e = equal(va, vb);
                return std::string(1, static_cast<char>('1' + c)) + (e ? "=" : "!");
            },
            true};
}

std::vector<std::string> items(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("item-" + std::to_string(i));
    return out;
}

std::vector<Op> operations() {
    std::vector<Op> ops = {
        // Accepted texts, short and long, through each parse operation.
        parse_op<Version>("parse_version_semver", parse_version, "v1.2.3-rc.1+build.5"),
        parse_op<Version>("parse_version_dotted_long", parse_version, kLongDotted),
        parse_op<Version>("parse_version_other", parse_version, "\xc3\xa9t\xc3\xa9_2"),
        parse_op<Version>("parse_version_semver_long", parse_version, kLongSemver),
        parse_op<SemVer>("parse_semver_long", parse_semver, kLongSemver),
        parse_op<DotSeparated>("parse_dot_separated_long", parse_dot_separated, kLongDotted),
        parse_op<Other>("parse_other_long", parse_other, kLongOther),
        // Refused texts: the message with the process's colour decision.
        parse_op<Version>("parse_version_refused", parse_version, "1.2.3 beta"),
        parse_op<Version>("parse_version_refused_long", parse_version, kLongDotted + "..x"),
        parse_op<Version>("parse_version_refused_wide", parse_version, "1.2\t\xe5\x85\xa8\xe8\xa7\x92?"),
        parse_op<Version>("parse_version_refused_malformed", parse_version, "1.2.\xff"),
        parse_op<SemVer>("parse_semver_refused", parse_semver, "1.x.3"),
        parse_op<DotSeparated>("parse_dot_separated_refused", parse_dot_separated, "1..2"),
        parse_op<Other>("parse_other_refused", parse_other, "9x"),
        // The diagnostic drawn explicitly with colour on and off.
        render_op("render_plain", "1.2.3 beta", false),
        render_op("render_colour", "1.2.3 beta", true),
        render_op("render_plain_long", kLongDotted + "..x", false),
        render_op("render_colour_long", kLongDotted + "..x", true),
        render_op("render_colour_wide", "1.2\t\xe5\x85\xa8\xe8\xa7\x92?", true),
        // Display and debug forms.
        forms_op("forms_semver", SemVer{1, 2, 3, Parts{"rc", "1"}, Parts{"build", "5"}}),
        forms_op("forms_semver_long", std::get<SemVer>(parse_semver(kLongSemver))),
        forms_op("forms_dotted_long", std::get<DotSeparated>(parse_dot_separated(kLongDotted))),
        forms_op("forms_other_escapes", Other{"q\"\\\n\t\xc2\xa0\xcc\x81\xf0\x9f\x98\x80" + kLongOther}),
        forms_op("forms_version_long", std::get<Version>(parse_version(kLongSemver))),
        // Comparisons make no allocation at all.
        compare_op("compare_semver", "1.2.3-rc.1", "1.2.3"),
        compare_op("compare_semver_long", kLongSemver, kLongSemver),
        compare_op("compare_dotted_long", kLongDotted, kLongDotted + ".1"),
        compare_op("compare_kinds", "1.2.3", "nightly_2"),
    };
    // Lists built from long inputs: from strings, as a copy, and set into a SemVer.
    ops.push_back({"build_parts_long", [] {
                       const Parts parts(items(10000));
                       return debug(DotSeparated{parts}).substr(0, 64);
                   }});
    ops.push_back({"copy_version_long", [] {
                       static const Version source = std::get<Version>(parse_version(kLongDotted));
                       Version copy(source);
                       Version assigned{Other{"x"}};
                       assigned = copy;
                       return display(assigned).substr(0, 64);
                   }});
    ops.push_back({"semver_set_lists_long", [] {
                       static const DotSeparated source = std::get<DotSeparated>(parse_dot_separated(kLongDotted));
                       SemVer v{1, 2, 3, Parts{"a"}, Parts{"b"}};
                       v.set_rc(source.parts.view());
                       v.set_meta(v.rc());
                       v.set_rc(std::nullopt);
                       return display(v).substr(0, 64);
                   }});
    return ops;
}

struct Sweep {
    long max_k = 0;
    long bad_allocs = 0;
    long fallbacks = 0;
};

// Runs the sweep with gtest assertions; returns its counts.
Sweep sweep(const Op& op, bool persistent) {
    const std::string expected = op.run();
    Sweep s;
    std::string shown;  // what an attempt gave, for messages; its room is taken before counting
    shown.reserve(256);
    for (long k = 0;; ++k) {
        const std::size_t before = heap_in_use();
        std::optional<std::string> got;
        bool threw = false;
        fault::arm(k, persistent);
        try {
            got = op.run();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        fault::disarm();
        const fault::State st = fault::current();
        const bool fired = st.failed > 0;
        const bool completed_clean = !fired && got && *got == expected;
        const bool fallback = fired && got && *got == "message " + kWriteFallback;
        if (got) {
            shown.assign(*got, 0, 200);
        } else {
            shown.assign("(bad_alloc)");
        }
        got.reset();
        EXPECT_EQ(heap_in_use(), before) << op.name << " k=" << k << ": memory left behind";
        if (op.allocates_nothing) {
            EXPECT_EQ(st.calls, 0) << op.name;
        }
        if (!fired) {
            EXPECT_TRUE(completed_clean) << op.name << " k=" << k << " ran unfailed but gave " << shown;
            s.max_k = k;
            return s;
        }
        // A failed allocation ends the operation with bad_alloc, or (a refused text only) with the
        // fallback message; a result that hides the failure means it was caught and dropped.
        EXPECT_TRUE(threw || fallback) << op.name << " k=" << k << " failed an allocation but gave " << shown;
        if (threw) ++s.bad_allocs;
        if (fallback) ++s.fallbacks;
        if (k > 1'000'000) {
            ADD_FAILURE() << op.name << ": no end to the allocations";
            return s;
        }
    }
}

class AllocFaults : public ::testing::TestWithParam<Op> {};

TEST_P(AllocFaults, EachAllocationFailsOnce) {
    const Sweep s = sweep(GetParam(), false);
    std::printf("[alloc] %-34s once:       k up to %-6ld bad_alloc %-6ld fallback %ld\n",
                GetParam().name.c_str(), s.max_k, s.bad_allocs, s.fallbacks);
}

TEST_P(AllocFaults, EveryAllocationFailsFromEachOn) {
    const Sweep s = sweep(GetParam(), true);
    std::printf("[alloc] %-34s from k on:  k up to %-6ld bad_alloc %-6ld fallback %ld\n",
                GetParam().name.c_str(), s.max_k, s.bad_allocs, s.fallbacks);
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocFaults, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return info.param.name; });

// The sweep itself: an operation that swallows a failed allocation, or leaks on one, is caught.
TEST(AllocFaultsSelfCheck, FindsADroppedFailureAndALeak) {
    const Op dropping{"dropping", [] {
                          try {
                              return std::string(100, 'x');
                          } catch (const std::bad_alloc&) {
                              return std::string(1, 'x');
                          }
                      }};
    // What the leaking operation loses stays reachable from here, so that only the sweep's own
    // count can notice it (a leak checker at exit would not be fooled, nor should it have to be).
    static std::string* lost[64] = {};
    static std::size_t lost_count = 0;
    const Op leaking{"leaking", [] {
                         auto* kept = new std::string(100, 'y');
                         try {
                             std::string copy = *kept;
                             delete kept;
                             return copy;
                         } catch (const std::bad_alloc&) {
                             if (lost_count < 64) lost[lost_count++] = kept;  // never deleted
                             throw;
                         }
                     }};
    for (const Op* op : {&dropping, &leaking}) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            sweep(*op, false);
        }
        EXPECT_GT(failures.size(), 0) << op->name << " went unnoticed";
    }
    EXPECT_GT(lost_count, 0u);
    for (std::size_t i = 0; i < lost_count; ++i) delete lost[i];
}

}  // namespace
