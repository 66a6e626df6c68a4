/*
 * Tests the logger's record forms, how level and format names are chosen, the process-wide logger,
 * records written from several threads, and the logger's behaviour when its output stops taking
 * data. Records go to a memfd-backed Sink through newLogger, with a clock lambda fixed to one
 * instant, so every expected line can be compared exactly. ZoneGuard sets TZ around the tests
 * whose output depends on the local offset, and Redirect points a standard descriptor at a Sink
 * for the tests of the process logger. StalledOutput builds an output whose buffer is already
 * full, and the last test checks that records are then dropped, counted, and reported once there
 * is room again.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/handler.h"
#include "logger/record.h"

namespace mlf::logger {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2025-03-04 09:15:30 UTC plus a fraction.
TimePoint at(nanoseconds fraction, seconds shift = 0s) {
    // Built from sys_days, so the instant is in UTC whatever TZ says; shift adds whole time and
    // fraction adds the part below the second.
    return TimePoint(sys_days(year(2025) / March / 4) + 9h + 15min + 30s + shift + fraction);
}

// Sets TZ for the test and restores it afterwards.
class ZoneGuard {
public:
    // tzset makes the C library read TZ again; without it, local time formatting could keep the
    // previous zone.
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // A TZ that was not set before is unset again, not set to an empty value, which the C library
    // reads differently.
    ~ZoneGuard() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// An anonymous in-memory file standing in for an output stream.
class Sink {
public:
    // memfd_create gives a file with no path that disappears on close. The logger writes at the
    // file offset, while contents() reads with pread from offset 0, so reading never moves the
    // place where the next record goes.
    Sink() : fd_(memfd_create("log", 0)) {}
    ~Sink() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string contents() const {
        std::string out;
        char buf[4096];
        off_t off = 0;
        // Reads in 4096-byte pieces until pread returns 0 at the end, or fails.
        for (ssize_t n; (n = pread(fd_, buf, sizeof buf, off)) > 0; off += n) out.append(buf, n);
        return out;
    }

private:
    int fd_;
};

// Points a standard descriptor at a Sink for the guard's lifetime.
class Redirect {
public:
    // The original descriptor is duplicated before dup2, so the destructor can put it back;
    // anything written to the target in between lands in the Sink's file.
    Redirect(int target, const Sink& sink) : target_(target), saved_(dup(target)) { dup2(sink.fd(), target_); }
    ~Redirect() {
        dup2(saved_, target_);
        ::close(saved_);
    }

private:
    int target_;
    int saved_;
};

// A fresh logger at Debug, so every level passes, with a clock that returns t; it logs one record
// and returns exactly the bytes written.
std::string logOnce(Format format, TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
    Sink sink;
    newLogger(format, Level::Debug, sink.fd(), [t] { return t; })->log(level, msg, attrs);
    return sink.contents();
}

// CET-1 is one hour east of UTC, so 09:15:30 UTC shows as 10:15:30+01:00. Text cuts the fraction
// .123456789 to .123, JSON keeps all nine digits, and the default form shows whole seconds, a
// slash-separated date and no time= or level= keys.
TEST(LoggerRecords, VectorStartedInBothForms) {
    ZoneGuard zone("CET-1");
    const TimePoint t = at(123456789ns);
    const std::initializer_list<Attr> attrs = {{"pid", 4242},
                                               {"log_path", "/var/log/morvane-log-forwarder/vector.log"}};
    // The message is quoted because it holds a space; the number and the path need no quotes.
    EXPECT_EQ(logOnce(Format::Text, t, Level::Info, "vector started", attrs),
              "time=2025-03-04T10:15:30.123+01:00 level=INFO msg=\"vector started\" pid=4242 "
              "log_path=/var/log/morvane-log-forwarder/vector.log\n");
    EXPECT_EQ(logOnce(Format::Json, t, Level::Info, "vector started", attrs),
              "{\"time\":\"2025-03-04T10:15:30.123456789+01:00\",\"level\":\"INFO\",\"msg\":"
              "\"vector started\",\"pid\":4242,\"log_path\":\"/var/log/morvane-log-forwarder/"
              "vector.log\"}\n");
    EXPECT_EQ(logOnce(Format::Default, t, Level::Info, "vector started", attrs),
              "2025/03/04 10:15:30 INFO vector started pid=4242 "
              "log_path=/var/log/morvane-log-forwarder/vector.log\n");
}

// UTC0 gives the Z suffix. The 1.5 ms fraction shows as .001 in text, cut rather than rounded, and
// as .0015 in JSON, with trailing zeros dropped. A Signal attribute is a name in text and its
// number in JSON.
TEST(LoggerRecords, StopSignalInBothForms) {
    ZoneGuard zone("UTC0");
    const TimePoint t = at(1500000ns, 1h + 44min + 30s);  // 11:00:00.0015 UTC
    const std::initializer_list<Attr> attrs = {{"signal", Signal{SIGTERM}}};
    const char* msg = "received signal, shutting down gracefully";
    EXPECT_EQ(logOnce(Format::Text, t, Level::Info, msg, attrs),
              "time=2025-03-04T11:00:00.001Z level=INFO msg=\"received signal, shutting down "
              "gracefully\" signal=terminated\n");
    EXPECT_EQ(logOnce(Format::Json, t, Level::Info, msg, attrs),
              "{\"time\":\"2025-03-04T11:00:00.0015Z\",\"level\":\"INFO\",\"msg\":\"received "
              "signal, shutting down gracefully\",\"signal\":15}\n");
}

// In these cases text leaves a plain word, a path and <a&b>/x unquoted, and quotes empty values,
// values with spaces and values with quotes or control characters, escaping them. JSON quotes
// every string but leaves <, & and > as they are. An Error prints as its message, and a signal
// with no name prints in text as the quoted "signal 64".
TEST(LoggerRecords, ValueKindsAndQuoting) {
    ZoneGuard zone("UTC0");
    const TimePoint t = at(0ns);
    struct Case {
        const char* name;
        Level level;
        std::string msg;
        std::vector<Attr> attrs;  // copied into the call one at a time below
        std::string text;         // the record after "time=2025-03-04T09:15:30.000Z "
        std::string json;         // the record after {"time":"2025-03-04T09:15:30Z",
    };
    const std::vector<Case> cases = {
        {"bare message and path",
         Level::Debug,
         "ready",
         {{"path", "/var/lib/morvane-log-forwarder/vector.yaml"}},
         "level=DEBUG msg=ready path=/var/lib/morvane-log-forwarder/vector.yaml\n",
         "\"level\":\"DEBUG\",\"msg\":\"ready\","
         "\"path\":\"/var/lib/morvane-log-forwarder/vector.yaml\"}\n"},
        {"error attribute",
         Level::Warn,
         "vector exited",
         {{"error", Error("exit status 1")}},
         "level=WARN msg=\"vector exited\" error=\"exit status 1\"\n",
         "\"level\":\"WARN\",\"msg\":\"vector exited\",\"error\":\"exit status 1\"}\n"},
        {"empty text and negative integer",
         Level::Error,
         "",
         {{"name", ""}, {"n", int64_t{-7}}},
         "level=ERROR msg=\"\" name=\"\" n=-7\n",
         "\"level\":\"ERROR\",\"msg\":\"\",\"name\":\"\",\"n\":-7}\n"},
        {"quotes, line feeds and html characters",
         Level::Info,
         "a \"b\"\nc",
         {{"v", "<a&b>/x"}, {"e", Error("bad\tvalue")}},
         "level=INFO msg=\"a \\\"b\\\"\\nc\" v=<a&b>/x e=\"bad\\tvalue\"\n",
         "\"level\":\"INFO\",\"msg\":\"a \\\"b\\\"\\nc\",\"v\":\"<a&b>/x\",\"e\":\"bad\\tvalue\"}\n"},
        {"other signals",
         Level::Info,
         "sig",
         {{"a", Signal{SIGINT}}, {"b", Signal{SIGHUP}}, {"c", Signal{SIGKILL}}, {"d", Signal{64}}},
         "level=INFO msg=sig a=interrupt b=hangup c=killed d=\"signal 64\"\n",
         "\"level\":\"INFO\",\"msg\":\"sig\",\"a\":2,\"b\":1,\"c\":9,\"d\":64}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuild the initializer list the logger takes from the table's vector.
        auto call = [&](Format format) {
            Sink sink;
            auto logger = newLogger(format, Level::Debug, sink.fd(), [t] { return t; });
            // The logger takes an initializer_list, whose length is fixed where the call is
            // written, so each size in the table needs its own call; only 1, 2 and 4 occur, and
            // any other size fails the case.
            switch (c.attrs.size()) {
                case 1: logger->log(c.level, c.msg, {c.attrs[0]}); break;
                case 2: logger->log(c.level, c.msg, {c.attrs[0], c.attrs[1]}); break;
                case 4: logger->log(c.level, c.msg, {c.attrs[0], c.attrs[1], c.attrs[2], c.attrs[3]}); break;
                default: ADD_FAILURE() << "unsupported attribute count";
            }
            return sink.contents();
        };
        EXPECT_EQ(call(Format::Text), "time=2025-03-04T09:15:30.000Z " + c.text);
        // With a zero fraction JSON prints whole seconds with no dot, while text always keeps
        // .000.
        EXPECT_EQ(call(Format::Json), "{\"time\":\"2025-03-04T09:15:30Z\"," + c.json);
    }
}

// timeMillis always shows three digits, cut rather than rounded; timeNanos drops trailing zeros,
// and drops the dot when nothing is left. The POSIX zone <+0530>-5:30 is five and a half hours
// east, so 09:15:30 UTC prints as 14:45:30+05:30; <-0330>3:30 is west, giving 05:45:30-03:30. At
// 42 ns the millisecond form reads .000 and the nanosecond form reads .000000042.
TEST(LoggerRecords, TimeForms) {
    struct Case {
        const char* tz;
        nanoseconds fraction;
        const char* millis;
        const char* nanos;
    };
    const Case cases[] = {
        {"UTC0", 999999999ns, "2025-03-04T09:15:30.999Z", "2025-03-04T09:15:30.999999999Z"},
        {"UTC0", 100000000ns, "2025-03-04T09:15:30.100Z", "2025-03-04T09:15:30.1Z"},
        {"UTC0", 0ns, "2025-03-04T09:15:30.000Z", "2025-03-04T09:15:30Z"},
        {"<+0530>-5:30", 42ns, "2025-03-04T14:45:30.000+05:30", "2025-03-04T14:45:30.000000042+05:30"},
        {"<-0330>3:30", 7000000ns, "2025-03-04T05:45:30.007-03:30", "2025-03-04T05:45:30.007-03:30"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.tz);
        SCOPED_TRACE(c.tz);
        EXPECT_EQ(timeMillis(at(c.fraction)), c.millis);
        EXPECT_EQ(timeNanos(at(c.fraction)), c.nanos);
    }
    // Before 1970 the fraction still counts forward from the whole second.
    ZoneGuard zone("UTC0");
    // The whole second is rounded down, to 2 s before the epoch, and the remaining +500 ms is
    // added, so the seconds field reads 58.500.
    EXPECT_EQ(timeMillis(TimePoint(-1500ms)), "1969-12-31T23:59:58.500Z");
}

// Which of a debug, info, warn and error record a logger writes, and in which form.
std::string levelsWritten(const std::shared_ptr<Logger>& logger, const Sink& sink) {
    // Writes one record at each of four levels and turns each output line into form:LEVEL. A line
    // that matches neither pattern shows as ?line, so a wrong format appears in the failure
    // message. The one-letter message has to match \w up to the end of the line, which rules out
    // any extra attribute.
    logger->debug("d");
    logger->info("i");
    logger->warn("w");
    logger->error("e");
    std::string out = sink.contents();
    std::string summary;
    for (size_t pos = 0; pos < out.size();) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        const std::regex text(R"(^time=\S+ level=([A-Z]+) msg=\w$)");
        const std::regex json(R"re(^\{"time":"[^"]+","level":"([A-Z]+)","msg":"\w"\}$)re");
        std::smatch m;
        if (std::regex_match(line, m, text)) {
            summary += "text:" + m[1].str() + " ";
        } else if (std::regex_match(line, m, json)) {
            summary += "json:" + m[1].str() + " ";
        } else {
            summary += "?" + line + " ";
        }
        pos = end + 1;
    }
    return summary;
}

// Level and format names match in any letter case. An unknown level (verbose) or an empty one
// gives INFO. An unknown format (yaml, or json with a trailing space) gives text. So WARN/JSON
// writes only the warn and error records, in JSON.
TEST(LoggerInit, LevelAndFormatChoice) {
    struct Case {
        const char* level;
        const char* format;
        const char* written;
    };
    const Case cases[] = {
        {"WARN", "JSON", "json:WARN json:ERROR "},
        {"verbose", "text", "text:INFO text:WARN text:ERROR "},
        {"debug", "yaml", "text:DEBUG text:INFO text:WARN text:ERROR "},
        {"", "", "text:INFO text:WARN text:ERROR "},
        {"Error", "Json", "json:ERROR "},
        {"info", "json ", "text:INFO text:WARN text:ERROR "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + "/" + c.format);
        Sink sink;
        EXPECT_EQ(levelsWritten(newConfigured(c.level, c.format, sink.fd()), sink), c.written);
    }
}

TEST(LoggerInit, ReplacesTheProcessLoggerOnStandardOutput) {
    // Reset before and after, so that the process logger set up here does not carry over into
    // other tests; the record is written while descriptor 1 points at the Sink.
    resetLog();
    Sink out;
    {
        Redirect redirect(STDOUT_FILENO, out);
        init("DEBUG", "json");
        log()->debug("vector config written", {{"path", "/tmp/v.yaml"}});
    }
    resetLog();
    EXPECT_TRUE(std::regex_match(
        out.contents(),
        std::regex(R"re(\{"time":"[^"]+","level":"DEBUG","msg":"vector config written","path":"/tmp/v.yaml"\}\n)re")))
        << out.contents();
}

TEST(LoggerDefault, WritesPlainLinesToStandardErrorAtInfo) {
    // After resetLog the process logger is the default: Info level, the plain form, standard
    // error. The debug record is dropped, k="v w" is quoted because of its space, and n=3 is not.
    resetLog();
    Sink err;
    {
        Redirect redirect(STDERR_FILENO, err);
        log()->debug("dropped");
        log()->info("hello world", {{"k", "v w"}, {"n", 3}});
    }
    EXPECT_TRUE(std::regex_match(err.contents(),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO hello world k="v w" n=3\n)")))
        << err.contents();
}

// errorRecord uses the real clock and zone, so the time is only matched by pattern; the quotes and
// the line feed inside the message come out escaped, which keeps the record on one line.
TEST(LoggerRecords, ErrorRecordIsOneQuotedLine) {
    const std::string record = errorRecord("failed to load config: duplicate forwarder name \"app\"\nin b.yaml");
    EXPECT_TRUE(
        std::regex_match(record, std::regex(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )"
                                            R"(level=ERROR msg="failed to load config: duplicate forwarder name )"
                                            R"(\\"app\\"\\nin b\.yaml"\n)")))
        << record;
}

// Four threads log 200 records each with a 2000-byte value, large enough that a record written in
// pieces could be cut by another thread's output. Each line must equal one whole record, and there
// must be 4 × 200 = 800 of them.
TEST(LoggerConcurrency, RecordsNeverInterleave) {
    ZoneGuard zone("UTC0");
    Sink sink;
    auto logger = newLogger(Format::Text, Level::Info, sink.fd(), [] { return at(0ns); });
    const std::string value(2000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) logger->info("tick", {{"thread", t}, {"v", value}});
        });
    }
    for (auto& th : threads) th.join();
    const std::string out = sink.contents();
    size_t count = 0;
    for (size_t pos = 0; pos < out.size(); ++count) {
        const size_t end = out.find('\n', pos);
        // A record with no closing line feed stops the test here instead of being counted.
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(pos, end - pos);
        bool known = false;
        // t runs over the characters '0' to '3', the four thread numbers as they appear in the
        // text.
        for (char t = '0'; t <= '3'; ++t) {
            known |=
                line == "time=2025-03-04T09:15:30.000Z level=INFO msg=tick thread=" + std::string(1, t) + " v=" + value;
        }
        ASSERT_TRUE(known) << "record " << count << ": " << line.substr(0, 120);
        pos = end + 1;
    }
    EXPECT_EQ(count, 800u);
}

// An output nobody reads: a pipe or a stream socket whose buffer the test
// fills, from a descriptor of its own, until it takes nothing more. The
// logger's end stays blocking, as a standard output handed over would be.
class StalledOutput {
public:
    // For a socket pair, fds[0] is the end written to and fds[1] the end read from; for a pipe,
    // fds[1] is written and fds[0] read.
    explicit StalledOutput(bool socket) : socket_(socket) {
        int fds[2];
        if (socket) {
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            write_ = fds[0];
            read_ = fds[1];
        } else {
            EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            read_ = fds[0];
            write_ = fds[1];
        }
        // For a pipe, the filler is a second, non-blocking open of the write end through
        // /proc/self/fd. It has its own file flags, so the test can fill the buffer while write_,
        // the logger's descriptor, stays blocking; setting O_NONBLOCK on write_ itself would
        // change the logger's end as well. A socket needs no filler, because MSG_DONTWAIT makes a
        // single send non-blocking.
        const std::string self = "/proc/self/fd/" + std::to_string(write_);
        const int filler = socket ? -1 : ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'f');
        // Writes 4096-byte blocks until a write returns -1 because the buffer is full; filled_
        // counts exactly what went in, so drain can skip it later.
        for (;;) {
            const ssize_t n = socket ? ::send(write_, block.data(), block.size(), MSG_DONTWAIT)
                                     : ::write(filler, block.data(), block.size());
            if (n <= 0) break;
            filled_ += static_cast<size_t>(n);
        }
        if (filler >= 0) ::close(filler);
    }
    ~StalledOutput() {
        ::close(read_);
        ::close(write_);
    }
    int fd() const { return write_; }

    // Reads everything there is, without waiting, and returns what follows
    // the bytes the test filled in.
    std::string drain() {
        // Reads until a read would block. The first filled_ bytes are the filler; whatever part of
        // them is read now is subtracted, so a later drain skips only what is still left. For
        // example, with filled_ at 65536 and 70000 bytes read, the last 4464 bytes are returned
        // and filled_ becomes 0.
        std::string all;
        char buf[65536];
        for (ssize_t n; (n = readSome(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
        const size_t skip = std::min(filled_, all.size());
        filled_ -= skip;
        return all.substr(skip);
    }

private:
    ssize_t readSome(char* buf, size_t size) const {
        // The socket gets MSG_DONTWAIT on each call; the pipe's read end is set to O_NONBLOCK, so
        // an empty pipe returns -1 instead of waiting.
        if (socket_) return ::recv(read_, buf, size, MSG_DONTWAIT);
        const int flags = ::fcntl(read_, F_GETFL);
        ::fcntl(read_, F_SETFL, flags | O_NONBLOCK);
        return ::read(read_, buf, size);
    }

    bool socket_;
    int read_ = -1;
    int write_ = -1;
    size_t filled_ = 0;
};

// All 50 records meet a full output. The logger must not block on them: they are dropped, nothing
// reaches the output, and the first record written once there is room is preceded by a single WARN
// with count=50. The next record comes alone, so the count is reported once.
TEST(LoggerOutput, StalledOutputDropsRecordsAndCountsThem) {
    ZoneGuard zone("UTC0");
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "stream socket" : "pipe");
        StalledOutput output(socket);
        auto logger = newLogger(Format::Text, Level::Info, output.fd(), [] { return at(0ns); });
        // A logger that waits for the reader would never finish these.
        auto logged = std::async(std::launch::async, [&] {
            for (int i = 0; i < 50; ++i) logger->info("unread", {{"i", i}});
        });
        // The 20 s bound limits the wait. On a timeout the output is drained first, so the stuck
        // writer can finish and the std::async future's destructor, which waits for its task, does
        // not hang.
        const bool finished = logged.wait_for(20s) == std::future_status::ready;
        if (!finished) output.drain();  // lets the blocked writer go
        ASSERT_TRUE(finished) << "a record waited for a reader that never came";
        logged.get();
        // This drain also takes away the filler bytes, which leaves room for the records that
        // follow.
        EXPECT_EQ(output.drain(), "") << "nothing is written while the output takes nothing";

        logger->info("after");
        EXPECT_EQ(output.drain(),
                  "time=2025-03-04T09:15:30.000Z level=WARN msg=\"log records dropped: the output did not take "
                  "them\" count=50\n"
                  "time=2025-03-04T09:15:30.000Z level=INFO msg=after\n");
        logger->info("again");
        EXPECT_EQ(output.drain(), "time=2025-03-04T09:15:30.000Z level=INFO msg=again\n");
    }
}

}  // namespace
}  // namespace mlf::logger
