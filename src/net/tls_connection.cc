#include "net/tls_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// The reason of the most recent OpenSSL error of this thread, as a short lower-case text.
std::string OpenSslReason() {
  unsigned long err = ERR_peek_last_error();
  if (err == 0) return "unknown TLS error";
  if (const char* reason = ERR_reason_error_string(err)) return reason;
  char buf[256];
  ERR_error_string_n(err, buf, sizeof buf);
  return buf;
}

// Waits for `events` on `fd` until the deadline: true when ready, false when the deadline passed.
Result<bool> PollUntil(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, PollTimeoutMs(deadline.at));
    if (n > 0) return true;
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= deadline.at) return false;
      continue;
    }
    if (errno != EINTR) return Fail(ErrnoText(errno));
  }
}

std::string SockAddrText(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0) {
    return "?";
  }
  if (sa->sa_family == AF_INET6) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// One lookup, shared by the caller and the thread that runs it; the last to let go frees it.
struct LookupJob {
  LookupJob(const HostPort& hp, const AddressLookup& fn)
      : host(hp.host), port(hp.port), lookup(fn) {}
  const std::string host;
  const std::string port;
  const AddressLookup lookup;
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;  // the fields below are set before done becomes true
  int rc = 0;
  int saved_errno = 0;
  AddrInfoList found;
};

void RunLookup(const std::shared_ptr<LookupJob>& job) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = job->lookup ? job->lookup(job->host.c_str(), job->port.c_str(), &hints, &found)
                       : getaddrinfo(job->host.c_str(), job->port.c_str(), &hints, &found);
  int saved_errno = errno;
  std::lock_guard<std::mutex> lock(job->mu);
  job->rc = rc;
  job->saved_errno = saved_errno;
  job->found.reset(rc == 0 ? found : nullptr);
  job->done = true;
  job->finished.notify_one();
}

// getaddrinfo takes no time limit, and the resolver's own retries over several name servers
// can outlast any bound of ours. So the lookup runs on a thread of its own; when the deadline
// passes first, the caller goes on without it, and the thread frees its answer when it ends.
Result<AddrInfoList> LookUp(const HostPort& hp, const Deadline& deadline,
                            const AddressLookup& lookup) {
  auto job = std::make_shared<LookupJob>(hp, lookup);
  try {
    std::thread([job] { RunLookup(job); }).detach();
  } catch (const std::system_error& e) {
    return Fail(fmt::format("lookup {}: {}", hp.host, ErrnoText(e.code().value())));
  }
  std::unique_lock<std::mutex> lock(job->mu);
  if (!job->finished.wait_until(lock, deadline.at, [&] { return job->done; })) {
    return Fail(fmt::format("lookup {}: {}", hp.host, deadline.timeout_text));
  }
  if (job->rc != 0) {
    std::string reason = job->rc == EAI_SYSTEM ? ErrnoText(job->saved_errno)
                                               : LowerFirstLetter(gai_strerror(job->rc));
    return Fail(fmt::format("lookup {}: {}", hp.host, reason));
  }
  return std::move(job->found);
}

Result<UniqueFd> ConnectTcp(const HostPort& hp, const Deadline& deadline,
                            const AddressLookup& lookup) {
  Result<AddrInfoList> found = LookUp(hp, deadline, lookup);
  if (!found) return Fail(found.error());
  const AddrInfoList& list = *found;
  std::string last_error = fmt::format("lookup {}: no address", hp.host);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    std::string where = SockAddrText(ai->ai_addr, ai->ai_addrlen);
    UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) {
      last_error = fmt::format("connect {}: {}", where, ErrnoText(errno));
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last_error = fmt::format("connect {}: {}", where, ErrnoText(errno));
      continue;
    }
    Result<bool> ready = PollUntil(fd.get(), POLLOUT, deadline);
    if (!ready) return Fail(fmt::format("connect {}: {}", where, ready.error().text()));
    if (!*ready) return Fail(fmt::format("connect {}: {}", where, deadline.timeout_text));
    int err = 0;
    socklen_t err_len = sizeof err;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = errno;
    if (err == 0) return fd;
    last_error = fmt::format("connect {}: {}", where, ErrnoText(err));
  }
  return Fail(last_error);
}

}  // namespace

Result<TlsContextPtr> NewClientTlsContext() {
  ERR_clear_error();
  TlsContextPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail("create TLS context: " + OpenSslReason());
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return Fail("set TLS versions: " + OpenSslReason());
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return Fail("load trusted root certificates: " + OpenSslReason());
  }
  return ctx;
}

Result<SSL_CTX*> SharedClientTlsContext() {
  static std::mutex mu;
  // Lives as long as the process; overlapping check runs share it (SSL_new is thread-safe).
  static SSL_CTX* shared = nullptr;
  std::lock_guard<std::mutex> lock(mu);
  if (shared == nullptr) {
    Result<TlsContextPtr> ctx = NewClientTlsContext();
    if (!ctx) return Fail(ctx.error());
    shared = ctx->release();
  }
  return shared;
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto fault = [&](std::string_view why) {
    return Fail(fmt::format("address {}: {}", address, why));
  };
  if (address.find('\0') != std::string_view::npos) return fault("NUL byte in address");
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return fault("missing ']' in address");
    if (close + 1 == address.size()) return fault("missing port in address");
    if (address[close + 1] != ':') return fault("unexpected text after ']' in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return fault("unexpected '[' or ']'");
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fault("missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fault("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return fault("unexpected '[' or ']'");
  }
  if (port.find(':') != std::string_view::npos) return fault("too many colons in address");
  return HostPort{std::string(host), std::string(port)};
}

bool IsIpLiteral(std::string_view host) {
  std::string h(host);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

Result<std::unique_ptr<TlsConnection>> TlsConnection::Dial(SSL_CTX* ctx, std::string_view address,
                                                           const Deadline& deadline,
                                                           const AddressLookup& lookup) {
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  Result<UniqueFd> fd = ConnectTcp(*hp, deadline, lookup);
  if (!fd) return Fail(fd.error());
  std::unique_ptr<TlsConnection> conn(new TlsConnection(fd->release()));
  if (Status s = conn->Handshake(ctx, hp->host, deadline); !s) return Fail(s.error());
  return conn;
}

Status TlsConnection::Handshake(SSL_CTX* ctx, const std::string& host, const Deadline& deadline) {
  ERR_clear_error();
  ssl_.reset(SSL_new(ctx));
  if (!ssl_) return Fail("TLS handshake: " + OpenSslReason());
  // A plain socket BIO writes with write(2): a peer that reset the connection gives EPIPE because
  // every program ignores SIGPIPE (SetUpProcess).
  BIO* bio = BIO_new_socket(fd_, BIO_NOCLOSE);
  if (bio == nullptr) return Fail("TLS handshake: " + OpenSslReason());
  SSL_set_bio(ssl_.get(), bio, bio);  // the SSL object owns the BIO from here

  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return Fail("TLS handshake: " + OpenSslReason());
    }
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
        SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1) {
      return Fail("TLS handshake: " + OpenSslReason());
    }
  }
  SSL_set_connect_state(ssl_.get());
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl_.get());
    int saved_errno = errno;
    if (r == 1) break;
    int e = SSL_get_error(ssl_.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (Status s = WaitFor(e, "TLS handshake", deadline); !s) return s;
      continue;
    }
    long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) {
      tls_fatal_ = true;
      return Fail(Broken(Error(fmt::format("TLS handshake: certificate verify failed: {}",
                                           X509_verify_cert_error_string(verify)))));
    }
    return Fail(Fatal("TLS handshake", e, saved_errno));
  }
  handshake_done_ = true;
  return {};
}

Status TlsConnection::WaitFor(int ssl_error, std::string_view op, const Deadline& deadline) {
  short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  Result<bool> ready = PollUntil(fd_, events, deadline);
  if (!ready) return Fail(Broken(Error(fmt::format("{}: {}", op, ready.error().text()))));
  if (!*ready) return Fail(Broken(Error(fmt::format("{}: {}", op, deadline.timeout_text))));
  return {};
}

Error TlsConnection::Fatal(std::string_view op, int ssl_error, int saved_errno) {
  tls_fatal_ = true;
  std::string reason;
  if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    reason = saved_errno != 0 ? ErrnoText(saved_errno) : "connection closed by server";
  } else {
    reason = OpenSslReason();
  }
  return Broken(Error(fmt::format("{}: {}", op, reason)));
}

Error TlsConnection::Broken(Error error) {
  if (!failure_) failure_ = error;
  return error;
}

Result<size_t> TlsConnection::Read(std::span<char> buf, const Deadline& deadline) {
  if (failure_) return Fail(*failure_);
  if (closed()) return Fail("read: connection already closed");
  for (;;) {
    ERR_clear_error();
    size_t n = 0;
    int r = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &n);
    int saved_errno = errno;
    if (r == 1) return n;
    int e = SSL_get_error(ssl_.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (Status s = WaitFor(e, "read", deadline); !s) return Fail(s.error());
      continue;
    }
    bool eof = e == SSL_ERROR_ZERO_RETURN ||
               (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved_errno == 0) ||
               (e == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (eof) {
      if (e != SSL_ERROR_ZERO_RETURN) tls_fatal_ = true;
      Broken(Error("read: connection closed by server"));
      return 0;
    }
    return Fail(Fatal("read", e, saved_errno));
  }
}

Status TlsConnection::Write(std::string_view data, const Deadline& deadline) {
  if (failure_) return Fail(*failure_);
  if (closed()) return Fail("write: connection already closed");
  while (!data.empty()) {
    ERR_clear_error();
    size_t n = 0;
    int r = SSL_write_ex(ssl_.get(), data.data(), data.size(), &n);
    int saved_errno = errno;
    if (r == 1) {
      data.remove_prefix(n);
      continue;
    }
    int e = SSL_get_error(ssl_.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (Status s = WaitFor(e, "write", deadline); !s) return s;
      continue;
    }
    return Fail(Fatal("write", e, saved_errno));
  }
  return {};
}

void TlsConnection::Close(const Deadline& deadline) {
  if (closed()) return;
  if (handshake_done_ && !tls_fatal_) {
    for (;;) {
      ERR_clear_error();
      int r = SSL_shutdown(ssl_.get());
      if (r >= 0) break;  // sent; the server's own close-notify is not awaited
      int e = SSL_get_error(ssl_.get(), r);
      if (e != SSL_ERROR_WANT_WRITE) break;
      Result<bool> ready = PollUntil(fd_, POLLOUT, deadline);
      if (!ready || !*ready) break;
    }
  }
  ssl_.reset();
  ::close(fd_);
  fd_ = -1;
}

TlsConnection::~TlsConnection() {
  Close({std::chrono::steady_clock::now() + std::chrono::seconds(5), "timed out after 5s"});
}

}  // namespace backup_monitor
