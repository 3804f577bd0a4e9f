// The compact list layout.
#include "package/version/text.hpp"

#include <array>
#include <limits>
#include <new>

#include "alloc_faults.hpp"

namespace movra::version {

namespace list_layout {

void check(const Shape& shape) {
    constexpr std::size_t four_bytes = std::numeric_limits<std::uint32_t>::max();
    if (shape.count > four_bytes || shape.length_bytes > four_bytes || shape.longest > item_length::max) {
        throw std::bad_alloc();
    }
}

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
    shape.add_item(length);
    return shape;
}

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

unsigned char* Parts::new_block(std::size_t size) {
    auto* block = alloc_faults::fail_now() ? nullptr : static_cast<unsigned char*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// The heap block's header: the count (four bytes, then four unused) and where the lengths start
// after the characters (eight bytes).
void Parts::write_heap_header(unsigned char* block, std::size_t count, std::size_t lengths_at) noexcept {
    const auto n = static_cast<std::uint32_t>(count);
    const auto at = static_cast<std::uint64_t>(lengths_at);
    std::memcpy(block, &n, 4);
    std::memset(block + 4, 0, 4);
    std::memcpy(block + 8, &at, 8);
}

std::size_t Parts::heap_bytes() const noexcept {
    if (!on_heap()) return 0;
    std::uint64_t lengths_at;
    std::memcpy(&lengths_at, heap() + 8, 8);
    std::size_t length_bytes = 0;
    for (const std::string_view item : view()) length_bytes += item_length::bytes(item.size());
    return heap_header + static_cast<std::size_t>(lengths_at) + length_bytes;
}

Parts::Layout Parts::allocate(const list_layout::Shape& shape) {
    list_layout::check(shape);
    // Inline when the count byte, one length byte per item and the characters fit in the slot.
    if (1 + shape.length_bytes + shape.chars <= slot_bytes) {
        slot_[0] = static_cast<unsigned char>(shape.count);
        return {slot_ + 1, reinterpret_cast<char*>(slot_ + 1 + shape.count)};
    }
    unsigned char* block = new_block(heap_header + shape.chars + shape.length_bytes);
    write_heap_header(block, shape.count, shape.chars);
    adopt(block);
    return {block + heap_header + shape.chars, reinterpret_cast<char*>(block + heap_header)};
}

Parts::HeapWriter::HeapWriter(std::size_t max_chars, std::size_t max_length_bytes)
    : block_(new_block(heap_header + max_chars + max_length_bytes)), max_chars_(max_chars) {}

Parts::HeapWriter::~HeapWriter() { std::free(block_); }

Parts Parts::HeapWriter::finish(std::size_t count, std::size_t chars, std::size_t length_bytes) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    // A small list is closed up: its lengths move down to just after its characters. A large one
    // keeps the gap, whose pages were never touched and so take no memory.
    std::size_t lengths_at = max_chars_;
    if (max_chars_ + length_bytes <= keep_gap_from) {
        std::memmove(block_ + heap_header + chars, block_ + heap_header + max_chars_, length_bytes);
        lengths_at = chars;
    }
    write_heap_header(block_, count, lengths_at);
    // Give back the room that was not used.
    const std::size_t used = heap_header + lengths_at + length_bytes;
    if (void* smaller = std::realloc(block_, used)) block_ = static_cast<unsigned char*>(smaller);
    Parts parts;
    parts.adopt(block_);
    block_ = nullptr;
    return parts;
}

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

Parts Parts::from_dotted(std::string_view dotted, const list_layout::Shape& shape) {
    Parts parts;
    const Layout at = parts.allocate(shape);
    list_layout::write_dotted(at.lengths, at.chars, dotted);
    return parts;
}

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
    std::uint64_t lengths_at;
    std::memcpy(&lengths_at, other.heap() + 8, 8);
    const std::size_t size = heap_header + lengths_at + other.view().length_bytes();
    unsigned char* block = new_block(size);
    std::memcpy(block, other.heap(), size);
    adopt(block);
}

Parts& Parts::operator=(const Parts& other) {
    if (this != &other) {
        Parts copy(other);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace movra::version
