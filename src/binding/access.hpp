// The per-object access state: shared holds for readers, one exclusive hold for a writer.
// Nothing here touches the interpreter but the refusal, which access.cpp raises as RuntimeError.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace movra::binding {

// The refusal texts are part of the interface: they must not change.
inline constexpr std::string_view already_mutably_borrowed = "Already mutably borrowed";
inline constexpr std::string_view already_borrowed = "Already borrowed";

// Raises RuntimeError with `message` (one of the two texts above); never returns.
[[noreturn]] void refuse_access(std::string_view message);

// Free (0), read by n readers (n > 0) or written (-1). Conflicts are refused, never waited for.
// Every access happens with the GIL held, so a plain integer is enough.
class AccessState {
public:
    bool try_read() noexcept {
        if (count_ < 0) return false;
        ++count_;
        return true;
    }
    void end_read() noexcept { --count_; }
    bool try_write() noexcept {
        if (count_ != 0) return false;
        count_ = -1;
        return true;
    }
    void end_write() noexcept { count_ = 0; }
    // True while a writer holds the value.
    bool writing() const noexcept { return count_ < 0; }
    // True while a writer holds either value: one test for both.
    static bool either_writing(const AccessState& a, const AccessState& b) noexcept {
        return (a.count_ | b.count_) < 0;
    }

private:
    std::int32_t count_ = 0;  // readers, or -1 for the writer
};

// A shared hold, released when it goes out of scope.
class ReadHold {
public:
    // Raises RuntimeError "Already mutably borrowed" when a writer holds the object.
    explicit ReadHold(AccessState& state) : state_(&state) {
        if (!state.try_read()) refuse_access(already_mutably_borrowed);
    }
    // No hold (empty optional) when a writer holds the object; nothing raised.
    static std::optional<ReadHold> try_take(AccessState& state) noexcept {
        if (!state.try_read()) return std::nullopt;
        return std::optional<ReadHold>(std::in_place, state, Adopt{});
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    ReadHold(ReadHold&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    ~ReadHold() {
        if (state_ != nullptr) state_->end_read();
    }

    struct Adopt {};
    ReadHold(AccessState& state, Adopt) noexcept : state_(&state) {}

private:
    AccessState* state_;
};

// The exclusive hold of a setter.
class WriteHold {
public:
    // Raises RuntimeError "Already borrowed" when the object is held in any way.
    explicit WriteHold(AccessState& state) : state_(&state) {
        if (!state.try_write()) refuse_access(already_borrowed);
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold() { state_->end_write(); }

private:
    AccessState* state_;
};

}  // namespace movra::binding
