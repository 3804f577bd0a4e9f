// Structured logging: levels, events with fields, spans, and the process-wide default subscriber
// that events go to.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

}  // namespace movra::tracing
