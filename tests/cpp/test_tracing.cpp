// Tests of the logging facility (line layout, colours, filtering, spans, the default slot) and of
// the line writer behind standard output.
#include <gtest/gtest.h>

#include "platform/windows.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stdout_writer.hpp"
#include "tracing/line_formatter.hpp"
#include "tracing/subscriber.hpp"

namespace {

using namespace std::chrono;
using movra::LineWriter;
using namespace movra::tracing;

// 2024-03-05T07:08:09.000042Z
const TimePoint fixed_time = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + microseconds{42};

// The expected coloured lines are put together from these terminal escape sequences: 2 is faint, 1
// is bold, and 0 ends whatever style is on.
constexpr const char* dim = "\x1b[2m";
constexpr const char* bold = "\x1b[1m";
constexpr const char* reset = "\x1b[0m";

// A formatter with a fixed clock whose lines are collected in memory.
struct Capture {
    // Guards `lines`, because formatters that share one Capture may be driven from several
    // threads. The tests read `lines` without it, after joining the threads that wrote.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The line callback keeps a pointer to this Capture, so the formatter must not be given an
    // event once the Capture is gone. Passing std::nullopt as `time` stands for a clock that
    // cannot be read.
    std::unique_ptr<LineFormatter> formatter(bool colour, std::optional<TimePoint> time = fixed_time) {
        return std::make_unique<LineFormatter>(
            colour, [time] { return time; },
            [this](std::string_view line) {
                std::lock_guard hold(mutex);
                lines.emplace_back(line);
            });
    }
};

// The event borrows `fields`, which must outlive it.
Event make_event(Level level, std::string_view target, std::string_view message,
                 const std::vector<Field>& fields = {}) {
    // A vector made at the call, such as the default or a braced list, lives to the end of the
    // full expression. That is long enough when the event goes straight into format_line or
    // dispatch, but an event kept in a variable needs a named vector.
    return Event{level, target, message, fields};
}

TEST(TracingLine, PlainLayoutWithFields) {
    const std::vector<Field> fields{{"a", 1}, {"b", "two"}, {"path", std::string_view("x y")}};
    // The label is padded on the left to five characters, so " INFO" leaves two spaces after the
    // timestamp where "ERROR" leaves one. Field values are written without quotes: "x y" keeps its
    // bare space.
    EXPECT_EQ(format_line(make_event(Level::Info, "movra::parse", "parsed", fields), {}, fixed_time, false),
              "2024-03-05T07:08:09.000042Z  INFO movra::parse: parsed a=1 b=two path=x y\n");
    EXPECT_EQ(format_line(make_event(Level::Error, "t", "m"), {}, fixed_time, false),
              "2024-03-05T07:08:09.000042Z ERROR t: m\n");
    // Without a message the fields follow the target directly.
    EXPECT_EQ(format_line(make_event(Level::Warn, "t", "", fields), {}, fixed_time, false),
              "2024-03-05T07:08:09.000042Z  WARN t: a=1 b=two path=x y\n");
}

TEST(TracingLine, UnknownTime) {
    EXPECT_EQ(format_line(make_event(Level::Warn, "t", "m"), {}, std::nullopt, false),
              "<unknown time>  WARN t: m\n");
    // The label's padding space lies inside the coloured stretch, and the colon after the target
    // inside the dim one. The message itself is unstyled.
    EXPECT_EQ(format_line(make_event(Level::Warn, "t", "m"), {}, std::nullopt, true),
              std::string(dim) + "<unknown time>" + reset + " \x1b[33m WARN" + reset + " " + dim + "t:" +
                  reset + " m\n");
}

TEST(TracingLine, SpansOutermostFirstWithFieldsInBraces) {
    // Spans are joined by ':' and closed by ": " before the target. A span without fields gets no
    // braces, which "request" and "inner" check on both sides of one that has them.
    const std::vector<SpanRecord> spans{
        {"request", {}},
        {"parse", {{"text", "1.x"}, {"kind", "semver"}}},
        {"inner", {}},
    };
    EXPECT_EQ(format_line(make_event(Level::Info, "t", "m", {{"k", "v"}}), spans, fixed_time, false),
              "2024-03-05T07:08:09.000042Z  INFO request:parse{text=1.x kind=semver}:inner: t: m k=v\n");
    const std::string b = bold;
    // Bold covers the span names alone: every reset comes before the brace or colon that follows
    // the name.
    EXPECT_EQ(format_line(make_event(Level::Info, "t", "m"), spans, fixed_time, true),
              std::string(dim) + "2024-03-05T07:08:09.000042Z" + reset + " \x1b[32m INFO" + reset + " " + b +
                  "request" + reset + ":" + b + "parse" + reset + "{text=1.x kind=semver}:" + b + "inner" +
                  reset + ": " + dim + "t:" + reset + " m\n");
}

struct LevelCase {
    Level level;
    // The label with its padding, five characters at every level.
    const char* label;
    const char* colour;
};

class TracingLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(TracingLevel, LabelAndColour) {
    const LevelCase& c = GetParam();
    // The fields need a name here because the event is stored and formatted twice. A temporary
    // list would be destroyed at the end of the statement that creates `e`.
    const std::vector<Field> fields{{"n", 7}};
    const Event e = make_event(c.level, "movra", "hi", fields);
    EXPECT_EQ(format_line(e, {}, fixed_time, false),
              std::string("2024-03-05T07:08:09.000042Z ") + c.label + " movra: hi n=7\n");
    EXPECT_EQ(format_line(e, {}, fixed_time, true),
              std::string(dim) + "2024-03-05T07:08:09.000042Z" + reset + " " + c.colour + c.label + reset + " " +
                  dim + "movra:" + reset + " hi n=7\n");
}

INSTANTIATE_TEST_SUITE_P(All, TracingLevel,
                         ::testing::Values(LevelCase{Level::Trace, "TRACE", "\x1b[35m"},
                                           LevelCase{Level::Debug, "DEBUG", "\x1b[34m"},
                                           LevelCase{Level::Info, " INFO", "\x1b[32m"},
                                           LevelCase{Level::Warn, " WARN", "\x1b[33m"},
                                           LevelCase{Level::Error, "ERROR", "\x1b[31m"}));

struct TimestampCase {
    // Microseconds since 1970-01-01T00:00:00Z, negative for earlier times.
    std::int64_t micros;
    const char* text;
};

class TracingTimestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TracingTimestamp, Rfc3339Utc) {
    EXPECT_EQ(format_timestamp(TimePoint(microseconds(GetParam().micros))), GetParam().text);
}

// Times before the epoch must round down to the earlier second: -1 is 23:59:59.999999 of the day
// before, not a negative fraction of second 0. Years 0000 to 9999 take four digits and no sign;
// outside that range a sign is written, as in +10000 and -0001. The two INT64 limits check that
// the calendar arithmetic does not overflow.
INSTANTIATE_TEST_SUITE_P(
    All, TracingTimestamp,
    ::testing::Values(TimestampCase{0, "1970-01-01T00:00:00.000000Z"},
                      TimestampCase{-1, "1969-12-31T23:59:59.999999Z"},
                      TimestampCase{951827696789012, "2000-02-29T12:34:56.789012Z"},
                      TimestampCase{4107542399999999, "2100-02-28T23:59:59.999999Z"},
                      TimestampCase{253402300799999999, "9999-12-31T23:59:59.999999Z"},
                      TimestampCase{253402300800000000, "+10000-01-01T00:00:00.000000Z"},
                      TimestampCase{-62167219200000000, "0000-01-01T00:00:00.000000Z"},
                      TimestampCase{-62167219200000001, "-0001-12-31T23:59:59.999999Z"},
                      TimestampCase{INT64_MAX, "+294247-01-10T04:00:54.775807Z"},
                      TimestampCase{INT64_MIN, "-290308-12-21T19:59:05.224192Z"}));

TEST(TracingTimestamp, SystemClockIsReadable) {
    const auto now = read_clock();
    ASSERT_TRUE(now.has_value());
    // read_clock runs first, so the difference is normally zero or slightly negative. That is why
    // its absolute value is compared, with a minute of slack for a slow machine or a small clock
    // adjustment.
    const auto drift = *now - time_point_cast<microseconds>(system_clock::now());
    EXPECT_LT(abs(drift), minutes{1});
}

TEST(TracingFormatter, KeepsInfoAndMoreSevere) {
    Capture capture;
    auto formatter = capture.formatter(false);
    for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        // All five levels are offered and three lines are expected, so the filter has to act on
        // the way through dispatch and not just in the answer of enabled().
        dispatch(*formatter, make_event(level, "t", "m"));
    }
    EXPECT_EQ(capture.lines, (std::vector<std::string>{
                                 "2024-03-05T07:08:09.000042Z  INFO t: m\n",
                                 "2024-03-05T07:08:09.000042Z  WARN t: m\n",
                                 "2024-03-05T07:08:09.000042Z ERROR t: m\n",
                             }));
    EXPECT_FALSE(formatter->enabled(Level::Debug));
    EXPECT_TRUE(formatter->enabled(Level::Info));
}

TEST(TracingFormatter, ColourAndClockAreTheFormattersOwn) {
    Capture capture;
    // Each temporary formatter dies at the end of its statement, but its line stays in the shared
    // Capture. The two lines then show that colour and clock belong to the formatter and are not
    // global settings.
    dispatch(*capture.formatter(true, std::nullopt), make_event(Level::Error, "t", "m"));
    dispatch(*capture.formatter(false), make_event(Level::Error, "t", "m"));
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0], std::string(dim) + "<unknown time>" + reset + " \x1b[31mERROR" + reset + " " + dim +
                                    "t:" + reset + " m\n");
    EXPECT_EQ(capture.lines[1], "2024-03-05T07:08:09.000042Z ERROR t: m\n");
}

TEST(TracingSpan, EnteredForTheScopeOnItsThreadOnly) {
    Capture capture;
    auto formatter = capture.formatter(false);
    // The span stack belongs to the thread, so a span left over from earlier work on this thread
    // would show up here rather than as a puzzling prefix below.
    EXPECT_TRUE(current_spans().empty());
    {
        // Constructing a Span enters it and destroying it leaves it. The nested blocks therefore
        // decide which prefix each event gets.
        Span outer("outer");
        {
            Span inner("inner", {{"id", 3}});
            dispatch(*formatter, make_event(Level::Info, "t", "deep"));
            // Another thread has its own, empty stack.
            std::thread([&] { dispatch(*formatter, make_event(Level::Info, "t", "other thread")); }).join();
        }
        // `inner` has been destroyed by now, so the prefix is back to "outer" alone.
        dispatch(*formatter, make_event(Level::Info, "t", "shallow"));
    }
    dispatch(*formatter, make_event(Level::Info, "t", "outside"));
    EXPECT_TRUE(current_spans().empty());
    EXPECT_EQ(capture.lines, (std::vector<std::string>{
                                 "2024-03-05T07:08:09.000042Z  INFO outer:inner{id=3}: t: deep\n",
                                 "2024-03-05T07:08:09.000042Z  INFO t: other thread\n",
                                 "2024-03-05T07:08:09.000042Z  INFO outer: t: shallow\n",
                                 "2024-03-05T07:08:09.000042Z  INFO t: outside\n",
                             }));
}

TEST(TracingSlot, ClaimedOnceFirstSubscriberStays) {
    Capture first, second;
    DefaultSlot slot;
    EXPECT_EQ(slot.get(), nullptr);
    auto formatter = first.formatter(false);
    // The address is taken before the move empties `formatter`, so that the last check can tell
    // the first subscriber from a later one.
    Subscriber* installed = formatter.get();
    EXPECT_TRUE(slot.try_install(std::move(formatter)));
    // A refused candidate must leave the slot as it is, however often and with whatever settings
    // the attempt is repeated.
    EXPECT_FALSE(slot.try_install(second.formatter(false)));
    EXPECT_FALSE(slot.try_install(second.formatter(true)));
    EXPECT_EQ(slot.get(), installed);
}

TEST(TracingSlot, ConcurrentClaimsHaveOneWinner) {
    // A race shows up only in some interleavings, so the contest is repeated, with a fresh slot
    // each round because a claimed slot cannot be claimed again.
    for (int round = 0; round < 20; ++round) {
        DefaultSlot slot;
        Capture capture;
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // Every thread brings a formatter of its own. If checking and claiming were two
                // separate steps, two threads could both see an empty slot and the count would
                // exceed 1.
                if (slot.try_install(capture.formatter(false))) ++winners;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_NE(slot.get(), nullptr);
    }
}

TEST(TracingSlot, GlobalDefaultReceivesEvents) {
    Capture capture, late;
    // With no subscriber the event is dropped, not queued: the expected lines below do not contain
    // it.
    event(Level::Error, "t", "before any subscriber");
    // The global default can be claimed once, so an earlier claim in the same process would make
    // this assertion fail.
    ASSERT_TRUE(set_global_default(capture.formatter(false)));
    EXPECT_FALSE(set_global_default(late.formatter(false)));
    event(Level::Debug, "t", "discarded");
    event(Level::Info, "movra", "installed", {{"count", 2}});
    EXPECT_EQ(capture.lines,
              (std::vector<std::string>{"2024-03-05T07:08:09.000042Z  INFO movra: installed count=2\n"}));
    EXPECT_TRUE(late.lines.empty());
}

TEST(TracingColour, NoColorRule) {
    struct Case {
        // The variable's value, with nullptr for a variable that is not set.
        const char* value;
        bool colour;
    };
    // Colour goes off for a value that is both non-empty and valid UTF-8, whatever it says, so "0"
    // and "false" turn it off too. Unset, empty or malformed values leave it on; "ok\xc3" is
    // malformed because its two-byte sequence is cut short.
    const Case cases[] = {
        {nullptr, true},        {"", true},           {"\xff", true},   {"ok\xc3", true},
        {"\xed\xa0\x80", true},  // an encoded surrogate is not UTF-8
        {"\xc0\xaf", true},      // nor is an overlong form
        {"1", false},           {"0", false},         {"false", false}, {"\xc3\xa9", false},
        {"\xef\xbf\xbd", false},  // U+FFFD itself is valid
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_from_no_color(c.value), c.colour) << (c.value ? c.value : "(unset)");
    }
}

// A pipe, its ends as the writer takes them (descriptors, or Windows handles), closed when the
// test is done with them.
struct Pipe {
    // The ends are closed by explicit calls to close_file, since a reader sees end of file only
    // after the write end has been closed.
    movra::OutputFile read_end{};
    movra::OutputFile write_end{};

    // False when the system refused the pipe.
    bool open() {
#ifdef _WIN32
        return ::CreatePipe(&read_end, &write_end, nullptr, 0) != 0;
#else
        int fds[2];
        if (::pipe(fds) != 0) return false;
        read_end = fds[0];
        write_end = fds[1];
        return true;
#endif
    }
};

void close_file(movra::OutputFile file) {
#ifdef _WIN32
    ::CloseHandle(file);
#else
    ::close(file);
#endif
}

// Up to `size` bytes from `file`: their count, 0 at end of file, -1 on an error.
long read_some(movra::OutputFile file, char* buf, std::size_t size) {
#ifdef _WIN32
    DWORD n = 0;
    if (::ReadFile(file, buf, static_cast<DWORD>(size), &n, nullptr)) return static_cast<long>(n);
    // A broken pipe means here that the write end is closed and the data used up, which is the
    // Windows counterpart of read() returning 0.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
#else
    for (;;) {
        const ssize_t n = ::read(file, buf, size);
        // A signal handler installed without SA_RESTART can make read() fail before any data
        // arrives. That is not the end of the stream, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
#endif
}

// Reads everything from `file` until end of file.
std::string read_all(movra::OutputFile file) {
    std::string out;
    std::vector<char> buf(65536);
    for (;;) {
        const long n = read_some(file, buf.data(), buf.size());
        // An error ends the loop just as end of file does. The bytes read so far are returned, and
        // the caller's comparison shows what is missing. As long as a write end stays open this
        // loop can block, so callers close it or have another thread do so.
        if (n <= 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

TEST(LineWriterTest, WritesWholeLinesAndHoldsTheTail) {
    Pipe pipe;
    ASSERT_TRUE(pipe.open());
    {
        LineWriter writer(pipe.write_end);
        // "one\n" goes out at once and "tw" is held. The next two calls complete it to "two\n",
        // send "three\n" as well and leave "four" held.
        EXPECT_EQ(writer.write("one\ntw"), 0);
        EXPECT_EQ(writer.write("o"), 0);
        EXPECT_EQ(writer.write("\nthree\nfour"), 0);
        char buf[64];
        // The three finished lines are 4 + 4 + 6 = 14 bytes and already in the pipe, so one read
        // into 64 bytes gets them together without blocking.
        const long n = read_some(pipe.read_end, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "one\ntwo\nthree\n");
        {
            // The lock is re-entrant: a holder may write.
            auto hold = writer.lock();
            EXPECT_EQ(writer.write(" five\n"), 0);
        }
        EXPECT_EQ(writer.write("six"), 0);
        EXPECT_EQ(writer.flush(), 0);
        // A second flush finds nothing held. If the first had kept its text, "six" would appear
        // twice in the final read.
        EXPECT_EQ(writer.flush(), 0);
    }
    close_file(pipe.write_end);
    EXPECT_EQ(read_all(pipe.read_end), "four five\nsix");
    close_file(pipe.read_end);
}

TEST(LineWriterTest, ReportsErrno) {
#ifdef __linux__
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    LineWriter to_full(full);
    EXPECT_EQ(to_full.write("partial"), 0);  // nothing written yet
    // The held "partial" and the new text form one line, and its failure is returned as the errno
    // value itself, not as -1.
    EXPECT_EQ(to_full.write("line\n"), ENOSPC);
    EXPECT_EQ(to_full.flush(), 0);  // the failed line was dropped
    ::close(full);
#endif

    // A pipe that nobody reads any more (the signal that POSIX sends with the error is ignored
    // here, as the interpreter ignores it).
#ifdef SIGPIPE
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
#endif
    Pipe unread;
    ASSERT_TRUE(unread.open());
    close_file(unread.read_end);
    LineWriter to_unread(unread.write_end);
    EXPECT_EQ(to_unread.write("line\n"), EPIPE);
    // Text without a newline is merely held, so the broken pipe goes unnoticed until flush tries
    // to write it.
    EXPECT_EQ(to_unread.write("tail"), 0);
    EXPECT_EQ(to_unread.flush(), EPIPE);
    close_file(unread.write_end);
#ifdef SIGPIPE
    std::signal(SIGPIPE, previous);
#endif

    Pipe closed;
    ASSERT_TRUE(closed.open());
    close_file(closed.read_end);
    close_file(closed.write_end);
    // The writer gets a descriptor that is already closed. Nothing may open a file before the
    // write below, because the system could reuse the number and the write would then succeed.
    LineWriter to_closed(closed.write_end);
    EXPECT_EQ(to_closed.write("x\n"), EBADF);
}

TEST(LineWriterTest, ConcurrentLongLinesNeverInterleave) {
    // Lines far longer than the pipe's capacity are written in several pieces each.
    constexpr int threads = 6;
    constexpr int lines_per_thread = 40;
    constexpr std::size_t line_size = 200'000;
    Pipe pipe;
    ASSERT_TRUE(pipe.open());
    std::string output;
    // The reader has to run alongside the writers: the output is 6 * 40 * 200,000 = 48,000,000
    // bytes, and without a reader the writers would block for good once the pipe is full.
    std::thread reader([&] { output = read_all(pipe.read_end); });
    {
        LineWriter writer(pipe.write_end);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&writer, t] {
                // A line is 199,999 copies of the thread's own letter ('a' for thread 0, 'f' for
                // thread 5) plus the newline, so any mixing of two lines is visible.
                std::string line(line_size - 1, static_cast<char>('a' + t));
                line += '\n';
                for (int i = 0; i < lines_per_thread; ++i) EXPECT_EQ(writer.write(line), 0);
            });
        }
        for (auto& w : writers) w.join();
    }
    // The write end must be closed before the join, because the reader returns only at end of
    // file.
    close_file(pipe.write_end);
    reader.join();
    close_file(pipe.read_end);

    ASSERT_EQ(output.size(), threads * lines_per_thread * line_size);
    std::map<char, int> counts;
    for (std::size_t pos = 0; pos < output.size(); pos += line_size) {
        const char c = output[pos];
        // From the start of a line, the first character that differs from its letter must be the
        // newline 199,999 places on. A piece of another thread's line would be found earlier.
        ASSERT_EQ(output.find_first_not_of(c, pos), pos + line_size - 1) << "line at " << pos;
        ASSERT_EQ(output[pos + line_size - 1], '\n');
        ++counts[c];
    }
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(threads));
    for (const auto& [c, n] : counts) EXPECT_EQ(n, lines_per_thread) << c;
}

#ifndef _WIN32
// Points `file` at a pipe end whose pipe is full, so that the next write blocks.
void fill(int file) {
    // The flags are saved so that blocking mode can be restored at the end. Non-blocking mode is
    // needed meanwhile, so that writing to the full pipe fails and ends the loops instead of
    // hanging.
    const int flags = ::fcntl(file, F_GETFL);
    ::fcntl(file, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(file, block.data(), block.size()) > 0) {
    }
    // A 4096-byte write can be refused while fewer bytes would still fit, so single bytes use up
    // the remaining room.
    while (::write(file, "x", 1) > 0) {
    }
    ::fcntl(file, F_SETFL, flags);
}

// SIGALRM every 20 ms on this thread's process, with a handler that interrupts system calls.
class Alarms {
public:
    Alarms() {
        struct sigaction action {};
        // The handler does nothing but has to exist: the default action of SIGALRM ends the
        // process, and an ignored signal would not interrupt a write.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocked write fails with EINTR
        ::sigaction(SIGALRM, &action, &previous_);
        // The first pair is the repeat interval and the second the delay to the first alarm, both
        // 20,000 microseconds. A zero delay would leave the timer off.
        const itimerval every{{0, 20'000}, {0, 20'000}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Alarms() {
        // A zero delay stops the timer. This comes before the old handler is restored, since an
        // alarm arriving under the default action would end the process.
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

struct Interruptions {
    int count = 0;
    bool give_up = false;
};

bool on_interrupt(void* context) noexcept {
    auto* seen = static_cast<Interruptions*>(context);
    ++seen->count;
    // True makes the interrupted write stop and return EINTR; false makes it carry on.
    return seen->give_up;
}

TEST(LineWriterTest, AnInterruptedWriteStopsWhenTheCallbackGivesUp) {
    Pipe pipe;
    ASSERT_TRUE(pipe.open());
    // Nobody reads during the write, so it can end only through an alarm and the callback.
    fill(pipe.write_end);
    Interruptions seen{0, true};
    {
        Alarms alarms;
        LineWriter writer(pipe.write_end);
        EXPECT_EQ(writer.write("tail", {on_interrupt, &seen}), 0);
        EXPECT_EQ(writer.write(" and line\n", {on_interrupt, &seen}), EINTR);
        // The first write merely held its text and never blocked, so the single call comes from
        // the second.
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(writer.flush(), 0);  // the interrupted line was dropped
    }
    close_file(pipe.write_end);
    // Neither "tail" nor " and line" contains an 'x', so finding nothing but filler proves that no
    // byte of the dropped line reached the pipe.
    EXPECT_EQ(read_all(pipe.read_end).find_first_not_of('x'), std::string::npos);
    close_file(pipe.read_end);
}

TEST(LineWriterTest, AnInterruptedWriteGoesOnWhenTheCallbackSaysSo) {
    Pipe pipe;
    ASSERT_TRUE(pipe.open());
    fill(pipe.write_end);
    Interruptions seen{0, false};
    std::string output;
    {
        Alarms alarms;
        std::thread reader([&] {
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writing thread gets them
            // The writer stays blocked for about 300 ms, enough for some 15 alarms at 20 ms each,
            // before reading makes room.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            output = read_all(pipe.read_end);
        });
        {
            LineWriter writer(pipe.write_end);
            EXPECT_EQ(writer.write("the whole line\n", {on_interrupt, &seen}), 0);
        }
        close_file(pipe.write_end);
        reader.join();
    }
    close_file(pipe.read_end);
    EXPECT_GE(seen.count, 1);
    // The filler comes out first, and the expected line has no 'x', so the first other character
    // is where the writer's output starts.
    const std::size_t start = output.find_first_not_of('x');
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(output.substr(start), "the whole line\n");
}

TEST(LineWriterTest, AForkedChildWritesWhileAParentThreadHoldsTheWriter) {
    std::mutex gate;
    // The gate is closed before the holder starts, which keeps that thread inside the writer's
    // lock until after the fork.
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        auto hold = movra::stdout_writer().lock();
        holding = true;
        std::lock_guard<std::mutex> wait(gate);  // until the parent has forked
    });
    while (!holding) std::this_thread::yield();
    // fork copies the calling thread alone. In the child the lock is still marked as held, but the
    // thread that would release it does not exist there, and the write has to succeed all the
    // same.
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // SIGALRM's default action kills a blocked child, which the parent then sees as WIFEXITED
        // being false.
        alarm(10);  // a child that blocks ends here
        ::_exit(movra::stdout_writer().write("from the child\n") == 0 ? 0 : 1);
    }
    // The holder is released and joined before the assertions, because a failed ASSERT returns
    // from the test and destroying a thread that is still joinable terminates the program.
    closed.unlock();
    holder.join();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child's write blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
