// The display form written into any sink, so that it can be measured first and then written
// straight into its final buffer.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "package/version/mod.hpp"

namespace movra::version {

// Counts the bytes a form needs and whether they are all ASCII.
struct MeasureSink {
    std::size_t size = 0;
    bool ascii = true;
    void put(char c) noexcept {
        ++size;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    void put(std::string_view s) noexcept {
        size += s.size();
        for (std::size_t i = 0; ascii && i < s.size(); ++i) ascii = static_cast<unsigned char>(s[i]) < 0x80;
    }
};

// Writes into memory that a MeasureSink has sized.
struct BufferSink {
    char* cursor;
    void put(char c) noexcept { *cursor++ = c; }
    void put(std::string_view s) noexcept {
        if (!s.empty()) std::memcpy(cursor, s.data(), s.size());
        cursor += s.size();
    }
};

struct StringSink {
    std::string& out;
    void put(char c) { out += c; }
    void put(std::string_view s) { out += s; }
};

template <class Sink>
void emit_decimal(Sink& sink, std::uint32_t n) {
    char buf[10];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    sink.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Sink>
void emit_joined(Sink& sink, const Parts& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) sink.put('.');
        sink.put(items[i]);
    }
}

template <class Sink>
void emit_display(Sink& sink, const SemVer& v) {
    emit_decimal(sink, v.major);
    sink.put('.');
    emit_decimal(sink, v.minor);
    sink.put('.');
    emit_decimal(sink, v.patch);
    if (v.rc) {
        sink.put('-');
        emit_joined(sink, *v.rc);
    }
    if (v.meta) {
        sink.put('+');
        emit_joined(sink, *v.meta);
    }
}

template <class Sink>
void emit_display(Sink& sink, const DotSeparated& v) {
    emit_joined(sink, v.parts);
}

template <class Sink>
void emit_display(Sink& sink, const Other& v) {
    sink.put(v.value);
}

// The kind is not shown.
template <class Sink>
void emit_display(Sink& sink, const Version& v) {
    std::visit([&](const auto& held) { emit_display(sink, held); }, v.value);
}

}  // namespace movra::version
