// Structured logging: the span stack of each thread, dispatching, and the default-subscriber slot.
#include "tracing/subscriber.hpp"

#include <new>

namespace movra::tracing {

namespace {

// Outermost first; each thread has its own.
thread_local std::vector<SpanRecord> span_stack;

}  // namespace

Span::Span(std::string name, std::vector<Field> fields) {
    span_stack.push_back(SpanRecord{std::move(name), std::move(fields)});
}

Span::~Span() { span_stack.pop_back(); }

std::span<const SpanRecord> current_spans() noexcept { return span_stack; }

void dispatch(Subscriber& subscriber, const Event& event) noexcept {
    if (!subscriber.enabled(event.level)) return;
    try {
        subscriber.on_event(event, current_spans());
    } catch (...) {
        // A log line that cannot be made is lost; the code that raised the event carries on.
    }
}

DefaultSlot::~DefaultSlot() { delete subscriber_; }

bool DefaultSlot::try_install(std::unique_ptr<Subscriber> subscriber) noexcept {
    int expected = empty;
    if (!state_.compare_exchange_strong(expected, being_set, std::memory_order_acq_rel)) return false;
    subscriber_ = subscriber.release();
    state_.store(installed, std::memory_order_release);
    return true;
}

Subscriber* DefaultSlot::get() const noexcept {
    return state_.load(std::memory_order_acquire) == installed ? subscriber_ : nullptr;
}

DefaultSlot& global_default() noexcept {
    // Built in static storage and never destroyed: the installed subscriber stays in force until
    // the process ends, even for threads that log while static destructors run.
    alignas(DefaultSlot) static unsigned char storage[sizeof(DefaultSlot)];
    static DefaultSlot* const slot = new (storage) DefaultSlot();
    return *slot;
}

bool set_global_default(std::unique_ptr<Subscriber> subscriber) noexcept {
    return global_default().try_install(std::move(subscriber));
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) noexcept {
    Subscriber* subscriber = global_default().get();
    if (subscriber == nullptr) return;
    dispatch(*subscriber, Event{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
}

}  // namespace movra::tracing
