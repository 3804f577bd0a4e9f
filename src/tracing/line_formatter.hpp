// The subscriber that writes events to standard output, one line each, and the pieces of a line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/stdout_writer.hpp"
#include "tracing/subscriber.hpp"

namespace movra::tracing {

// UTC time with microsecond resolution.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The system clock, or nothing when it cannot be read or its time cannot be represented.
std::optional<TimePoint> read_clock() noexcept;

// RFC 3339 in UTC with six fractional digits and "Z", for example "2024-03-05T07:08:09.000042Z".
// A year above 9999 gets a leading "+", a year before 0 a leading "-".
std::string format_timestamp(TimePoint time);

// The colour rule of NO_COLOR (its value, or null when unset): unset, empty or not valid UTF-8
// gives colour; any other value, "0" included, gives none.
bool colour_from_no_color(const char* no_color) noexcept;

// One log line, LF included: timestamp (or "<unknown time>"), level right-aligned in five
// characters, the given spans with their fields, the target and a colon, the message and the
// event's fields. With colour, the timestamp and the target are dimmed, span names bold and the
// level coloured by severity.
std::string format_line(const Event& event, std::span<const SpanRecord> spans,
                        std::optional<TimePoint> time, bool colour);

// The subscriber that writes every event of level INFO or more severe as one line.
class LineFormatter final : public Subscriber {
public:
    using Clock = std::function<std::optional<TimePoint>()>;
    // Receives each finished line; any failure to write it is the sink's to swallow.
    using Sink = std::function<void(std::string_view line)>;

    static constexpr Level max_level = Level::Info;

    // Reads the system clock and writes to the process-wide standard-output writer; a write
    // interrupted by a signal does what `on_interrupt` says (the line is lost when it gives up).
    explicit LineFormatter(bool colour, OnInterrupt on_interrupt = {});
    LineFormatter(bool colour, Clock clock, Sink sink);

    bool enabled(Level level) const noexcept override;
    void on_event(const Event& event, std::span<const SpanRecord> spans) override;

private:
    bool colour_;
    Clock clock_;
    Sink sink_;
};

}  // namespace movra::tracing
