// The Version value: one of the three kinds, told apart by the first byte they all share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "package/version/dot_separated.hpp"
#include "package/version/other.hpp"
#include "package/version/semver.hpp"

namespace movra::version {

// A Version is as large as its largest kind: no tag of its own, as every kind starts with the
// same one-byte `kind_tag` (a common initial sequence, which a union lets any member read; the
// bytes are pictured at the top of lists.hpp).
class Version {
public:
    using Kind = version::Kind;
    static constexpr Kind semver_kind = version::semver_kind;
    static constexpr Kind dot_separated_kind = version::dot_separated_kind;
    static constexpr Kind other_kind = version::other_kind;

    Version(SemVer v) noexcept : semver_(std::move(v)) {}
    Version(DotSeparated v) noexcept : dot_(std::move(v)) {}
    Version(Other v) noexcept : other_(std::move(v)) {}

    Version(const Version& other);
    Version(Version&& other) noexcept;
    Version& operator=(const Version& other);
    Version& operator=(Version&& other) noexcept;
    ~Version();

    Kind kind() const noexcept { return static_cast<Kind>(header_.kind_tag); }

    // The held value, for a caller that has seen that it is a T.
    template <class T>
    const T& held() const noexcept {
        if constexpr (std::is_same_v<T, SemVer>) {
            return semver_;
        } else if constexpr (std::is_same_v<T, DotSeparated>) {
            return dot_;
        } else {
            static_assert(std::is_same_v<T, Other>);
            return other_;
        }
    }
    template <class T>
    const T* get_if() const noexcept {
        return kind() == T::kind ? &held<T>() : nullptr;
    }

    // Calls `f` with the held value.
    template <class F>
    decltype(auto) visit(F&& f) const {
        switch (kind()) {
            case semver_kind: return std::forward<F>(f)(semver_);
            case dot_separated_kind: return std::forward<F>(f)(dot_);
            default: return std::forward<F>(f)(other_);
        }
    }

private:
    struct Header {
        std::uint8_t kind_tag;
    };

    template <class F>
    void visit_mut(F&& f) {
        switch (kind()) {
            case semver_kind: f(semver_); break;
            case dot_separated_kind: f(dot_); break;
            default: f(other_); break;
        }
    }
    template <class T>
    void construct(T&& value) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, SemVer>) {
            new (&semver_) SemVer(std::forward<T>(value));
        } else if constexpr (std::is_same_v<V, DotSeparated>) {
            new (&dot_) DotSeparated(std::forward<T>(value));
        } else {
            new (&other_) Other(std::forward<T>(value));
        }
    }
    void destroy() noexcept {
        visit_mut([](auto& held) {
            using V = std::remove_cvref_t<decltype(held)>;
            held.~V();
        });
    }

    union {
        Header header_;
        SemVer semver_;
        DotSeparated dot_;
        Other other_;
    };
};

inline Version::Version(const Version& other) {
    other.visit([this](const auto& held) { construct(held); });
}

inline Version::Version(Version&& other) noexcept {
    other.visit_mut([this](auto& held) { construct(std::move(held)); });
}

inline Version& Version::operator=(const Version& other) {
    if (this != &other) {
        Version copy(other);
        *this = std::move(copy);
    }
    return *this;
}

inline Version& Version::operator=(Version&& other) noexcept {
    if (this != &other) {
        destroy();
        other.visit_mut([this](auto& held) { construct(std::move(held)); });
    }
    return *this;
}

inline Version::~Version() { destroy(); }

// The layout the union and the memory figure of a retained Version rest on.
static_assert(std::is_standard_layout_v<SemVer> && std::is_standard_layout_v<DotSeparated> &&
              std::is_standard_layout_v<Other>);
// Every kind starts with its one-byte tag, whose default is the kind Version names it by.
static_assert(offsetof(SemVer, kind_tag) == 0 && offsetof(DotSeparated, kind_tag) == 0 &&
              offsetof(Other, kind_tag) == 0);
static_assert(sizeof(SemVer::kind_tag) == 1 && sizeof(DotSeparated::kind_tag) == 1 &&
              sizeof(Other::kind_tag) == 1);
static_assert(SemVer::kind == Version::semver_kind && DotSeparated::kind == Version::dot_separated_kind &&
              Other::kind == Version::other_kind);
// Values of different kinds are ordered by their tags.
static_assert(Version::semver_kind < Version::dot_separated_kind &&
              Version::dot_separated_kind < Version::other_kind);
// A list slot follows the tag with no padding, and a SemVer's pointer to its lists ends it.
static_assert(offsetof(DotSeparated, parts) == 1 && offsetof(Other, text) == 1);
static_assert(sizeof(ListPair) == sizeof(void*) &&
              offsetof(SemVer, lists) + sizeof(ListPair) == sizeof(SemVer));
// Every kind takes the same sizeof(void*) + 16 bytes (24 on x86_64, 20 on i386), and so does a
// Version: none is larger than the slot and its tag.
static_assert(sizeof(Version) == 1 + Parts::slot_bytes && sizeof(Version) == sizeof(void*) + 16);
static_assert(sizeof(SemVer) == sizeof(Version) && sizeof(DotSeparated) == sizeof(Version) &&
              sizeof(Other) == sizeof(Version));

// The source id names the class in the heading of a refused text's report; it is part of the
// interface and must not change.
inline constexpr std::string_view version_source_id = "movra::package::version::Version";

// The display and debug forms of each kind, appended to a string (forms.cpp).
void append_display(std::string& out, const SemVer& v);
void append_display(std::string& out, const DotSeparated& v);
void append_display(std::string& out, const Other& v);
void append_display(std::string& out, const Version& v);
void append_debug(std::string& out, const SemVer& v);
void append_debug(std::string& out, const DotSeparated& v);
void append_debug(std::string& out, const Other& v);
void append_debug(std::string& out, const Version& v);

template <class T>
std::string display(const T& v) {
    std::string out;
    append_display(out, v);
    return out;
}

template <class T>
std::string debug(const T& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

// Values of different kinds are ordered by kind alone: -1, 0 or 1.
inline int compare(const Version& a, const Version& b) noexcept {
    const auto ka = a.kind(), kb = b.kind();
    if (ka != kb) return ka < kb ? -1 : 1;
    switch (ka) {
        case Version::semver_kind: return compare(*a.get_if<SemVer>(), *b.get_if<SemVer>());
        case Version::dot_separated_kind:
            return compare(*a.get_if<DotSeparated>(), *b.get_if<DotSeparated>());
        default: return compare(*a.get_if<Other>(), *b.get_if<Other>());
    }
}

inline bool equal(const Version& a, const Version& b) noexcept {
    const auto k = a.kind();
    if (k != b.kind()) return false;
    switch (k) {
        case Version::semver_kind: return equal(*a.get_if<SemVer>(), *b.get_if<SemVer>());
        case Version::dot_separated_kind: return equal(*a.get_if<DotSeparated>(), *b.get_if<DotSeparated>());
        default: return equal(*a.get_if<Other>(), *b.get_if<Other>());
    }
}

}  // namespace movra::version
