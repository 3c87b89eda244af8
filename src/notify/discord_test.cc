#include "notify/discord.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Headers = std::map<std::string, std::string>;

// The pieces of every webhook URL below that must never show up in an error text.
constexpr const char* kWebhookId = "987654321012345678";
constexpr const char* kToken = "SECRETtoken-abcdef_123";

std::string WebhookPath(std::string_view name = "") {
  return fmt::format("/api/webhooks/{}/{}{}", kWebhookId, kToken, name);
}

void ExpectNoSecret(const std::string& text) {
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_EQ(text.find(kWebhookId), std::string::npos) << text;
  EXPECT_EQ(text.find("/api/webhooks"), std::string::npos) << text;
}

fs::path RepoRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

std::string UserAgent() {
  return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// A process the test started; stopped (by its own pid) and reaped when the test ends.
class Child {
 public:
  // Runs argv with standard output into a pipe (stdout_file empty) or into that file.
  Child(const std::vector<std::string>& argv, const std::string& stdout_file = "") {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_file.empty()) {
      if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    out_ = fds[0];
    EXPECT_GT(pid_, 0) << "could not start " << argv[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line the child prints, waiting at most 20 seconds for it ("" on failure).
  std::string FirstLine() {
    std::string line;
    char c;
    while (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A loopback port that nothing listens on (for now).
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(s);
  EXPECT_TRUE(bound) << "no free loopback port";
  return ntohs(addr.sin_port);
}

// Waits (at most 20 seconds) until a server started by the test accepts connections.
bool WaitForPort(int port) {
  for (int i = 0; i < 400; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Request {
  std::string method;
  std::string target;
  Headers headers;  // names as sent
  std::string body;
  int client_port = 0;
};

// The bytes a peer logged as hex.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// tests/peers/http_peer.py: records each request, answers by route.
class HttpPeer {
 public:
  HttpPeer(const fs::path& dir, const nlohmann::json& routes, bool tls = false)
      : log_((dir / ("peer" + std::to_string(next_id_++) + ".log")).string()),
        child_(Args(dir, routes, tls, log_)) {
    const std::string line = child_.FirstLine();
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
    EXPECT_GT(port_, 0) << "http peer did not start";
  }

  std::string Url(std::string_view path, bool tls = false) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls ? "https" : "http", port_, path);
  }
  int port() const { return port_; }

  std::vector<Request> Requests() const {
    std::vector<Request> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      Request r{j["method"], j["target"], {}, {}, j["client_port"]};
      for (const auto& h : j["headers"]) r.headers[h[0]] = h[1];
      r.body = FromHex(j["body_hex"]);
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  static std::vector<std::string> Args(const fs::path& dir, const nlohmann::json& routes, bool tls,
                                       const std::string& log) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     (RepoRoot() / "tests/peers/http_peer.py").string(),
                                     "--log",
                                     log,
                                     "--routes",
                                     routes.dump()};
    if (tls) {
      args.insert(args.end(),
                  {"--cert", (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
    }
    return args;
  }

  static inline int next_id_ = 0;
  std::string log_;
  Child child_;
  int port_ = 0;
};

// tests/peers/h2_peer.py: an HTTP/2 server that refuses or resets requests on demand, and
// records each request with the answer it got.
class H2Peer {
 public:
  struct Record {
    std::string answer;
    bool processed = false;
    int client_port = 0;
    std::string body;
  };

  H2Peer(const fs::path& dir, const std::vector<std::string>& answers)
      : log_((dir / ("h2peer" + std::to_string(next_id_++) + ".log")).string()),
        child_({"/usr/bin/python3", (RepoRoot() / "tests/peers/h2_peer.py").string(), "--log", log_,
                "--answers", nlohmann::json(answers).dump(), "--cert", (dir / "cert.pem").string(),
                "--key", (dir / "key.pem").string()}) {
    const std::string line = child_.FirstLine();
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
    EXPECT_GT(port_, 0) << "h2 peer did not start";
  }

  std::string Url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
  }

  std::vector<Record> Records() const {
    std::vector<Record> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      Record r{j["answer"], j["processed"], j["client_port"], {}};
      r.body = FromHex(j["body_hex"]);
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  static inline int next_id_ = 0;
  std::string log_;
  Child child_;
  int port_ = 0;
};

const char* const kEnvNames[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "https_proxy",
                                 "HTTP_PROXY",    "http_proxy",   "NO_PROXY",    "no_proxy"};

class DiscordChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("discord_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
        "-keyout {0}/key.pem -out {0}/cert.pem >/dev/null 2>&1",
        dir_.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test certificate";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Every test starts from an environment without proxies or trust-store overrides, whatever
  // the machine running it has set; the originals come back afterwards.
  void SetUp() override {
    for (const char* name : kEnvNames) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kEnvNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  static Config WithWebhooks(std::vector<std::string> urls) {
    Config cfg;
    cfg.Notify.DiscordWebhookUrls = std::move(urls);
    return cfg;
  }

  static std::string Cert() { return (dir_ / "cert.pem").string(); }

  static inline fs::path dir_;
  std::map<std::string, std::string> saved_;
  // The production bounds: only the tests of a bound shorten it, against a peer that never
  // answers, so no test depends on how fast the machine is.
  WebhookClient client_;
};

TEST(DiscordPayloadTest, CompactBodyWithKeysInOrder) {
  const std::string body = DiscordPayload("A", "B", "info");
  EXPECT_EQ(body, R"({"content":"","embeds":[{"title":"A","description":"B","color":5763719}]})");
  EXPECT_EQ(body.size(), 73u);
}

TEST(DiscordPayloadTest, ColourFollowsTheExactLevel) {
  const std::pair<const char*, long> cases[] = {
      {"error", 15158332}, {"warn", 16776960},   {"info", 5763719}, {"Error", 5763719},
      {"ERROR", 5763719},  {"warning", 5763719}, {"", 5763719}};
  for (const auto& [level, colour] : cases) EXPECT_EQ(DiscordColor(level), colour) << level;
}

TEST(DiscordPayloadTest, TextsAreEscapedAsJsonAndSentWhole) {
  EXPECT_EQ(DiscordPayload("\U0001F6A8 <a & \"b\">", "line1\nbad\xff byte", "error"),
            "{\"content\":\"\",\"embeds\":[{\"title\":\"\U0001F6A8 \\u003ca \\u0026 "
            "\\\"b\\\"\\u003e\",\"description\":\"line1\\nbad\\ufffd byte\",\"color\":15158332}]}");
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DiscordPayloadTest, AnOverlongDescriptionIsCutAfterAWholeLineAndSaysHowMuchIsLeftOut) {
  const std::string line(99, 'a');  // 100 characters with its line feed
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string title;
    std::string desc;
    std::string want;
  };
  const Case cases[] = {
      {"4096 characters fit, however many bytes they take", "t", Repeat(e_acute, 4096),
       Repeat(e_acute, 4096)},
      {"a byte that is no UTF-8 is one character", "t", Repeat("\xFF", 4096), Repeat("\xFF", 4096)},
      {"over the description limit", "t", "H" + Repeat("\n" + line, 50),
       "H" + Repeat("\n" + line, 40) + "\n\u2026 and 10 more"},
      {"over the limit of all texts: the title leaves room for 3000", std::string(3000, 't'),
       line + Repeat("\n" + line, 34), Repeat(line + "\n", 29) + "\u2026 and 6 more"},
      // The line feed that ends the last entry starts no further line.
      {"blank lines are not counted", "t", "**Files:**\n" + Repeat(line + "\n", 60),
       "**Files:**\n" + Repeat(line + "\n", 40) + "\u2026 and 20 more"},
      {"a line too long is left out and the lines after it stay", "t",
       "**Errors:**\n" + std::string(5000, 'x') + "\n\n**Small Files:**\nshort",
       "**Errors:**\n\n**Small Files:**\nshort\n\u2026 and 1 more"},
      {"a character of the next line beyond", "t", Repeat("\xFF", 4096) + "\nb",
       "b\n\u2026 and 1 more"},
      {"nothing fits", "t", std::string(5000, 'x') + "\n" + std::string(5000, 'y'),
       "\u2026 and 2 more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitDiscordDescription(c.title, c.desc), c.want) << c.name;
    EXPECT_LE(DiscordLength(c.want), kDiscordDescriptionLimit) << c.name;
    EXPECT_LE(DiscordLength(c.title) + DiscordLength(c.want), kDiscordEmbedTextLimit) << c.name;
  }
}

TEST_F(DiscordChannelTest, NoWebhookConfiguredSucceedsWithoutSending) {
  EXPECT_TRUE(SendDiscord(Config{}, "t", "d", "error").has_value());
  EXPECT_TRUE(SendDiscord(client_, Config{}, "t", "d", "error").has_value());
}

TEST_F(DiscordChannelTest, PostsTheExactRequestToEveryWebhookInOrder) {
  HttpPeer peer(dir_, {});
  // Dot segments and all: the path goes out exactly as configured.
  const std::string target = WebhookPath("/./x/../?wait=true&thread_id=1");
  const Status sent = SendDiscord(
      client_,
      WithWebhooks({peer.Url(target), peer.Url(target), "HTTP" + peer.Url(target).substr(4)}),
      "\U0001F6A8 Backup Monitor Alert - db1", "**Errors:**\nx", "error");
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  const std::string body =
      "{\"content\":\"\",\"embeds\":[{\"title\":\"\U0001F6A8 Backup Monitor Alert - db1\","
      "\"description\":\"**Errors:**\\nx\",\"color\":15158332}]}";
  const Headers headers = {{"Host", fmt::format("127.0.0.1:{}", peer.port())},
                           {"User-Agent", UserAgent()},
                           {"Accept-Encoding", "gzip"},
                           {"Content-Type", "application/json"},
                           {"Content-Length", std::to_string(body.size())}};
  const std::vector<Request> requests = peer.Requests();
  // The same URL (the scheme's case does not matter) receives the same bytes each time.
  ASSERT_EQ(requests.size(), 3u);
  for (const Request& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.headers, headers);
    EXPECT_EQ(r.body, body);
  }
}

TEST_F(DiscordChannelTest, TheProcessWideClientDeliversToo) {
  HttpPeer peer(dir_, {{"/gone", {{"status", 410}}}});
  ASSERT_TRUE(SendDiscord(WithWebhooks({peer.Url("/a")}), "t", "d", "warn").has_value());
  const Status gone = SendDiscord(WithWebhooks({peer.Url("/gone")}), "t", "d", "warn");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "discord webhook 1 returned status 410");
  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"content":"","embeds":[{"title":"t","description":"d","color":16776960}]})");
}

TEST_F(DiscordChannelTest, AlertsOfManyFilesStayWithinWhatDiscordAccepts) {
  HttpPeer peer(dir_, {{"/hook", {{"discord_limits", true}}}});
  const Config cfg = WithWebhooks({peer.Url("/hook")});
  std::string many = "**Instance:** db1\n**Timestamp:** 2025-03-05 09:00:00\n\n**Files:**\n";
  for (int i = 0; i < 200; ++i) {
    many += fmt::format(
        "- /srv/backups/mysql/db1-cluster-primary-eu-west/2025/03/05/full/{:03d}-schema.sql.gz "
        "(50 bytes)\n",
        i);
  }
  const std::string title = "\u2705 Backup Monitor Status - db1";
  const std::string fitting = Repeat("\xC3\xA9", 4096);
  ASSERT_TRUE(SendDiscord(client_, cfg, title, many, "info").has_value());
  ASSERT_TRUE(SendDiscord(client_, cfg, title, fitting, "info").has_value());

  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string sent = nlohmann::json::parse(requests[0].body)["embeds"][0]["description"];
  const size_t marker = sent.rfind('\n') + 1;
  ASSERT_TRUE(many.starts_with(sent.substr(0, marker))) << sent;
  size_t listed = 0;
  for (size_t at = sent.find("\n- "); at != std::string::npos; at = sent.find("\n- ", at + 1)) {
    ++listed;
  }
  EXPECT_GT(listed, 0u);
  EXPECT_EQ(sent.substr(marker), fmt::format("\u2026 and {} more", 200 - listed));
  // What fits goes out byte for byte as ever.
  EXPECT_EQ(requests[1].body, "{\"content\":\"\",\"embeds\":[{\"title\":\"" + title +
                                  "\",\"description\":\"" + fitting + "\",\"color\":5763719}]}");
}

TEST_F(DiscordChannelTest, FirstFailingWebhookEndsTheCall) {
  HttpPeer peer(dir_, {{"/two", {{"status", 404}}}, {"/busy", {{"status", 429}}}});
  struct Case {
    std::vector<std::string> urls;
    std::string error;
    std::vector<std::string> received;
  };
  const Case cases[] = {
      {{peer.Url("/one"), peer.Url("/two"), peer.Url("/three")},
       "discord webhook 2 returned status 404",
       {"/one", "/two"}},
      // A rate limit is a failure like any other: no retry.
      {{peer.Url("/busy"), peer.Url("/one")}, "discord webhook 1 returned status 429", {"/busy"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    const Status sent = SendDiscord(client_, WithWebhooks(c.urls), "t", "d", "info");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text(), c.error);
    const std::vector<Request> all = peer.Requests();
    std::vector<std::string> targets;
    for (size_t i = seen; i < all.size(); ++i) targets.push_back(all[i].target);
    seen = all.size();
    EXPECT_EQ(targets, c.received);
  }
}

TEST_F(DiscordChannelTest, TransportFailuresNameThePositionAndNeverTheUrl) {
  HttpPeer peer(dir_, {});
  const int closed = FreePort();
  const std::string path = WebhookPath();
  struct Case {
    std::string url;
    std::string error_regex;
  };
  const Case cases[] = {
      {fmt::format("http://127.0.0.1:{}{}", closed, path),
       fmt::format("discord POST failed for webhook 1: Failed to connect to 127\\.0\\.0\\.1 port "
                   "{} after [0-9]+ ms: Couldn't connect to server",
                   closed)},
      {"ftp://127.0.0.1" + path,
       "discord POST failed for webhook 1: unsupported URL scheme: only http and https are "
       "allowed"},
      {"127.0.0.1" + path, "discord POST failed for webhook 1: invalid URL: Bad scheme"},
      {"http://127.0.0.1:99999" + path,
       "discord POST failed for webhook 1: invalid URL: Port number was not a decimal number "
       "between 0 and 65535"},
      {"http://exa mple.com" + path,
       "discord POST failed for webhook 1: invalid URL: Bad hostname"},
      {"http://127.0.0.1:" + std::to_string(peer.port()) + path + "\r\nX-Injected: 1",
       "discord POST failed for webhook 1: invalid URL: Bad path"},
      {std::string("http://127.0.0.1") + '\0' + path,
       "discord POST failed for webhook 1: invalid URL: Malformed input to a URL function"},
      {"", "discord POST failed for webhook 1: invalid URL: Bad scheme"},
  };
  for (const Case& c : cases) {
    // The unreachable entry comes first: the reachable ones after it receive nothing.
    const Status sent =
        SendDiscord(client_, WithWebhooks({c.url, peer.Url(path)}), "t", "d", "error");
    ASSERT_FALSE(sent.has_value()) << c.url;
    EXPECT_THAT(sent.error().text(), MatchesRegex(c.error_regex)) << c.url;
    ExpectNoSecret(sent.error().text());
  }
  EXPECT_THAT(peer.Requests(), IsEmpty());
}

TEST_F(DiscordChannelTest, RedirectsFollowTheirMethodRules) {
  nlohmann::json routes = {
      {"/r307", {{"status", 307}, {"location", "/to"}}},
      {"/r308", {{"status", 308}, {"location", "/to"}}},
      {"/r301", {{"status", 301}, {"location", "/to"}}},
      {"/r302", {{"status", 302}, {"location", "/missing"}}},
      {"/r303", {{"status", 303}, {"location", "/to"}}},
      {"/r302-no-location", {{"status", 302}}},
      {"/dir/relative", {{"status", 307}, {"location", "../dir2/next"}}},
      {"/missing", {{"status", 404}}},
      {"/loop", {{"status", 302}, {"location", "/loop"}}},
  };
  // Nine redirects in a row are followed; the tenth request's answer decides.
  for (int i = 1; i <= 9; ++i) {
    routes["/n" + std::to_string(i)] = {{"status", 307},
                                        {"location", "/n" + std::to_string(i + 1)}};
  }
  HttpPeer peer(dir_, routes);
  const std::string body = DiscordPayload("t", "d", "info");
  const Headers post = {{"Host", fmt::format("127.0.0.1:{}", peer.port())},
                        {"User-Agent", UserAgent()},
                        {"Accept-Encoding", "gzip"},
                        {"Content-Type", "application/json"},
                        {"Content-Length", std::to_string(body.size())}};
  const Headers get = {{"Host", fmt::format("127.0.0.1:{}", peer.port())},
                       {"User-Agent", UserAgent()},
                       {"Accept-Encoding", "gzip"}};
  struct Case {
    std::string start;
    std::string error;                  // empty: success
    std::vector<std::string> requests;  // "METHOD target"
  };
  const Case cases[] = {
      {"/r307", "", {"POST /r307", "POST /to"}},
      {"/r308", "", {"POST /r308", "POST /to"}},
      {"/r301", "", {"POST /r301", "GET /to"}},
      {"/r303", "", {"POST /r303", "GET /to"}},
      {"/r302", "discord webhook 1 returned status 404", {"POST /r302", "GET /missing"}},
      {"/r302-no-location", "", {"POST /r302-no-location"}},
      {"/dir/relative", "", {"POST /dir/relative", "POST /dir2/next"}},
      {"/loop",
       "discord POST failed for webhook 1: stopped after 10 redirects",
       {"POST /loop", "GET /loop", "GET /loop", "GET /loop", "GET /loop", "GET /loop", "GET /loop",
        "GET /loop", "GET /loop", "GET /loop"}},
      {"/n1",
       "",
       {"POST /n1", "POST /n2", "POST /n3", "POST /n4", "POST /n5", "POST /n6", "POST /n7",
        "POST /n8", "POST /n9", "POST /n10"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    const Status sent = SendDiscord(client_, WithWebhooks({peer.Url(c.start)}), "t", "d", "info");
    EXPECT_EQ(sent.has_value() ? "" : sent.error().text(), c.error) << c.start;
    const std::vector<Request> all = peer.Requests();
    std::vector<std::string> got;
    for (size_t i = seen; i < all.size(); ++i) {
      const Request& r = all[i];
      got.push_back(r.method + " " + r.target);
      // A GET carries no body and no body headers; a repeated POST the same body; no Referer.
      EXPECT_EQ(r.headers, r.method == "POST" ? post : get) << c.start << " " << r.target;
      EXPECT_EQ(r.body, r.method == "POST" ? body : "") << c.start << " " << r.target;
    }
    seen = all.size();
    EXPECT_EQ(got, c.requests) << c.start;
  }
}

TEST_F(DiscordChannelTest, AServerThatNeverAnswersIsCutOffByTheRequestBound) {
  HttpPeer peer(dir_, {{WebhookPath(), {{"hang", true}}}});
  WebhookClient client({.request_timeout = absl::Seconds(1)});
  const Status sent =
      SendDiscord(client, WithWebhooks({peer.Url(WebhookPath())}), "t", "d", "info");
  ASSERT_FALSE(sent.has_value());
  EXPECT_THAT(sent.error().text(),
              MatchesRegex("discord POST failed for webhook 1: Operation timed out after [0-9]+ "
                           "milliseconds with 0 bytes received"));
  ExpectNoSecret(sent.error().text());
}

TEST_F(DiscordChannelTest, AnswersAreJudgedByTheirStatusAloneAndTheirBodiesNeverRead) {
  HttpPeer peer(dir_, {{"/ok-stalled", {{"status", 200}, {"stall_body", true}}},
                       {"/error-stalled", {{"status", 500}, {"stall_body", true}}},
                       {"/not-gzip",
                        {{"status", 200},
                         {"body", "this is not gzip"},
                         {"headers", {{"Content-Encoding", "gzip"}}}}}});
  WebhookClient client({.request_timeout = absl::Seconds(1)});
  struct Case {
    std::string target;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"/ok-stalled", ""},
      {"/error-stalled", "discord webhook 1 returned status 500"},
      {"/not-gzip", ""},
  };
  for (const Case& c : cases) {
    const Status sent = SendDiscord(client, WithWebhooks({peer.Url(c.target)}), "t", "d", "info");
    EXPECT_EQ(sent.has_value() ? "" : sent.error().text(), c.error) << c.target;
  }
  EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST_F(DiscordChannelTest, AStalledTlsHandshakeIsCutOffByItsOwnBound) {
  // Accepts connections in the kernel's backlog and never says a word.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  WebhookClient client(
      {.tls_handshake_timeout = absl::Seconds(1), .request_timeout = absl::Seconds(20)});
  const Status sent = SendDiscord(
      client,
      WithWebhooks({fmt::format("https://127.0.0.1:{}{}", ntohs(addr.sin_port), WebhookPath())}),
      "t", "d", "info");
  ::close(s);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text(), "discord POST failed for webhook 1: TLS handshake timed out");
}

TEST_F(DiscordChannelTest, HttpsNeedsATrustedCertificate) {
  HttpPeer peer(dir_, {}, /*tls=*/true);
  const Config cfg = WithWebhooks({peer.Url(WebhookPath(), /*tls=*/true)});

  const Status untrusted = SendDiscord(client_, cfg, "t", "d", "info");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().text(),
            "discord POST failed for webhook 1: SSL certificate problem: self-signed certificate");
  EXPECT_THAT(peer.Requests(), IsEmpty());

  ::setenv("SSL_CERT_FILE", Cert().c_str(), 1);
  WebhookClient trusting;  // reads the environment at its first request
  const Status trusted = SendDiscord(trusting, cfg, "t", "d", "info");
  ASSERT_TRUE(trusted.has_value()) << trusted.error().text();
  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, WebhookPath());
  EXPECT_EQ(requests[0].body, DiscordPayload("t", "d", "info"));
}

TEST_F(DiscordChannelTest, SpeaksHttp2WhenTheServerSelectsIt) {
  const fs::path docs = dir_ / "h2docs";
  fs::create_directories(docs / "api/webhooks" / kWebhookId);
  std::ofstream(docs / "api/webhooks" / kWebhookId / kToken) << "ok";
  const int port = FreePort();
  const std::string out = (dir_ / "nghttpd.out").string();
  // nghttpd speaks nothing but h2 and logs each header it receives; line-buffered so the log
  // is complete once the answer is back.
  Child server({"/usr/bin/stdbuf", "-oL", "/usr/sbin/nghttpd", "-v", "-a", "127.0.0.1", "-d",
                docs.string(), std::to_string(port), (dir_ / "key.pem").string(), Cert()},
               out);
  ASSERT_TRUE(WaitForPort(port));
  ::setenv("SSL_CERT_FILE", Cert().c_str(), 1);
  WebhookClient client;

  const std::string url = fmt::format("https://127.0.0.1:{}{}", port, WebhookPath());
  const Status sent = SendDiscord(client, WithWebhooks({url}), "A", "B", "info");
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  std::ifstream log(out);
  std::vector<std::string> received;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("recv (stream_id=1) ");
    if (at != std::string::npos) received.push_back(line.substr(at + 19));
    if (line.find("recv DATA frame <length=") != std::string::npos) {
      received.push_back(line.substr(line.find("DATA")));
    }
  }
  EXPECT_THAT(received, ElementsAre(":method: POST", ":path: " + WebhookPath(), ":scheme: https",
                                    fmt::format(":authority: 127.0.0.1:{}", port),
                                    "user-agent: " + UserAgent(), "accept-encoding: gzip",
                                    "content-type: application/json", "content-length: 73",
                                    "DATA frame <length=73, flags=0x01, stream_id=1>"));

  const Status missing = SendDiscord(
      client, WithWebhooks({fmt::format("https://127.0.0.1:{}/api/webhooks/0/gone", port)}), "A",
      "B", "info");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "discord webhook 1 returned status 404");
}

TEST_F(DiscordChannelTest, AnHttp2PostTurnedAwayUnprocessedIsSentAgainAndNoOtherIs) {
  ::setenv("SSL_CERT_FILE", Cert().c_str(), 1);
  const std::vector<std::string> six_refusals(6, "refuse");
  const std::vector<std::string> six_goaways(6, "goaway");
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // the server's answers, in the order requests arrive
    std::vector<bool> delivered;       // for each post of one client, in turn
    std::vector<std::string> seen;     // the answers the requests got
  };
  const Case cases[] = {
      {"a refused stream", {"refuse"}, {true}, {"refuse", "ok"}},
      {"a GOAWAY below the stream", {"goaway"}, {true}, {"goaway", "ok"}},
      {"a GOAWAY below the stream on a kept connection",
       {"ok", "goaway"},
       {true, true},
       {"ok", "goaway", "ok"}},
      // Each libcurl retry, or each of ours, goes to a new connection, and they have a bound.
      {"refused again and again", six_refusals, {false}, six_refusals},
      {"GOAWAY below the stream again and again", six_goaways, {false}, six_goaways},
      {"reset after acting on it", {"reset"}, {false}, {"reset"}},
      {"GOAWAY at the stream after acting on it", {"goaway_after"}, {false}, {"goaway_after"}},
      {"connection reset after acting on it", {"drop"}, {false}, {"drop"}},
      {"reset after acting on it on a kept connection",
       {"ok", "reset"},
       {true, false},
       {"ok", "reset"}},
      // libcurl reports a refusal on a kept connection just as a connection that dropped after
      // the server acted on the post: not sent again. It also keeps a note of the refusal that
      // would have a later post on the same handle, reset after the server acted on it, count
      // as refused.
      {"a refused stream on a kept connection, then a post reset after acting on it",
       {"ok", "refuse", "drop"},
       {true, false, false},
       {"ok", "refuse", "drop"}},
  };
  for (const Case& c : cases) {
    H2Peer peer(dir_, c.answers);
    WebhookClient client;
    const Config cfg = WithWebhooks({peer.Url(WebhookPath())});
    for (size_t i = 0; i < c.delivered.size(); ++i) {
      const Status sent = SendDiscord(client, cfg, "A", "B", "info");
      EXPECT_EQ(sent.has_value(), c.delivered[i])
          << c.name << ", post " << i << ": " << (sent ? "sent" : sent.error().text());
      if (!sent) ExpectNoSecret(sent.error().text());
    }
    const std::vector<H2Peer::Record> records = peer.Records();
    std::vector<std::string> seen;
    for (const H2Peer::Record& r : records) {
      seen.push_back(r.answer);
      EXPECT_EQ(r.body, DiscordPayload("A", "B", "info")) << c.name;
    }
    EXPECT_EQ(seen, c.seen) << c.name;
    // A post sent again goes out on a new connection.
    for (size_t i = 1; i < records.size(); ++i) {
      if (records[i - 1].answer == "refuse" || records[i - 1].answer == "goaway") {
        EXPECT_NE(records[i].client_port, records[i - 1].client_port) << c.name;
      }
    }
  }
}

TEST_F(DiscordChannelTest, ProxyComesFromTheEnvironmentWithUpperCaseWinning) {
  HttpPeer peer(dir_, {});
  const int proxy_port = FreePort();
  const fs::path conf = dir_ / "tinyproxy.conf";
  std::ofstream(conf) << fmt::format(
      "Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\nLogLevel Error\n",
      proxy_port);
  Child proxy({"/usr/bin/tinyproxy", "-d", "-c", conf.string()}, (dir_ / "tinyproxy.out").string());
  ASSERT_TRUE(WaitForPort(proxy_port));
  const std::string dead = fmt::format("http://127.0.0.1:{}", FreePort());
  const std::string live = fmt::format("http://127.0.0.1:{}", proxy_port);

  struct Case {
    std::map<std::string, std::string> env;
    bool via_proxy;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", live}, {"http_proxy", dead}}, true},
      {{{"http_proxy", live}}, true},
      {{{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "example.com"}}, false},
      // An https proxy is for https URLs only.
      {{{"HTTPS_PROXY", dead}}, false},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    for (const char* name : kEnvNames) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    WebhookClient client;
    const Status sent =
        SendDiscord(client, WithWebhooks({peer.Url(WebhookPath())}), "t", "d", "info");
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    const std::vector<Request> all = peer.Requests();
    ASSERT_EQ(all.size(), seen + 1);
    const Request& r = all.back();
    seen = all.size();
    EXPECT_EQ(r.body, DiscordPayload("t", "d", "info"));
    EXPECT_EQ(r.headers.contains("Via"), c.via_proxy);
    if (c.via_proxy) {
      EXPECT_THAT(r.headers.at("Via"), MatchesRegex(".*tinyproxy.*"));
    }
  }
}

TEST_F(DiscordChannelTest, ProxyCredentialsNeverReachAnErrorText) {
  struct Case {
    const char* variable;
    std::string proxy;
    bool tls;
    std::string error;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "bogus://user:s3cret@127.0.0.1:1", true,
       "discord POST failed for webhook 1: Unsupported proxy scheme for "
       "'bogus://[redacted]@127.0.0.1:1'"},
      {"http_proxy", "bogus://proxy-user:p%40ss%3Aw0rd@127.0.0.1:1", false,
       "discord POST failed for webhook 1: Unsupported proxy scheme for "
       "'bogus://[redacted]@127.0.0.1:1'"},
      {"HTTP_PROXY", "http://tokenonly@[::1:1", false,
       "discord POST failed for webhook 1: Unsupported proxy syntax in 'http://[redacted]@[::1:1'"},
      // A raw "/" in the password: no URL parser would find the user-info, but it is one.
      {"HTTPS_PROXY", "bogus://user:s3c/ret@127.0.0.1:1", true,
       "discord POST failed for webhook 1: Unsupported proxy syntax in "
       "'bogus://[redacted]@127.0.0.1:1'"},
  };
  for (const Case& c : cases) {
    for (const char* name : kEnvNames) ::unsetenv(name);
    ::setenv(c.variable, c.proxy.c_str(), 1);
    WebhookClient client;
    const Status sent = SendDiscord(
        client,
        WithWebhooks({fmt::format("{}://127.0.0.1:1{}", c.tls ? "https" : "http", WebhookPath())}),
        "t", "d", "info");
    ASSERT_FALSE(sent.has_value()) << c.proxy;
    EXPECT_EQ(sent.error().text(), c.error) << c.proxy;
  }
}

TEST_F(DiscordChannelTest, ProxySettingsAreReadOnceAtTheFirstRequest) {
  HttpPeer peer(dir_, {});
  WebhookClient client;
  const Config cfg = WithWebhooks({peer.Url(WebhookPath())});
  ASSERT_TRUE(SendDiscord(client, cfg, "t", "d", "info").has_value());
  // A proxy named later, and unreachable, changes nothing for this client.
  ::setenv("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", FreePort()).c_str(), 1);
  const Status again = SendDiscord(client, cfg, "t", "d", "info");
  EXPECT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST_F(DiscordChannelTest, IdleConnectionsAreReusedUntilTheirIdleLimit) {
  HttpPeer peer(dir_, {});
  const Config cfg = WithWebhooks({peer.Url("/a"), peer.Url("/b")});
  WebhookClient keeping;
  WebhookClient dropping({.idle_connection_timeout = absl::ZeroDuration()});
  for (WebhookClient* client : {&keeping, &keeping, &dropping, &dropping}) {
    ASSERT_TRUE(SendDiscord(*client, cfg, "t", "d", "info").has_value());
  }
  const std::vector<Request> r = peer.Requests();
  ASSERT_EQ(r.size(), 8u);
  // Within one call and across calls, one connection while it is fresh...
  EXPECT_EQ(std::set<int>({r[0].client_port, r[1].client_port, r[2].client_port, r[3].client_port})
                .size(),
            1u);
  // ...and a new connection for each call once idle connections may not be kept.
  EXPECT_EQ(std::set<int>({r[3].client_port, r[4].client_port, r[6].client_port}).size(), 3u);
}

// Whether this process's TCP connection from loopback port `port` has been closed by its peer
// (state CLOSE_WAIT), waiting at most 20 seconds for it.
bool WaitUntilPeerClosed(int port) {
  const std::string local = fmt::format("0100007F:{:04X}", port);
  for (int i = 0; i < 400; ++i) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the column names
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state;
      fields >> slot >> from >> to >> state;
      if (from == local && state == "08") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(DiscordChannelTest, APostThatWentOutUnansweredIsNotSentAgain) {
  // The peer answers the first post on a connection; the second it reads whole and hangs up on.
  HttpPeer peer(dir_, {{WebhookPath(), {{"answer_first_only", true}}}});
  const Config cfg = WithWebhooks({peer.Url(WebhookPath())});
  ASSERT_TRUE(SendDiscord(client_, cfg, "A", "B", "info").has_value());
  const Status again = SendDiscord(client_, cfg, "A", "B", "info");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "discord POST failed for webhook 1: Empty reply from server");
  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);  // over the kept connection
  EXPECT_EQ(requests[1].body, DiscordPayload("A", "B", "info"));
}

TEST_F(DiscordChannelTest, AKeptConnectionFoundClosedIsReplacedBeforeSending) {
  HttpPeer peer(dir_, {{"/a", {{"close_after_answer", true}}}});
  const Config cfg = WithWebhooks({peer.Url("/a")});
  ASSERT_TRUE(SendDiscord(client_, cfg, "t", "d", "info").has_value());
  ASSERT_TRUE(WaitUntilPeerClosed(peer.Requests().at(0).client_port));
  const Status again = SendDiscord(client_, cfg, "t", "d", "info");
  ASSERT_TRUE(again.has_value()) << again.error().text();
  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].client_port, requests[0].client_port);
}

class DiscordConcurrencyTest : public DiscordChannelTest {};

TEST_F(DiscordConcurrencyTest, OverlappingCallsShareOneClient) {
  HttpPeer peer(dir_, {});
  const Config cfg = WithWebhooks({peer.Url("/a"), peer.Url("/b")});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (!SendDiscord(client_, cfg, fmt::format("t{}-{}", t, i), "d", "info")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::vector<Request> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 60u);
  std::map<std::string, int> per_title;
  for (const Request& r : requests) {
    ++per_title[nlohmann::json::parse(r.body)["embeds"][0]["title"].get<std::string>()];
  }
  EXPECT_EQ(per_title.size(), 30u);
  for (const auto& [title, count] : per_title) EXPECT_EQ(count, 2) << title;
}

}  // namespace
}  // namespace backup_monitor
