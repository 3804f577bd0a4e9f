// Lists of strings in a compact layout, and the ordering of strings and lists.
//
// The bytes of a value. Every kind starts with its one-byte tag (kind.hpp), and every kind, so a
// Version too, takes sizeof(void*) + 16 bytes: 24 on x86_64, 20 on i386.
//
//   A DotSeparated or an Other: the tag, then the slot of one list (Parts), with no alignment:
//     [tag][slot: sizeof(void*) + 15 bytes]
//   A SemVer: the tag, its flags, its numbers, then its two lists (ListPair):
//     [tag][flags][2 unused][major: u32][minor: u32][patch: u32][block pointer, null if both empty]
//
//   A list in the slot, when it fits (its count is below 0xFF and every length takes one byte):
//     [count][len 0][len 1] ... [len n-1][chars 0][chars 1] ... [chars n-1][zero ...]
//   A list on the heap:
//     [0xFF][unused ...........................][block pointer: last sizeof(void*) bytes]
//
//   A block of k lists (k = 1 for a Parts, 2 for a SemVer's pre-release and build lists):
//     [lengths_at: u64][count 0: u32] ... [count k-1: u32]      header, 8 + 4k bytes
//     [chars of list 0][chars of list 1] ... [gap][lengths of list 0][lengths of list 1] ...
//     ^ the payload: lengths_at counts from here
//   Each list's characters follow the previous list's characters, and its lengths the previous
//   list's lengths, so only the counts and lengths_at are stored. The gap is empty except in a
//   list of a megabyte and more filled in one pass (Parts::HeapWriter), whose room for characters
//   it could not fill stays untouched.
//
//   A length (item_length): one byte below 255, else 0xFF and four bytes (native byte order).
//   Every header field is read and written with memcpy, so nothing in a block is aligned.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.hpp"

namespace movra::version {

// The length of each item of a list, in order (see the picture above).
namespace item_length {

inline std::size_t read(const unsigned char*& at) noexcept {
    const unsigned char first = *at;
    if (first != 0xFF) {
        ++at;
        return first;
    }
    std::uint32_t n;
    std::memcpy(&n, at + 1, 4);
    at += 5;
    return n;
}

// Bytes that the length `n` takes.
constexpr std::size_t bytes(std::size_t n) noexcept { return n < 0xFF ? 1 : 5; }

// Writes `n`, which the caller has checked against item_length::max.
inline void write(unsigned char*& at, std::size_t n) noexcept {
    if (n < 0xFF) {
        *at++ = static_cast<unsigned char>(n);
        return;
    }
    *at = 0xFF;
    const auto n32 = static_cast<std::uint32_t>(n);
    std::memcpy(at + 1, &n32, 4);
    at += 5;
}

// The longest item a list holds; a longer one is refused with std::bad_alloc.
inline constexpr std::size_t max = 0xFFFFFFFFu;

}  // namespace item_length

// A read-only view of a list of strings stored as the lengths of its items (see item_length) at
// one place and their characters back to back at another. Items are reached in order;
// operator[] walks from the first item.
class PartsView {
public:
    constexpr PartsView() noexcept = default;
    PartsView(const unsigned char* lengths, const char* chars, std::uint32_t count) noexcept
        : lengths_(lengths), chars_(chars), count_(count) {}

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() noexcept = default;
        iterator(const unsigned char* lengths, const char* chars, std::size_t i) noexcept
            : lengths_(lengths), chars_(chars), i_(i) {}
        std::string_view operator*() const noexcept {
            const unsigned char* at = lengths_;
            return {chars_, item_length::read(at)};
        }
        iterator& operator++() noexcept {
            chars_ += item_length::read(lengths_);
            ++i_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        const unsigned char* lengths_ = nullptr;
        const char* chars_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const noexcept { return {lengths_, chars_, 0}; }
    iterator end() const noexcept { return {nullptr, nullptr, count_}; }

    std::string_view operator[](std::size_t i) const noexcept {
        iterator it = begin();
        for (; i > 0; --i) ++it;
        return *it;
    }
    std::string_view front() const noexcept { return *begin(); }
    std::string_view back() const noexcept { return (*this)[count_ - 1]; }

    // Bytes of all items together.
    std::size_t total_chars() const noexcept {
        const unsigned char* at = lengths_;
        std::size_t total = 0;
        for (std::size_t i = 0; i < count_; ++i) total += item_length::read(at);
        return total;
    }
    // Bytes the lengths take.
    std::size_t length_bytes() const noexcept {
        const unsigned char* at = lengths_;
        for (std::size_t i = 0; i < count_; ++i) item_length::read(at);
        return static_cast<std::size_t>(at - lengths_);
    }

private:
    friend int compare_lists(PartsView a, PartsView b) noexcept;

    const unsigned char* lengths_ = nullptr;
    const char* chars_ = nullptr;
    std::uint32_t count_ = 0;
};

// Writing lists in the layout PartsView reads: the lengths at one place, the characters at
// another.
namespace list_layout {

// What writing a list takes.
struct Shape {
    std::size_t count = 0;
    std::size_t length_bytes = 0;
    std::size_t chars = 0;
    std::size_t longest = 0;  // the longest item

    void add_item(std::size_t length) noexcept {
        ++count;
        length_bytes += item_length::bytes(length);
        chars += length;
        if (length > longest) longest = length;
    }
};

// Refuses, with std::bad_alloc, a list whose count, length bytes or any item does not fit in
// four bytes. Every list is checked here before it is written.
void check(const Shape& shape);

// Any range of string-like items.
template <class Range>
Shape shape_of(const Range& items) noexcept {
    Shape shape;
    for (const auto& item : items) shape.add_item(std::string_view(item).size());
    return shape;
}
// The items of a dotted list: every '.' separates two items; "" is no item.
Shape shape_of_dotted(std::string_view dotted) noexcept;

template <class Range>
void write(unsigned char* lengths, char* chars, const Range& items) noexcept {
    for (const auto& entry : items) {
        const std::string_view item(entry);
        item_length::write(lengths, item.size());
        if (!item.empty()) std::memcpy(chars, item.data(), item.size());
        chars += item.size();
    }
}
void write_dotted(unsigned char* lengths, char* chars, std::string_view dotted) noexcept;

}  // namespace list_layout

// Heap blocks of one or more lists (see the picture above). A block is a malloc'd array of bytes;
// its owner knows how many lists it holds and frees it with std::free.
namespace list_block {

// Where the header holds the count of list `which`, after the eight bytes of lengths_at.
constexpr std::size_t count_field(std::size_t which) noexcept { return 8 + 4 * which; }
// Bytes of the header of a block of `lists` lists: where the lengths start, then each count.
constexpr std::size_t header_bytes(std::size_t lists) noexcept { return count_field(lists); }

// Moves `lengths` and `chars` from the start of a block's first list to the start of list `which`.
void step_over(const unsigned char* block, std::size_t which, const unsigned char*& lengths,
               const char*& chars) noexcept;

// List `which` of a block of `lists` lists. The first list is read from the header alone; a later
// one steps over the lists before it.
inline PartsView view(const unsigned char* block, std::size_t lists, std::size_t which) noexcept {
    const unsigned char* const payload = block + header_bytes(lists);
    std::uint64_t lengths_at;
    std::memcpy(&lengths_at, block, 8);
    const unsigned char* lengths = payload + lengths_at;
    const char* chars = reinterpret_cast<const char*>(payload);
    if (which > 0) step_over(block, which, lengths, chars);
    std::uint32_t count;
    std::memcpy(&count, block + count_field(which), 4);
    return {lengths, chars, count};
}

// Where the lengths and the characters of one list of a block go.
struct Placement {
    unsigned char* lengths;
    char* chars;
};

// `size` bytes from malloc; std::bad_alloc when there are none.
unsigned char* new_block(std::size_t size);

// A block for `lists` lists of these shapes, each checked first (list_layout::check), with its
// header written; `at` receives where each list's lengths and characters go.
unsigned char* allocate(const list_layout::Shape* shapes, std::size_t lists, Placement* at);

// The header's fields: where the lengths start, and the count of list `which`.
void set_lengths_at(unsigned char* block, std::size_t lengths_at) noexcept;
void set_count(unsigned char* block, std::size_t which, std::size_t count) noexcept;

// Bytes the block holds, a gap included.
std::size_t bytes(const unsigned char* block, std::size_t lists) noexcept;

// A block with the same bytes.
unsigned char* copy(const unsigned char* block, std::size_t lists);

}  // namespace list_block

// An owning list of strings in a fixed-size slot of a few words: short lists live in the slot
// itself, longer ones in a heap block of one list that the slot points at (see the picture at
// the top of this file). The slot has no alignment of its own, so that it can follow a one-byte
// tag without padding.
class Parts {
public:
    // Bytes the slot takes: room for one pointer and a few items inline.
    static constexpr std::size_t slot_bytes = sizeof(void*) + 15;

    Parts() noexcept { slot_[0] = 0; }
    Parts(std::initializer_list<std::string_view> items) { fill(items); }
    explicit Parts(const std::vector<std::string>& items) { fill(items); }
    explicit Parts(PartsView items) { fill(items); }
    // The items of a dotted list: every '.' separates two items; "" is the empty list.
    static Parts from_dotted(std::string_view dotted);
    // The same when its shape is known already.
    static Parts from_dotted(std::string_view dotted, const list_layout::Shape& shape);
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

    // The slot's and the block's layouts are in the picture at the top of this file.
    PartsView view() const noexcept {
        if (slot_[0] != heap_tag) {
            return {slot_ + 1, reinterpret_cast<const char*>(slot_ + 1 + slot_[0]), slot_[0]};
        }
        return list_block::view(heap(), 1, 0);
    }
    operator PartsView() const noexcept { return view(); }

    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return slot_[0] == 0; }
    std::string_view operator[](std::size_t i) const noexcept { return view()[i]; }
    std::string_view front() const noexcept { return view().front(); }
    std::string_view back() const noexcept { return view().back(); }
    bool on_heap() const noexcept { return slot_[0] == heap_tag; }
    // The slot's bytes when the list lies there, else null: its count, its lengths of one byte
    // each, then its characters (see the picture at the top of this file).
    const unsigned char* inline_bytes() const noexcept { return slot_[0] != heap_tag ? slot_ : nullptr; }
    // The same bytes, for a caller that has seen the list lie in its slot.
    const unsigned char* slot() const noexcept { return slot_; }
    // Bytes of the heap block the list holds: 0 for a list in the slot.
    std::size_t heap_bytes() const noexcept;

    // Fills a heap list in one pass when its shape is not known beforehand: room is taken for
    // the most characters and length bytes the caller may write, and given back by finish().
    class HeapWriter {
    public:
        HeapWriter(std::size_t max_chars, std::size_t max_length_bytes);
        HeapWriter(const HeapWriter&) = delete;
        HeapWriter& operator=(const HeapWriter&) = delete;
        ~HeapWriter();
        char* chars() noexcept { return reinterpret_cast<char*>(block_ + list_block::header_bytes(1)); }
        unsigned char* lengths() noexcept { return block_ + list_block::header_bytes(1) + max_chars_; }
        // The list of the `count` items written: `chars` bytes of characters, their lengths taking
        // `length_bytes`.
        Parts finish(std::size_t count, std::size_t chars, std::size_t length_bytes);

    private:
        static constexpr std::size_t keep_gap_from = std::size_t{1} << 20;
        unsigned char* block_;
        std::size_t max_chars_;
    };

    // Fills a list of a short text in one pass, on the stack: the items' characters and their
    // lengths of one byte each are written here as they are read, and finish() makes the list,
    // in the slot with no loop, or in a block of its exact size.
    class ShortWriter {
    public:
        // The most characters and items it holds.
        static constexpr std::size_t max_chars = 64;
        static constexpr std::size_t max_items = max_chars / 2 + 1;

        // The characters' first slot's worth of bytes start zeroed, so that those after the
        // last character, which finish() copies with them, are the zeros of the slot's tail.
        ShortWriter() noexcept { std::memset(chars_, 0, slot_bytes); }
        ShortWriter(const ShortWriter&) = delete;
        ShortWriter& operator=(const ShortWriter&) = delete;
        char* chars() noexcept { return chars_; }
        unsigned char* lengths() noexcept { return image_ + 1; }
        // The list of the `count` items written, `chars` bytes of characters in all.
        MOVRA_ALWAYS_INLINE Parts finish(std::size_t count, std::size_t chars) {
            Parts parts;
            if (1 + count + chars <= slot_bytes) [[likely]] {
                // The lengths were written where they lie in the slot; the characters follow
                // them, with the zeros after them, and the image is the slot.
                image_[0] = static_cast<unsigned char>(count);
                std::memcpy(image_ + 1 + count, chars_, slot_bytes - 1);
                std::memcpy(parts.slot_, image_, slot_bytes);
                return parts;
            }
            finish_on_heap(parts, count, chars);
            return parts;
        }

    private:
        void finish_on_heap(Parts& parts, std::size_t count, std::size_t chars) const;

        // The slot as it will be: the count, the lengths, and room for the characters after
        // the most lengths a list in the slot has.
        unsigned char image_[1 + max_items + slot_bytes];
        char chars_[max_chars];
    };

private:
    friend int compare_heap_lists(const Parts& a, const Parts& b) noexcept;

    static constexpr unsigned char heap_tag = 0xFF;
    // Inline, the count byte stays below heap_tag and every length takes one byte, which the
    // inline comparison below relies on.
    static_assert(slot_bytes - 1 < heap_tag && slot_bytes - 1 < 0xFF);
    // The tag byte and the block pointer both fit.
    static_assert(slot_bytes >= 1 + sizeof(void*));

    void adopt(unsigned char* block) noexcept {
        slot_[0] = heap_tag;
        std::memcpy(slot_ + slot_bytes - sizeof(void*), &block, sizeof(void*));
    }

    // Prepares the slot for a list of this shape; returns where its lengths and characters go.
    // Inline when the count byte, one length byte per item and the characters fit in the slot;
    // the rest of the slot is then zeroed, as the text forms copy items a word or two at a time
    // (SlotItemMover) and may take in the bytes after the last one.
    list_block::Placement allocate(const list_layout::Shape& shape) {
        if (1 + shape.length_bytes + shape.chars <= slot_bytes) {
            std::memset(slot_, 0, slot_bytes);
            slot_[0] = static_cast<unsigned char>(shape.count);
            return {slot_ + 1, reinterpret_cast<char*>(slot_ + 1 + shape.count)};
        }
        return allocate_on_heap(shape);
    }
    list_block::Placement allocate_on_heap(const list_layout::Shape& shape);
    template <class Range>
    void fill(const Range& items) {
        slot_[0] = 0;
        const list_block::Placement at = allocate(list_layout::shape_of(items));
        list_layout::write(at.lengths, at.chars, items);
    }
    unsigned char* heap() const noexcept {
        unsigned char* block;
        std::memcpy(&block, slot_ + slot_bytes - sizeof(void*), sizeof(void*));
        return block;
    }
    void release() noexcept {
        if (slot_[0] == heap_tag) {
            std::free(heap());
            slot_[0] = 0;
        }
    }

    unsigned char slot_[slot_bytes];
};

// The four bytes at `p` as one word, in the processor's byte order; `p` need not be aligned.
MOVRA_ALWAYS_INLINE inline std::uint32_t load_word(const unsigned char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Where two runs first differ within their first four bytes: 0 to 3, or 4 where they agree. Four
// bytes must be readable at each.
MOVRA_ALWAYS_INLINE inline unsigned first_difference4(const unsigned char* a, const unsigned char* b) noexcept {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    const std::uint32_t differ = load_word(a) ^ load_word(b);
    if (differ == 0) return 4;
    // The first byte in memory is the word's lowest on a little-endian processor, its highest on a
    // big-endian one.
    if constexpr (std::endian::native == std::endian::little) return static_cast<unsigned>(std::countr_zero(differ)) / 8;
    else return static_cast<unsigned>(std::countl_zero(differ)) / 8;
}

// The mask that keeps the first `n` (at most four) bytes of a word as it lies in memory.
MOVRA_ALWAYS_INLINE inline std::uint32_t first_bytes_mask(unsigned n) noexcept {
    constexpr bool little = std::endian::native == std::endian::little;
    static constexpr std::uint32_t masks[5] = {
        0,
        little ? 0x000000FFu : 0xFF000000u,
        little ? 0x0000FFFFu : 0xFFFF0000u,
        little ? 0x00FFFFFFu : 0xFFFFFF00u,
        0xFFFFFFFFu,
    };
    return masks[n];
}

// The sum of the first `n` (at most four) of the four bytes at `p`, which add up to less than 256
// (as the lengths of a list in its slot do): multiplying by 0x01010101 adds every byte into the
// top one.
MOVRA_ALWAYS_INLINE inline unsigned sum_first4(const unsigned char* p, unsigned n) noexcept {
    return ((load_word(p) & first_bytes_mask(n)) * 0x01010101u) >> 24;
}

// The four bytes after the count byte, where the first lengths are, lie within every slot, and
// four lengths of a list in its slot add up to less than 256.
static_assert(Parts::slot_bytes >= 5 && 4 * (Parts::slot_bytes - 1) < 256);

// A list in its slot (Parts::inline_bytes), read: its count, its lengths of one byte each, then its
// characters (see the picture at the top of this file).
struct SlotList {
    const unsigned char* slot;

    unsigned count() const noexcept { return slot[0]; }
    const unsigned char* lengths() const noexcept { return slot + 1; }
    const unsigned char* chars() const noexcept { return lengths() + count(); }
    // Bytes of all items together: the first four lengths in one word (they always lie within the
    // slot), the rest one at a time.
    unsigned total_chars() const noexcept {
        const unsigned n = count();
        if (n <= 4) [[likely]] return sum_first4(lengths(), n);
        unsigned total = sum_first4(lengths(), 4);
        for (unsigned i = 5; i <= n; ++i) total += slot[i];
        return total;
    }
};

// Copies the items of a list in its slot in wide moves: an item of up to four bytes as four, one
// of up to eight as eight, longer ones a byte at a time. A move writes at most three bytes past
// the item, taken from what follows it in the slot (the next items' characters, or the zeros after
// the last one: see Parts::allocate), and reads only within the slot; the caller's next writes
// must cover those bytes. Made once per list, so that the bounds are worked out once.
class SlotItemMover {
public:
    explicit SlotItemMover(const unsigned char* slot) noexcept
        : last4_(slot + (Parts::slot_bytes - 4)), last8_(slot + (Parts::slot_bytes - 8)) {}

    // Moves the item of `length` bytes at `chars` to `out`. Returns the bytes moved or-ed
    // together, a byte a lane: while no lane has its top bit set, every character was ASCII.
    MOVRA_ALWAYS_INLINE std::uint32_t operator()(char* out, const unsigned char* chars, unsigned length) const noexcept {
        // Most version parts take four bytes or fewer: that move is laid out first.
        if (length <= 4 && chars <= last4_) [[likely]] {
            const std::uint32_t word = load_word(chars);
            std::memcpy(out, &word, 4);
            return word;
        }
        if (length <= 8 && chars <= last8_) {
            const std::uint32_t head = load_word(chars), tail = load_word(chars + 4);
            std::memcpy(out, &head, 4);
            std::memcpy(out + 4, &tail, 4);
            return head | tail;
        }
        std::uint32_t seen = 0;
        for (unsigned k = 0; k < length; ++k) {
            seen |= chars[k];
            out[k] = static_cast<char>(chars[k]);
        }
        return seen;
    }

private:
    // The last places where four and eight bytes can be read within the slot.
    const unsigned char* last4_;
    const unsigned char* last8_;
};

// A short list staged whole: its characters' first slot's worth of bytes, and its lengths and
// characters in the slot's image, when it lies in the slot.
static_assert(Parts::ShortWriter::max_chars >= Parts::slot_bytes &&
              Parts::ShortWriter::max_items + 1 >= Parts::slot_bytes);

// The slot is all a Parts holds, and it may start at any byte.
static_assert(sizeof(Parts) == Parts::slot_bytes && alignof(Parts) == 1);
// A block's header says where the lengths start in eight bytes.
static_assert(sizeof(std::size_t) <= sizeof(std::uint64_t));

// The first `n` bytes of two runs in unsigned byte order: -1, 0 or 1. Version parts are short, so
// a plain loop beats a call to memcmp; long runs still go to memcmp.
inline int compare_bytes(const char* a, const char* b, std::size_t n) noexcept {
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    const int r = std::memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Unsigned byte order over UTF-8: -1, 0 or 1.
inline int compare_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (const int r = compare_bytes(a.data(), b.data(), n); r != 0) return r;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Two lists item by item from the items `a` and `b` stand at, for `items` items, where a length
// may take five bytes: -1, 0 or 1.
int compare_list_tails(PartsView::iterator a, PartsView::iterator b, std::size_t items) noexcept;

// Item by item; a list that runs out first is less: -1, 0 or 1.
// As long as the items of both lists have the same lengths, their characters sit at the same
// offsets: the leading run of equal one-byte lengths is found first, then the characters of those
// items are compared as one run, then the item where the lengths part.
inline int compare_lists(PartsView a, PartsView b) noexcept {
    const std::size_t n = a.count_ < b.count_ ? a.count_ : b.count_;
    const unsigned char* const la = a.lengths_;
    const unsigned char* const lb = b.lengths_;
    std::size_t i = 0, chars = 0;
    while (i < n && la[i] == lb[i] && la[i] != 0xFF) chars += la[i++];
    if (const int r = compare_bytes(a.chars_, b.chars_, chars); r != 0) return r;
    if (i < n) {
        const std::size_t x = la[i], y = lb[i];
        if (x != 0xFF && y != 0xFF) {
            if (const int r = compare_bytes(a.chars_ + chars, b.chars_ + chars, x < y ? x : y); r != 0) return r;
            return x < y ? -1 : 1;
        }
        const PartsView::iterator at_a{la + i, a.chars_ + chars, i}, at_b{lb + i, b.chars_ + chars, i};
        if (const int r = compare_list_tails(at_a, at_b, n - i); r != 0) return r;
    }
    return a.count_ < b.count_ ? -1 : (a.count_ > b.count_ ? 1 : 0);
}

// The same for two owning lists, out of line: lists on the heap.
MOVRA_NOINLINE int compare_heap_lists(const Parts& a, const Parts& b) noexcept;

// Two lists in their slots (Parts::inline_bytes), where every length takes one byte and the
// characters are few: the leading run of equal lengths, then the characters up to the item where
// the lengths part, then those lengths.
// Most versions have at most four items and few characters: those are compared a word at a time
// without a loop, the rest go on a byte at a time. A slot is read whole, and the first four
// lengths always lie within it.
inline int compare_inline_lists(const unsigned char* sa, const unsigned char* sb) noexcept {
    const SlotList a{sa}, b{sb};
    const unsigned na = a.count(), nb = b.count();
    const unsigned char* const la = a.lengths();
    const unsigned char* const lb = b.lengths();
    const unsigned n = na < nb ? na : nb;
    unsigned i = first_difference4(la, lb);
    unsigned chars;
    if (i < 4 || n <= 4) [[likely]] {
        if (i > n) i = n;
        chars = sum_first4(la, i);
    } else {
        chars = sum_first4(la, 4);
        for (; i < n && la[i] == lb[i]; ++i) chars += la[i];
    }
    // Where the lengths part, the shorter item's characters are compared too.
    const bool parted = i < n;
    if (parted) chars += la[i] < lb[i] ? la[i] : lb[i];
    const unsigned char* const ca = a.chars();
    const unsigned char* const cb = b.chars();
    unsigned j = 0;
    // Four bytes can be read at the characters while the count leaves four bytes of the slot after
    // the lengths.
    if (na + 5 <= Parts::slot_bytes && nb + 5 <= Parts::slot_bytes) [[likely]] {
        j = first_difference4(ca, cb);
        if (j < 4 && j < chars) return ca[j] < cb[j] ? -1 : 1;
    }
    // Past the first four characters, or where they could not be read as a word.
    for (; j < chars; ++j) {
        if (ca[j] != cb[j]) return ca[j] < cb[j] ? -1 : 1;
    }
    if (parted) return la[i] < lb[i] ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// The same for two owning lists.
MOVRA_ALWAYS_INLINE inline int compare_lists(const Parts& a, const Parts& b) noexcept {
    const unsigned char* const sa = a.inline_bytes();
    const unsigned char* const sb = b.inline_bytes();
    if (sa == nullptr || sb == nullptr) return compare_heap_lists(a, b);
    return compare_inline_lists(sa, sb);
}

// Lengths first, then contents.
inline bool equal_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

inline bool equal_lists(PartsView a, PartsView b) noexcept {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (!equal_text(*x, *y)) return false;
    }
    return true;
}

inline bool operator==(PartsView a, PartsView b) noexcept { return equal_lists(a, b); }
inline bool operator==(const Parts& a, const Parts& b) noexcept { return equal_lists(a, b); }

}  // namespace movra::version
