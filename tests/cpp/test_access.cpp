// The per-object access holds: readers share, a writer is alone, conflicts are refused with
// their texts, and every hold is given back when its scope ends, normally or by an exception.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "binding/access.hpp"

namespace movra::binding {

// In the module the refusal raises RuntimeError; here it throws the text so a test can read it.
struct Refused {
    std::string message;
};

void refuse_access(std::string_view message) { throw Refused{std::string(message)}; }

}  // namespace movra::binding

namespace {

using movra::binding::AccessState;
using movra::binding::ReadHold;
using movra::binding::Refused;
using movra::binding::WriteHold;

// The text a hold is refused with, or nothing when it is granted (and then released at once).
template <class Hold>
std::optional<std::string> refusal(AccessState& state) {
    try {
        Hold hold(state);
    } catch (const Refused& r) {
        return r.message;
    }
    return std::nullopt;
}

// Free means a writer can come in; the write is given back at once.
bool is_free(AccessState& state) { return !refusal<WriteHold>(state).has_value(); }

TEST(AccessHolds, ReadersShareAndKeepTheWriterOut) {
    AccessState state;
    {
        ReadHold first(state);
        ReadHold second(state);
        auto third = ReadHold::try_take(state);
        ASSERT_TRUE(third.has_value());
        EXPECT_FALSE(state.writing());
        EXPECT_EQ(refusal<WriteHold>(state), "Already borrowed");
        EXPECT_EQ(refusal<ReadHold>(state), std::nullopt);
    }
    EXPECT_TRUE(is_free(state));
}

TEST(AccessHolds, AWriterRefusesEveryOtherHold) {
    AccessState state;
    {
        WriteHold writer(state);
        EXPECT_TRUE(state.writing());
        EXPECT_EQ(refusal<ReadHold>(state), "Already mutably borrowed");
        EXPECT_EQ(refusal<WriteHold>(state), "Already borrowed");
        // try_take refuses quietly: no text, no hold.
        EXPECT_FALSE(ReadHold::try_take(state).has_value());
        // The refusals took nothing: the writer is still alone.
        EXPECT_TRUE(state.writing());
    }
    EXPECT_FALSE(state.writing());
    EXPECT_TRUE(is_free(state));
}

// A refused reader leaves no count behind once the writer is gone.
TEST(AccessHolds, ARefusedReaderLeavesNoTrace) {
    AccessState state;
    {
        WriteHold writer(state);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(refusal<ReadHold>(state), "Already mutably borrowed");
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(ReadHold::try_take(state).has_value());
    }
    EXPECT_TRUE(is_free(state));
}

template <class Hold>
void throw_while_holding(AccessState& state) {
    Hold hold(state);
    throw std::runtime_error("while held");
}

TEST(AccessHolds, AnExceptionGivesTheHoldBack) {
    AccessState state;
    EXPECT_THROW(throw_while_holding<ReadHold>(state), std::runtime_error);
    EXPECT_TRUE(is_free(state));
    EXPECT_THROW(throw_while_holding<WriteHold>(state), std::runtime_error);
    EXPECT_FALSE(state.writing());
    EXPECT_TRUE(is_free(state));
    {
        ReadHold outer(state);
        EXPECT_THROW(throw_while_holding<ReadHold>(state), std::runtime_error);
        // The outer reader still holds: one release per hold, not all of them.
        EXPECT_EQ(refusal<WriteHold>(state), "Already borrowed");
    }
    EXPECT_TRUE(is_free(state));
}

// A moved hold is released once, by its last owner.
TEST(AccessHolds, AMovedReadHoldIsReleasedOnce) {
    AccessState state;
    ReadHold other(state);
    {
        auto taken = ReadHold::try_take(state);
        ASSERT_TRUE(taken.has_value());
        {
            ReadHold moved(std::move(*taken));
        }
        // `moved` gave its hold back; the emptied one in `taken` gives back nothing more.
        EXPECT_EQ(refusal<WriteHold>(state), "Already borrowed");
    }
    EXPECT_EQ(refusal<WriteHold>(state), "Already borrowed");
    {
        ReadHold gone = std::move(other);
    }
    EXPECT_TRUE(is_free(state));
}

}  // namespace
