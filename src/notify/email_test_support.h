// Test support for the e-mail channel: test certificates made with the openssl command, and
// Python peers (tests/peers/) started as child processes on a free loopback port.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/tls_connection.h"

extern char** environ;

namespace backup_monitor::email_testing {

inline std::filesystem::path PeersDir() {
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "peers";
}

inline std::string ReadFileOr(const std::filesystem::path& path, std::string missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return missing;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A private folder with: a test CA (ca.pem, the only root the client trusts), server
// certificates signed by it for "localhost" and 127.0.0.1 (server), for "other.example" only
// (other), and a self-signed certificate for "localhost" that no root vouches for (untrusted).
// Made once per test program and removed when it ends.
class TestPki {
 public:
  static const TestPki& Get() {
    static const TestPki pki;
    return pki;
  }
  ~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  std::filesystem::path dir;
  std::string ca_file() const { return (dir / "ca.pem").string(); }
  std::string cert(const std::string& name) const { return (dir / (name + ".pem")).string(); }
  std::string key(const std::string& name) const { return (dir / (name + ".key")).string(); }
  // A client context made after SSL_CERT_FILE was set: it trusts the test CA only.
  SSL_CTX* client_context() const { return ctx_.get(); }

 private:
  TestPki() {
    char tmpl[] = "/tmp/email_test_pki.XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string d = dir.string();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3";
    Run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -subj /CN=email-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    auto leaf = [&](const std::string& name, const std::string& cn, const std::string& san,
                    bool signed_by_ca) {
      Run("openssl req -x509" + key + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
          ".pem -subj /CN=" + cn + " -addext subjectAltName=" + san +
          (signed_by_ca ? " -CA " + d + "/ca.pem -CAkey " + d + "/ca.key" : ""));
    };
    leaf("server", "localhost", "DNS:localhost,IP:127.0.0.1", true);
    leaf("other", "other.example", "DNS:other.example", true);
    leaf("untrusted", "localhost", "DNS:localhost,IP:127.0.0.1", false);
    // The roots are read when the context is made; other tests in this program keep theirs.
    EnvOverride file("SSL_CERT_FILE", ca_file());
    EnvOverride folder("SSL_CERT_DIR", d);  // holds no hashed certificates: trusts nothing more
    Result<TlsContextPtr> ctx = NewClientTlsContext();
    if (!ctx) {
      ADD_FAILURE() << ctx.error().text();
    } else {
      ctx_ = std::move(*ctx);
    }
  }
  class EnvOverride {
   public:
    EnvOverride(const char* name, const std::string& value) : name_(name) {
      if (const char* old = getenv(name)) old_ = old;
      setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
      if (old_) {
        setenv(name_, old_->c_str(), 1);
      } else {
        unsetenv(name_);
      }
    }

   private:
    const char* name_;
    std::optional<std::string> old_;
  };
  static void Run(const std::string& command) {
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) ADD_FAILURE() << "failed (" << rc << "): " << command;
  }
  TlsContextPtr ctx_;
};

// A child process that prints its port as its first line of output. Its standard input stays
// open until Wait, so a peer can hold still until the test is done with it.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) {
    int fds[2];
    int in[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(fds[0]);
      close(fds[1]);
      ADD_FAILURE() << "pipe";
      return;
    }
    stdin_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(in[0]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      close(stdin_);
      stdin_ = -1;
      ADD_FAILURE() << "cannot start " << argv[0];
      return;
    }
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    port_ = line;
    if (port_.empty()) ADD_FAILURE() << "peer printed no port: " << argv[1];
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
  }
  const std::string& port() const { return port_; }
  // Waits for the peer to finish (it ends once the client has closed); its exit status.
  int Wait() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string port_;
};

}  // namespace backup_monitor::email_testing
