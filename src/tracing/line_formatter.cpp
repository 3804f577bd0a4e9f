// The line formatter: timestamps, levels, spans and fields written as one line per event.
#include "tracing/line_formatter.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/stdout_writer.hpp"
#include "unicode/utf8.hpp"

namespace movra::tracing {

namespace {

// Builds one log line from an event, its open spans and a clock reading, and passes it to a sink.
// LineFormatter holds the clock and the sink as callables; for each event it reads the clock, has
// format_line assemble the whole text in a string, then calls the sink once. format_line relies on
// format_timestamp, which turns a microsecond count into a calendar date by integer arithmetic
// alone. The level filter sits apart in enabled, so the caller must ask it before on_event.
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view reset = "\x1b[0m";

std::string_view level_label(Level level) noexcept {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    // Reached only by a value outside the enumerators; the placeholder is also five characters
    // wide, so columns stay aligned.
    return "?????";
}

std::string_view level_colour(Level level) noexcept {
    switch (level) {
        case Level::Trace: return "\x1b[35m";  // magenta
        case Level::Debug: return "\x1b[34m";  // blue
        case Level::Info: return "\x1b[32m";   // green
        case Level::Warn: return "\x1b[33m";   // yellow
        case Level::Error: return "\x1b[31m";  // red
    }
    // An unknown level gets no colour code, though format_line still writes the reset after it.
    return "";
}

// Appends `value` in decimal, zero-padded to `width` digits.
void append_padded(std::string& out, std::uint64_t value, int width) {
    // A 64-bit value has at most 20 digits, so with the widths used here (2, 4 and 6) the text and
    // its terminator fit. The width is a minimum: a five-digit year is written whole.
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
    out.append(buf, static_cast<std::size_t>(n));
}

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day count from 1970-01-01, valid for every int64 count that
// a microsecond time point can produce.
CivilDate civil_from_days(std::int64_t z) noexcept {
    // Counting from 1 March puts the leap day at the end of the year, so month lengths follow one
    // formula. Day 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
    // 1970-01-01.
    z += 719468;  // days from 0000-03-01 to 1970-01-01
    // Division truncates toward zero, so negative counts are shifted first to round down: z = -1
    // gives era -1 and doe 146096, where plain division would give era 0 and a negative doe.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);                 // [0, 146096]
    // Takes out the leap days passed so far, so that dividing by 365 does not run into the next
    // year early.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
    const std::uint64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

void append_fields(std::string& out, std::span<const Field> fields) {
    bool first = true;
    for (const Field& f : fields) {
        // The space goes before every field but the first, so the list has no trailing space and
        // an empty list adds nothing.
        if (!first) out += ' ';
        first = false;
        out += f.name;
        out += '=';
        out += f.value;
    }
}

}  // namespace

std::optional<TimePoint> read_clock() noexcept {
    // The C++ standard's clock call: POSIX's clock_gettime is not on every platform (Windows).
    std::timespec ts{};
    // timespec_get returns the base it was given on success and 0 on failure.
    if (std::timespec_get(&ts, TIME_UTC) != TIME_UTC) return std::nullopt;
    // One second is held back from the largest whole-second count so that adding the sub-second
    // microseconds cannot overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1;
    const auto seconds = static_cast<std::int64_t>(ts.tv_sec);
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return TimePoint(std::chrono::microseconds(seconds * 1'000'000 + ts.tv_nsec / 1000));
}

std::string format_timestamp(TimePoint time) {
    // Floor division by hand: converting the day back to microseconds could overflow at the
    // ends of the range.
    constexpr std::int64_t micros_per_day = 86'400'000'000;
    const std::int64_t count = time.time_since_epoch().count();
    std::int64_t days = count / micros_per_day;
    std::int64_t rest = count % micros_per_day;
    // A time before 1970 leaves a negative remainder; borrowing a day brings it into range. A
    // count of -1 becomes day -1 with 86399999999 microseconds, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (rest < 0) {
        rest += micros_per_day;
        days -= 1;
    }
    const CivilDate date = civil_from_days(days);
    const auto since_midnight = static_cast<std::uint64_t>(rest);  // [0, 86400e6)
    const std::uint64_t micros = since_midnight % 1'000'000;
    const std::uint64_t secs = since_midnight / 1'000'000;

    std::string out;
    if (date.year > 9999) {
        out += '+';
        append_padded(out, static_cast<std::uint64_t>(date.year), 4);
    } else if (date.year < 0) {
        out += '-';
        // Negating after the conversion to unsigned is defined for every value; year -5 prints as
        // "-0005".
        append_padded(out, 0 - static_cast<std::uint64_t>(date.year), 4);
    } else {
        append_padded(out, static_cast<std::uint64_t>(date.year), 4);
    }
    out += '-';
    append_padded(out, date.month, 2);
    out += '-';
    append_padded(out, date.day, 2);
    out += 'T';
    append_padded(out, secs / 3600, 2);
    out += ':';
    append_padded(out, secs / 60 % 60, 2);
    out += ':';
    append_padded(out, secs % 60, 2);
    out += '.';
    append_padded(out, micros, 6);
    out += 'Z';
    return out;
}

bool colour_from_no_color(const char* no_color) noexcept {
    // Null has to be ruled out before the string_view is built, since that would read through the
    // pointer.
    if (no_color == nullptr || *no_color == '\0') return true;
    const std::string_view value(no_color);
    for (std::size_t i = 0; i < value.size();) {
        const unicode::Decoded d = unicode::decode_utf8(value, i);
        // A malformed sequence decodes as U+FFFD of one byte; an encoded U+FFFD takes three.
        if (d.c == 0xFFFD && d.size == 1) return true;
        i += d.size;
    }
    return false;
}

// With colour off, a span load with field id=7, target app, message ready and field n=1 give
// "<time>  INFO load{id=7}: app: ready n=1".
std::string format_line(const Event& event, std::span<const SpanRecord> spans,
                        std::optional<TimePoint> time, bool colour) {
    std::string out;
    // Wraps whatever `write` appends in a style and a reset, so no style carries over into the
    // next part; without colour just the text is added.
    auto styled = [&](std::string_view style, auto&& write) {
        if (colour) out += style;
        write();
        if (colour) out += reset;
    };

    styled(dim, [&] {
        if (time) {
            out += format_timestamp(*time);
        } else {
            out += "<unknown time>";
        }
    });
    out += ' ';
    styled(level_colour(event.level), [&] { out += level_label(event.level); });
    out += ' ';
    if (!spans.empty()) {
        for (const SpanRecord& span : spans) {
            styled(bold, [&] { out += span.name; });
            if (!span.fields.empty()) {
                out += '{';
                append_fields(out, span.fields);
                out += '}';
            }
            // Each span ends in a colon and one space follows the last, so nested spans read
            // "a:b{id=7}: ".
            out += ':';
        }
        out += ' ';
    }
    styled(dim, [&] {
        out += event.target;
        out += ':';
    });
    out += ' ';
    out += event.message;
    // The separator is needed only between two non-empty parts; an event with fields alone gets no
    // double space.
    if (!event.message.empty() && !event.fields.empty()) out += ' ';
    append_fields(out, event.fields);
    out += '\n';
    return out;
}

// The lambda keeps its own copy of `on_interrupt`, because the sink is called long after this
// parameter is gone.
LineFormatter::LineFormatter(bool colour, OnInterrupt on_interrupt)
    : LineFormatter(colour, read_clock, [on_interrupt](std::string_view line) {
          // A line that cannot be written is lost; logging never fails its caller.
          (void)stdout_writer().write(line, on_interrupt);
      }) {}

// Both callables must hold a target: on_event calls them unchecked, and an empty std::function
// throws.
LineFormatter::LineFormatter(bool colour, Clock clock, Sink sink)
    : colour_(colour), clock_(std::move(clock)), sink_(std::move(sink)) {}

// Level's enumerators rise with severity, so max_level is the least severe level let through: Info
// passes, Debug does not.
bool LineFormatter::enabled(Level level) const noexcept { return level >= max_level; }

// The line is complete before the sink sees it, so an exception while formatting loses the event
// without handing over part of a line.
void LineFormatter::on_event(const Event& event, std::span<const SpanRecord> spans) {
    sink_(format_line(event, spans, clock_(), colour_));
}

}  // namespace movra::tracing
