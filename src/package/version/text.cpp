// The compact list layout, and the debug form of one string for callers holding a std::string.
#include "package/version/text.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "package/version/display.hpp"

namespace movra::version {

void append_debug_string(std::string& out, std::string_view s) {
    StringSink sink{out};
    emit_debug_string(sink, s);
}

namespace heap_list {

void check_size(std::size_t chars) {
    if (chars > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
}

std::size_t bytes(std::size_t count, std::size_t chars) {
    check_size(chars);
    check_size(count);
    return 4 * count + chars;
}

void write(unsigned char* ends, char* chars, PartsView items) noexcept {
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view item = items[i];
        if (!item.empty()) std::memcpy(chars + end, item.data(), item.size());
        end += static_cast<std::uint32_t>(item.size());
        std::memcpy(ends + 4 * i, &end, 4);
    }
}

std::size_t count_dotted(std::string_view dotted) noexcept {
    if (dotted.empty()) return 0;
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1;
}

void write_dotted(unsigned char* ends, char* chars, std::string_view dotted) noexcept {
    if (dotted.empty()) return;
    std::uint32_t end = 0;
    std::size_t i = 0;
    for (const char c : dotted) {
        if (c == '.') {
            std::memcpy(ends + 4 * i++, &end, 4);
        } else {
            chars[end++] = c;
        }
    }
    std::memcpy(ends + 4 * i, &end, 4);
}

}  // namespace heap_list

Parts::Layout Parts::allocate(std::size_t count, std::size_t chars) {
    // Inline when the count byte, one offset byte per item and the characters fit in the slot.
    if (count + chars < slot_bytes) {
        slot_[0] = static_cast<unsigned char>(count);
        return {slot_ + 1, reinterpret_cast<char*>(slot_ + 1 + count), false};
    }
    const std::size_t size = 4 + heap_list::bytes(count, chars);
    auto* block = static_cast<unsigned char*>(::operator new(size));
    const auto n = static_cast<std::uint32_t>(count);
    std::memcpy(block, &n, 4);
    slot_[0] = heap_tag;
    std::memcpy(slot_ + slot_bytes - sizeof(void*), &block, sizeof(void*));
    return {block + 4, reinterpret_cast<char*>(block + 4 + 4 * count), true};
}


Parts::Parts(PartsView items) {
    slot_[0] = 0;
    const std::size_t chars = items.total_chars();
    const Layout at = allocate(items.size(), chars);
    if (at.wide) {
        heap_list::write(at.ends, at.chars, items);
        return;
    }
    std::size_t end = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view item = items[i];
        if (!item.empty()) std::memcpy(at.chars + end, item.data(), item.size());
        end += item.size();
        at.ends[i] = static_cast<unsigned char>(end);
    }
}

Parts::Parts(std::initializer_list<std::string_view> items) {
    slot_[0] = 0;
    std::vector<std::string> copy(items.begin(), items.end());
    *this = Parts(copy);
}

Parts::Parts(const std::vector<std::string>& items) {
    slot_[0] = 0;
    std::size_t chars = 0;
    for (const auto& item : items) chars += item.size();
    const Layout at = allocate(items.size(), chars);
    std::size_t end = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (!item.empty()) std::memcpy(at.chars + end, item.data(), item.size());
        end += item.size();
        if (at.wide) {
            const auto e = static_cast<std::uint32_t>(end);
            std::memcpy(at.ends + 4 * i, &e, 4);
        } else {
            at.ends[i] = static_cast<unsigned char>(end);
        }
    }
}

Parts Parts::from_dotted(std::string_view dotted) {
    return from_dotted(dotted, heap_list::count_dotted(dotted));
}

Parts Parts::from_dotted(std::string_view dotted, std::size_t count) {
    Parts parts;
    if (count == 0) return parts;
    const Layout at = parts.allocate(count, dotted.size() - (count - 1));
    if (at.wide) {
        heap_list::write_dotted(at.ends, at.chars, dotted);
        return parts;
    }
    unsigned char end = 0;
    std::size_t i = 0;
    for (const char c : dotted) {
        if (c == '.') {
            at.ends[i++] = end;
        } else {
            at.chars[end++] = c;
        }
    }
    at.ends[i] = end;
    return parts;
}

Parts Parts::single(std::string_view item) {
    Parts parts;
    const Layout at = parts.allocate(1, item.size());
    if (!item.empty()) std::memcpy(at.chars, item.data(), item.size());
    if (at.wide) {
        const auto e = static_cast<std::uint32_t>(item.size());
        std::memcpy(at.ends, &e, 4);
    } else {
        at.ends[0] = static_cast<unsigned char>(item.size());
    }
    return parts;
}

void Parts::copy_from(const Parts& other) {
    if (other.slot_[0] != heap_tag) {
        std::memcpy(slot_, other.slot_, slot_bytes);
        return;
    }
    const PartsView items = other.view();
    const std::size_t size = 4 + 4 * items.size() + items.total_chars();
    auto* block = static_cast<unsigned char*>(::operator new(size));
    std::memcpy(block, other.heap(), size);
    slot_[0] = heap_tag;
    std::memcpy(slot_ + slot_bytes - sizeof(void*), &block, sizeof(void*));
}

Parts::Parts(const Parts& other) {
    slot_[0] = 0;
    copy_from(other);
}

Parts& Parts::operator=(const Parts& other) {
    if (this != &other) {
        Parts copy(other);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace movra::version
