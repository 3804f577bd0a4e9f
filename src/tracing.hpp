// Structured logging: levels, events with fields, spans, the process-wide default subscriber and
// the line formatter that writes events to standard output.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movra::tracing {

// Ordered by severity: TRACE is the least severe, ERROR the most.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One named value attached to an event or a span; values are kept as text.
struct Field {
    std::string name;
    std::string value;

    Field(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
    Field(std::string n, const char* v) : name(std::move(n)), value(v) {}
    // Integers are written in decimal; bool and char are left out to keep their meaning plain.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Field(std::string n, T v) : name(std::move(n)), value(std::to_string(v)) {}
};

// An entered span, as the span stack of its thread records it.
struct SpanRecord {
    std::string name;
    std::vector<Field> fields;
};

// One event; it borrows everything it names for the duration of its dispatch.
struct Event {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

// Receives events. `enabled` is asked first; `on_event` gets only enabled events, together with
// the spans open on the emitting thread, outermost first. Both may run on any thread at once.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual bool enabled(Level level) const noexcept = 0;
    virtual void on_event(const Event& event, std::span<const SpanRecord> spans) = 0;
};

// Enters a span on the current thread for the lifetime of the object. Spans nest: they must end
// in the reverse order of their start, which scoped objects guarantee. Entering and leaving a span
// emits nothing by itself; open spans are shown on the lines of events raised inside them.
class Span {
public:
    explicit Span(std::string name, std::vector<Field> fields = {});
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span();
};

// The spans open on the current thread, outermost first.
std::span<const SpanRecord> current_spans() noexcept;

// Hands `event` to `subscriber` when it is enabled there. Failures of the subscriber (memory
// exhaustion included) drop the event: logging never fails its caller.
void dispatch(Subscriber& subscriber, const Event& event) noexcept;

// A slot that accepts one subscriber, once. It is empty, being set (between a successful claim
// and the store) or installed; the claim is a single compare-and-set, so of several concurrent
// installations exactly one succeeds.
class DefaultSlot {
public:
    DefaultSlot() noexcept = default;
    DefaultSlot(const DefaultSlot&) = delete;
    DefaultSlot& operator=(const DefaultSlot&) = delete;
    ~DefaultSlot();

    // Installs `subscriber` and returns true, or returns false (and drops it) when the slot is
    // already being set or installed.
    bool try_install(std::unique_ptr<Subscriber> subscriber) noexcept;

    // The installed subscriber, or null while none is installed.
    Subscriber* get() const noexcept;

private:
    enum State : int { empty, being_set, installed };
    std::atomic<int> state_{empty};
    Subscriber* subscriber_ = nullptr;  // written once, before the state becomes installed
};

// The process-wide slot of the default subscriber; never destroyed.
DefaultSlot& global_default() noexcept;

// Installs the process-wide default subscriber; false when one is already set.
bool set_global_default(std::unique_ptr<Subscriber> subscriber) noexcept;

// Raises an event through the process-wide default subscriber; nothing happens without one.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {}) noexcept;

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

    // Reads the system clock and writes to the process-wide standard-output writer.
    explicit LineFormatter(bool colour);
    LineFormatter(bool colour, Clock clock, Sink sink);

    bool enabled(Level level) const noexcept override;
    void on_event(const Event& event, std::span<const SpanRecord> spans) override;

private:
    bool colour_;
    Clock clock_;
    Sink sink_;
};

}  // namespace movra::tracing
