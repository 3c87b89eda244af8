#include "base/syslog_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/testing/fake_clock.h"
#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

using Kind = SyslogAddress::Kind;

constexpr int kDaemon = 3 * 8;  // syslog's facility daemon

const absl::Time kMar5 =
    absl::FromCivil(absl::CivilSecond(2025, 3, 5, 9, 7, 3), absl::UTCTimeZone());

// The frame this process's writer sends for `line` at `t` (UTC is the tests' local zone).
std::string Frame(absl::Time t, std::string_view line) {
  return SyslogFrame(30, "backup-monitor", ::getpid(), absl::ToCivilSecond(t, absl::UTCTimeZone()),
                     line);
}

// A syslog daemon stand-in: a Unix socket bound in the test's temp dir.
class Listener {
 public:
  Listener(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) { Bind(); }

  // Closes the socket and every accepted connection and removes the path, then binds anew.
  void Restart() {
    Close();
    Bind();
  }
  void Close() {
    conns_.clear();
    fd_.reset();
    ::unlink(path_.c_str());
  }

  // Datagram: the next datagram. Stream: the bytes of one read on the next accepted connection
  // (or on the current one, once accepted).
  std::string Receive() {
    int fd = fd_.get();
    if (kind_ == Kind::kStream) {
      if (conns_.empty()) conns_.emplace_back(::accept(fd_.get(), nullptr, nullptr));
      fd = conns_.back().get();
    }
    std::string buf(1 << 16, '\0');
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  // Stream: accepts a connection (blocks) and keeps it as the current one.
  int Accept() {
    conns_.emplace_back(::accept(fd_.get(), nullptr, nullptr));
    return conns_.back().get();
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  void Bind() {
    ::unlink(path_.c_str());
    fd_.reset(::socket(AF_UNIX, (kind_ == Kind::kDatagram ? SOCK_DGRAM : SOCK_STREAM), 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    path_.copy(sa.sun_path, sizeof sa.sun_path - 1);
    ASSERT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << path_;
    if (kind_ == Kind::kStream) {
      ASSERT_EQ(::listen(fd_.get(), 8), 0);
    }
  }

  std::string path_;
  Kind kind_;
  UniqueFd fd_;
  std::vector<UniqueFd> conns_;
};

// A clock that moves one second forward each time it is read, so every frame built shows when.
class TickingClock : public FakeClock {
 public:
  TickingClock() : FakeClock(kMar5, absl::UTCTimeZone()) {}
  absl::Time Now() const override {
    const absl::Time t = FakeClock::Now();
    const_cast<TickingClock*>(this)->Advance(absl::Seconds(1));
    return t;
  }
};

class SyslogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/syslog_writer_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The six tries of the daemon, on "dev-log", "syslog" and "log" in the temp dir.
  SyslogOptions Options(const Clock* clock) const {
    SyslogOptions options;
    options.addresses.clear();
    for (Kind kind : {Kind::kDatagram, Kind::kStream}) {
      for (const char* name : {"dev-log", "syslog", "log"}) {
        options.addresses.push_back({kind, Path(name)});
      }
    }
    options.clock = clock;
    return options;
  }

  Result<std::unique_ptr<SyslogWriter>> Open(const Clock* clock) {
    return SyslogWriter::Open(kDaemon, "backup-monitor", Options(clock));
  }

  std::string dir_;
  FakeClock clock_{kMar5, absl::UTCTimeZone()};
};

TEST(SyslogFrameTest, Layout) {
  struct Case {
    absl::CivilSecond when;
    std::string message;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {absl::CivilSecond(2025, 3, 5, 9, 7, 3), "2025/03/05 09:07:03 [db1] Check OK\n",
       "<30>Mar  5 09:07:03 backup-monitor[812]: 2025/03/05 09:07:03 [db1] Check OK\n"},
      {absl::CivilSecond(2025, 12, 25, 23, 0, 59), "no line break",
       "<30>Dec 25 23:00:59 backup-monitor[812]: no line break\n"},
      {absl::CivilSecond(2025, 1, 31, 0, 0, 0), "inner\nbreak\n",
       "<30>Jan 31 00:00:00 backup-monitor[812]: inner\nbreak\n"},
      {absl::CivilSecond(2025, 6, 1, 12, 30, 0), "", "<30>Jun  1 12:30:00 backup-monitor[812]: \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyslogFrame(30, "backup-monitor", 812, c.when, c.message), c.frame);
  }
}

// The frame's priority is the facility with the line's severity; nothing else in it changes.
TEST_F(SyslogWriterTest, ProcessLoggerLinesArriveAsWholeFramesAtTheirSeverity) {
  Listener dgram(Path("dev-log"), Kind::kDatagram);
  auto writer = Open(&clock_);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  ProcessLogger().SetClock(&clock_);
  ProcessLogger().SetSink(writer->get());
  LogLine("[db1] Check OK\n");
  LogLine(
      "[db1] Check Failed: Only 1 backup files found, expected at least 2 files\nFiles too "
      "small:- /b/a.sql (3 bytes)",
      Severity::kErr);
  Logf(Severity::kWarning, "Skipping path due to error: {} ({})", "/b", "open /b: denied");
  ProcessLogger().SetSink(nullptr);
  ProcessLogger().SetClock(nullptr);

  const std::string tail = fmt::format("Mar  5 09:07:03 backup-monitor[{}]: ", ::getpid());
  EXPECT_EQ(dgram.Receive(), "<30>" + tail + "2025/03/05 09:07:03 [db1] Check OK\n");
  EXPECT_EQ(dgram.Receive(), "<27>" + tail +
                                 "2025/03/05 09:07:03 [db1] Check Failed: Only 1 backup files "
                                 "found, expected at least 2 files\nFiles too small:- /b/a.sql "
                                 "(3 bytes)\n");
  EXPECT_EQ(
      dgram.Receive(),
      "<28>" + tail + "2025/03/05 09:07:03 Skipping path due to error: /b (open /b: denied)\n");
}

TEST_F(SyslogWriterTest, ConnectsToTheFirstOfTheSixTriesThatAccepts) {
  struct Case {
    std::string name;
    std::vector<SyslogAddress> listeners;  // paths relative to the temp dir
    int chosen;                            // index into listeners, -1: none connects
  };
  const std::vector<Case> cases = {
      {"datagram first", {{Kind::kStream, "dev-log"}, {Kind::kDatagram, "log"}}, 1},
      {"only a stream socket at the first path", {{Kind::kStream, "dev-log"}}, 0},
      {"second path before third", {{Kind::kDatagram, "log"}, {Kind::kDatagram, "syslog"}}, 1},
      {"streams in path order", {{Kind::kStream, "log"}, {Kind::kStream, "syslog"}}, 1},
      {"nothing listens", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const SyslogAddress& a : c.listeners) {
      listeners.push_back(std::make_unique<Listener>(Path(a.path), a.kind));
    }
    auto writer = Open(&clock_);
    if (c.chosen < 0) {
      ASSERT_FALSE(writer.has_value());
      EXPECT_EQ(writer.error().text(), "Unix syslog delivery error");
      continue;
    }
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    auto sent = (*writer)->WriteMessage("hello");
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(*sent, Frame(kMar5, "hello").size());
    EXPECT_EQ(listeners[c.chosen]->Receive(), Frame(kMar5, "hello"));
    for (auto& l : listeners) l->Close();
  }
}

TEST_F(SyslogWriterTest, StreamFramesFollowOneAnother) {
  Listener stream(Path("syslog"), Kind::kStream);
  auto writer = Open(&clock_);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  ASSERT_TRUE((*writer)->WriteMessage("2025/03/05 09:07:03 one\n").has_value());
  ASSERT_TRUE((*writer)->WriteMessage("2025/03/05 09:07:03 two\ninner").has_value());
  const int conn = stream.Accept();
  const std::string expected =
      Frame(kMar5, "2025/03/05 09:07:03 one\n") + Frame(kMar5, "2025/03/05 09:07:03 two\ninner");
  std::string got;
  while (got.size() < expected.size()) {
    char buf[4096];
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, expected);
}

// A restarted syslog daemon: the send on the old connection fails, the writer reconnects and
// sends the same line again with the time of the resend. No line is lost.
TEST_F(SyslogWriterTest, ResendsTheLineAfterTheListenerRestarts) {
  for (Kind kind : {Kind::kDatagram, Kind::kStream}) {
    SCOPED_TRACE(kind == Kind::kDatagram ? "datagram" : "stream");
    TickingClock clock;
    Listener listener(Path("syslog"), kind);
    auto writer = Open(&clock);
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    ASSERT_TRUE((*writer)->WriteMessage("first").has_value());
    EXPECT_EQ(listener.Receive(), Frame(kMar5, "first"));

    listener.Restart();
    // The first frame of "second" is built at 09:07:04 and fails; the resend is built anew.
    auto sent = (*writer)->WriteMessage("second");
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(listener.Receive(), Frame(kMar5 + absl::Seconds(2), "second"));
    EXPECT_TRUE((*writer)->connected());
    listener.Close();
  }
}

TEST_F(SyslogWriterTest, FailedReconnectionLeavesItUnconnectedUntilTheNextLine) {
  auto listener = std::make_unique<Listener>(Path("log"), Kind::kDatagram);
  auto writer = Open(&clock_);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  listener->Close();

  auto lost = (*writer)->WriteMessage("lost");
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text(), "Unix syslog delivery error");
  EXPECT_FALSE((*writer)->connected());

  // The syslog daemon is back, on another of the six places: the next line connects there.
  Listener back(Path("dev-log"), Kind::kStream);
  ASSERT_TRUE((*writer)->WriteMessage("next").has_value());
  EXPECT_TRUE((*writer)->connected());
  EXPECT_EQ(back.Receive(), Frame(kMar5, "next"));
}

// A stream peer that reads nothing: once its buffer is full the bounded send gives up, the
// half-sent frame is abandoned with its connection, and the line goes out whole on a new one.
TEST_F(SyslogWriterTest, StalledStreamPeerDoesNotHangTheWriter) {
  Listener stalled(Path("syslog"), Kind::kStream);
  SyslogOptions options = Options(&clock_);
  options.send_timeout = std::chrono::milliseconds(50);
  auto writer = SyslogWriter::Open(kDaemon, "backup-monitor", options);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();

  // Eight frames of 60 kB are more than one connection's socket buffer holds.
  constexpr int kLines = 8;
  const std::string frame = Frame(kMar5, std::string(60000, 'x'));
  for (int i = 0; i < kLines; ++i) {
    auto sent = (*writer)->WriteMessage(std::string(60000, 'x'));
    ASSERT_TRUE(sent.has_value()) << i << ": " << sent.error().text();
  }

  // Each connection holds whole frames, then at most the abandoned start of one.
  int connections = 0, whole = 0;
  ASSERT_EQ(::fcntl(stalled.fd(), F_SETFL, O_NONBLOCK), 0);
  for (;;) {
    UniqueFd conn(::accept4(stalled.fd(), nullptr, nullptr, SOCK_NONBLOCK));
    if (!conn.valid()) break;
    ++connections;
    std::string got;
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::recv(conn.get(), buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    while (got.starts_with(frame)) {
      got.erase(0, frame.size());
      ++whole;
    }
    EXPECT_TRUE(frame.starts_with(got)) << "connection " << connections;
  }
  EXPECT_GE(connections, 2);
  EXPECT_EQ(whole, kLines);
}

class SyslogConcurrencyTest : public SyslogWriterTest {};

TEST_F(SyslogConcurrencyTest, LinesOfManyThreadsStayWholeOnAStream) {
  const std::string path = Path("syslog");
  Listener listener(path, Kind::kStream);
  SyslogOptions options;
  options.addresses = {{Kind::kStream, path}};
  options.clock = &clock_;
  auto writer = SyslogWriter::Open(kDaemon, "backup-monitor", options);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();

  constexpr int kThreads = 8, kLines = 200;
  const std::string tail(100, 'x');
  std::string received;
  std::thread reader([&] {
    const int conn = listener.Accept();
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::recv(conn, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
  });

  ProcessLogger().SetClock(&clock_);
  ProcessLogger().SetSink(writer->get());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &tail] {
      for (int i = 0; i < kLines; ++i) Logf("thread {} line {} {}", t, i, tail);
    });
  }
  for (auto& th : threads) th.join();
  ProcessLogger().SetSink(nullptr);
  ProcessLogger().SetClock(nullptr);
  writer->reset();  // closes the connection: the reader sees the end
  reader.join();

  // Every frame whole: the syslog prefix, the logger's header, one message, one line break.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert(
          Frame(kMar5, fmt::format("2025/03/05 09:07:03 thread {} line {} {}\n", t, i, tail)));
    }
  }
  std::vector<std::string> frames = absl::StrSplit(received, '\n', absl::SkipEmpty());
  ASSERT_EQ(frames.size(), expected.size());
  ASSERT_TRUE(received.ends_with('\n'));
  std::set<std::string> seen;
  for (const std::string& frame : frames) seen.insert(frame + "\n");
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace backup_monitor
