// The compact list layout.
#include "package/version/lists.hpp"

#include <array>
#include <limits>
#include <new>

#include "platform/alloc_faults.hpp"

namespace movra::version {

namespace list_layout {

// Runs before a block is sized or filled. The count must fit the four-byte field that set_count
// writes, and each item must be short enough for item_length to encode. A shape over a limit ends
// in the same exception as a failed allocation.
void check(const Shape& shape) {
    constexpr std::size_t four_bytes = std::numeric_limits<std::uint32_t>::max();
    if (shape.count > four_bytes || shape.length_bytes > four_bytes || shape.longest > item_length::max) {
        throw std::bad_alloc();
    }
}

// Measures the text without storing anything. Empty text gives a list of no items, while n dots
// give n + 1 items, so "a..b" counts three, the middle one of length 0.
Shape shape_of_dotted(std::string_view dotted) noexcept {
    Shape shape;
    if (dotted.empty()) return shape;
    // Items are short: a byte loop beats a search call per item.
    std::size_t length = 0;
    for (const char c : dotted) {
        if (c == '.') {
            shape.add_item(length);
            length = 0;
        } else {
            ++length;
        }
    }
    // No '.' follows the last item, so it is closed here.
    shape.add_item(length);
    return shape;
}

// Must split exactly as shape_of_dotted does, since the room was sized from that shape and nothing
// here checks bounds. For "rc.10" the characters become "rc10" and the lengths 2 and 2.
void write_dotted(unsigned char* lengths, char* chars, std::string_view dotted) noexcept {
    if (dotted.empty()) return;
    // One pass: characters are copied as they come, each '.' closes an item.
    std::size_t length = 0;
    for (const char c : dotted) {
        if (c == '.') {
            item_length::write(lengths, length);
            length = 0;
        } else {
            *chars++ = c;
            ++length;
        }
    }
    item_length::write(lengths, length);
}

}  // namespace list_layout

namespace list_block {

// Blocks come from malloc because HeapWriter resizes them with realloc and releases them with
// free.
unsigned char* new_block(std::size_t size) {
    auto* block = alloc_faults::fail_now() ? nullptr : static_cast<unsigned char*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Moves both cursors past the first `which` lists. Only item counts are stored, not totals, so
// every length before the target has to be read; `lengths` and `chars` must enter at the start of
// list 0.
void step_over(const unsigned char* block, std::size_t which, const unsigned char*& lengths,
               const char*& chars) noexcept {
    for (std::size_t i = 0; i < which; ++i) {
        std::uint32_t count;
        std::memcpy(&count, block + count_field(i), 4);
        for (std::uint32_t j = 0; j < count; ++j) chars += item_length::read(lengths);
    }
}

// The offset counts from the end of the header, not from the start of the block.
void set_lengths_at(unsigned char* block, std::size_t lengths_at) noexcept {
    const auto at = static_cast<std::uint64_t>(lengths_at);
    std::memcpy(block, &at, 8);
}

// Narrows to 32 bits, so callers test the range first: allocate through check, HeapWriter::finish
// on its own.
void set_count(unsigned char* block, std::size_t which, std::size_t count) noexcept {
    const auto n = static_cast<std::uint32_t>(count);
    std::memcpy(block + count_field(which), &n, 4);
}

// Lays out the header, then the characters of all lists, then all their lengths. For "rc.1" and
// "build.5" with one-byte lengths, the lengths begin 9 bytes after the header, and the second list
// has its characters at 3 and its lengths at 11. The caller still has to fill both areas.
unsigned char* allocate(const list_layout::Shape* shapes, std::size_t lists, Placement* at) {
    std::size_t chars = 0, length_bytes = 0;
    for (std::size_t i = 0; i < lists; ++i) {
        list_layout::check(shapes[i]);
        chars += shapes[i].chars;
        length_bytes += shapes[i].length_bytes;
    }
    unsigned char* const block = new_block(header_bytes(lists) + chars + length_bytes);
    set_lengths_at(block, chars);
    char* next_chars = reinterpret_cast<char*>(block + header_bytes(lists));
    unsigned char* next_lengths = block + header_bytes(lists) + chars;
    for (std::size_t i = 0; i < lists; ++i) {
        set_count(block, i, shapes[i].count);
        at[i] = {next_lengths, next_chars};
        next_lengths += shapes[i].length_bytes;
        next_chars += shapes[i].chars;
    }
    return block;
}

// The size is not stored but found by walking the lengths. Any gap after the characters is
// included, because lengths_at spans it.
std::size_t bytes(const unsigned char* block, std::size_t lists) noexcept {
    std::uint64_t lengths_at;
    std::memcpy(&lengths_at, block, 8);
    // The lengths of the last list end the block.
    const unsigned char* const lengths = block + header_bytes(lists) + lengths_at;
    const unsigned char* end = lengths;
    const char* chars = reinterpret_cast<const char*>(block + header_bytes(lists));
    step_over(block, lists, end, chars);
    return header_bytes(lists) + static_cast<std::size_t>(lengths_at) + static_cast<std::size_t>(end - lengths);
}

unsigned char* copy(const unsigned char* block, std::size_t lists) {
    const std::size_t size = bytes(block, lists);
    unsigned char* const copied = new_block(size);
    std::memcpy(copied, block, size);
    return copied;
}

}  // namespace list_block

std::size_t Parts::heap_bytes() const noexcept { return on_heap() ? list_block::bytes(heap(), 1) : 0; }

list_block::Placement Parts::allocate_on_heap(const list_layout::Shape& shape) {
    list_block::Placement at;
    adopt(list_block::allocate(&shape, 1, &at));
    return at;
}

// The lengths go after room for max_chars characters, so both areas can be written before the real
// totals are known.
Parts::HeapWriter::HeapWriter(std::size_t max_chars, std::size_t max_length_bytes)
    : block_(list_block::new_block(list_block::header_bytes(1) + max_chars + max_length_bytes)),
      max_chars_(max_chars) {}

Parts::HeapWriter::~HeapWriter() { std::free(block_); }

// With max_chars_ 100, 40 characters and 10 length bytes, closing up moves the lengths from 100 to
// 40 and leaves 50 bytes after the header. Call it once: the block is handed over.
Parts Parts::HeapWriter::finish(std::size_t count, std::size_t chars, std::size_t length_bytes) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    // A small list is closed up: its lengths move down to just after its characters. A large one
    // keeps the gap, whose pages were never touched and so take no memory.
    constexpr std::size_t header = list_block::header_bytes(1);
    std::size_t lengths_at = max_chars_;
    if (max_chars_ + length_bytes <= keep_gap_from) {
        // The two ranges overlap when the lengths are longer than the gap, hence memmove.
        std::memmove(block_ + header + chars, block_ + header + max_chars_, length_bytes);
        lengths_at = chars;
    }
    list_block::set_lengths_at(block_, lengths_at);
    list_block::set_count(block_, 0, count);
    // Give back the room that was not used.
    const std::size_t used = header + lengths_at + length_bytes;
    // If realloc fails, the old block is still valid and is kept at its larger size.
    if (void* smaller = std::realloc(block_, used)) block_ = static_cast<unsigned char*>(smaller);
    Parts parts;
    parts.adopt(block_);
    // Ownership has passed to `parts`; the destructor must not free the block too.
    block_ = nullptr;
    return parts;
}

void Parts::ShortWriter::finish_on_heap(Parts& parts, std::size_t count, std::size_t chars) const {
    // Every length takes one byte, and no item is longer than all of them together.
    const list_layout::Shape shape{count, count, chars, chars};
    const list_block::Placement at = parts.allocate_on_heap(shape);
    std::memcpy(at.lengths, image_ + 1, count);
    std::memcpy(at.chars, chars_, chars);
}

// Both iterators need at least `items` items left. A result of 0 says only that these items are
// equal; differing list lengths are for the caller to settle.
int compare_list_tails(PartsView::iterator a, PartsView::iterator b, std::size_t items) noexcept {
    for (; items > 0; --items, ++a, ++b) {
        if (const int r = compare_text(*a, *b); r != 0) return r;
    }
    return 0;
}

int compare_heap_lists(const Parts& a, const Parts& b) noexcept { return compare_lists(a.view(), b.view()); }

Parts Parts::from_dotted(std::string_view dotted) {
    return from_dotted(dotted, list_layout::shape_of_dotted(dotted));
}

// `shape` must have been measured from this same text, as it fixes how much room write_dotted may
// fill.
Parts Parts::from_dotted(std::string_view dotted, const list_layout::Shape& shape) {
    Parts parts;
    const list_block::Placement at = parts.allocate(shape);
    list_layout::write_dotted(at.lengths, at.chars, dotted);
    return parts;
}

// The item is not split, so a '.' inside it stays part of the text.
Parts Parts::single(std::string_view item) {
    Parts parts;
    parts.fill(std::array<std::string_view, 1>{item});
    return parts;
}

Parts::Parts(const Parts& other) {
    slot_[0] = 0;
    if (other.slot_[0] != heap_tag) {
        std::memcpy(slot_, other.slot_, slot_bytes);
        return;
    }
    // The same bytes: a one-pass list keeps a gap between its characters and its lengths.
    adopt(list_block::copy(other.heap(), 1));
}

// The copy is made first, so if its allocation throws, this list is unchanged.
Parts& Parts::operator=(const Parts& other) {
    if (this != &other) {
        Parts copy(other);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace movra::version
