// Lists of strings in a compact layout, and the ordering of strings and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace movra::version {

// A read-only view of a list of strings stored as one run of characters and the end offset of
// each item in it. Offsets are one byte wide in a list kept inside its owner, four bytes wide in
// a list kept on the heap.
class PartsView {
public:
    constexpr PartsView() noexcept = default;
    PartsView(const unsigned char* ends, const char* chars, std::uint32_t count, bool wide) noexcept
        : ends_(ends), chars_(chars), count_(count), wide_(wide) {}

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : end_of(i - 1);
        return {chars_ + begin, end_of(i) - begin};
    }
    std::string_view front() const noexcept { return (*this)[0]; }
    std::string_view back() const noexcept { return (*this)[count_ - 1]; }

    // Bytes of all items together.
    std::size_t total_chars() const noexcept { return count_ == 0 ? 0 : end_of(count_ - 1); }

    // Where item `i` ends, with the offset width known to the caller.
    template <bool Wide>
    std::size_t end_at(std::size_t i) const noexcept {
        if constexpr (!Wide) {
            return ends_[i];
        } else {
            std::uint32_t e;
            std::memcpy(&e, ends_ + 4 * i, 4);
            return e;
        }
    }
    const char* chars() const noexcept { return chars_; }
    bool wide() const noexcept { return wide_; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() noexcept = default;
        iterator(const PartsView* view, std::size_t i) noexcept : view_(view), i_(i) {}
        std::string_view operator*() const noexcept { return (*view_)[i_]; }
        iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++i_;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        const PartsView* view_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const noexcept { return {this, 0}; }
    iterator end() const noexcept { return {this, count_}; }

private:
    std::size_t end_of(std::size_t i) const noexcept { return wide_ ? end_at<true>(i) : end_at<false>(i); }

    const unsigned char* ends_ = nullptr;
    const char* chars_ = nullptr;
    std::uint32_t count_ = 0;
    bool wide_ = false;
};

// Writes lists into the heap block layout: a run of four-byte end offsets, then the characters.
// Lists longer than 4 GiB in total do not fit and are refused with std::bad_alloc.
namespace heap_list {

// Bytes taken by `count` items of `chars` bytes in all.
std::size_t bytes(std::size_t count, std::size_t chars);

// Writes the end offsets and characters of `items` at `ends` and `chars`.
void write(unsigned char* ends, char* chars, PartsView items) noexcept;

// The same for the items of a dotted list (every '.' separates two items; "" is no item).
void write_dotted(unsigned char* ends, char* chars, std::string_view dotted) noexcept;

// Items in a dotted list.
std::size_t count_dotted(std::string_view dotted) noexcept;

// Raises std::bad_alloc when an offset would not fit in four bytes.
void check_size(std::size_t chars);

}  // namespace heap_list

// An owning list of strings in a fixed-size slot of a few words: short lists live in the slot
// itself, longer ones in one heap block that the slot points at. The slot has no alignment of
// its own, so that it can follow a one-byte tag without padding.
class Parts {
public:
    // Bytes the slot takes: room for one pointer and a few items inline.
    static constexpr std::size_t slot_bytes = sizeof(void*) + 15;

    Parts() noexcept { slot_[0] = 0; }
    Parts(std::initializer_list<std::string_view> items);
    explicit Parts(const std::vector<std::string>& items);
    explicit Parts(PartsView items);
    // The items of a dotted list: every '.' separates two items; "" is the empty list.
    static Parts from_dotted(std::string_view dotted);
    // The same when the number of items is known.
    static Parts from_dotted(std::string_view dotted, std::size_t count);
    // A list of exactly one item.
    static Parts single(std::string_view item);

    Parts(const Parts& other);
    Parts(Parts&& other) noexcept {
        std::memcpy(slot_, other.slot_, slot_bytes);
        other.slot_[0] = 0;
    }
    Parts& operator=(const Parts& other);
    Parts& operator=(Parts&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(slot_, other.slot_, slot_bytes);
            other.slot_[0] = 0;
        }
        return *this;
    }
    ~Parts() { release(); }

    PartsView view() const noexcept {
        if (slot_[0] != heap_tag) {
            return {slot_ + 1, reinterpret_cast<const char*>(slot_ + 1 + slot_[0]), slot_[0], false};
        }
        const unsigned char* block = heap();
        std::uint32_t count;
        std::memcpy(&count, block, 4);
        return {block + 4, reinterpret_cast<const char*>(block + 4 + 4 * std::size_t{count}), count, true};
    }
    operator PartsView() const noexcept { return view(); }

    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return slot_[0] == 0; }
    std::string_view operator[](std::size_t i) const noexcept { return view()[i]; }
    std::string_view front() const noexcept { return view().front(); }
    std::string_view back() const noexcept { return view().back(); }
    bool on_heap() const noexcept { return slot_[0] == heap_tag; }

private:
    static constexpr unsigned char heap_tag = 0xFF;

    // Prepares the slot for `count` items of `chars` bytes and returns where the end offsets and
    // the characters go, and whether the offsets are wide.
    struct Layout {
        unsigned char* ends;
        char* chars;
        bool wide;
    };
    Layout allocate(std::size_t count, std::size_t chars);
    unsigned char* heap() const noexcept {
        unsigned char* block;
        std::memcpy(&block, slot_ + slot_bytes - sizeof(void*), sizeof(void*));
        return block;
    }
    void release() noexcept {
        if (slot_[0] == heap_tag) {
            ::operator delete(heap());
            slot_[0] = 0;
        }
    }
    void copy_from(const Parts& other);

    unsigned char slot_[slot_bytes];
};

// Appends `s` in double quotes with the debug escapes (\0 \t \r \n \\ \" and \u{hex}).
void append_debug_string(std::string& out, std::string_view s);

// Unsigned byte order over UTF-8: <0, 0 or >0. Version parts are short, so a plain loop beats a
// call to memcmp; long strings still go to memcmp.
inline int compare_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    } else if (const int r = std::memcmp(a.data(), b.data(), n); r != 0) {
        return r < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Item by item; a list that runs out first is less. The offset widths are settled once, outside
// the loop.
template <bool WideA, bool WideB>
int compare_lists_as(PartsView a, PartsView b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t begin_a = 0, begin_b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end_a = a.end_at<WideA>(i), end_b = b.end_at<WideB>(i);
        const int r = compare_text({a.chars() + begin_a, end_a - begin_a}, {b.chars() + begin_b, end_b - begin_b});
        if (r != 0) return r;
        begin_a = end_a;
        begin_b = end_b;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline int compare_lists(PartsView a, PartsView b) noexcept {
    if (!a.wide()) return b.wide() ? compare_lists_as<false, true>(a, b) : compare_lists_as<false, false>(a, b);
    return b.wide() ? compare_lists_as<true, true>(a, b) : compare_lists_as<true, false>(a, b);
}

// Lengths first, then contents.
inline bool equal_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

inline bool equal_lists(PartsView a, PartsView b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal_text(a[i], b[i])) return false;
    }
    return true;
}

inline bool operator==(PartsView a, PartsView b) noexcept { return equal_lists(a, b); }
inline bool operator==(const Parts& a, const Parts& b) noexcept { return equal_lists(a, b); }

}  // namespace movra::version
