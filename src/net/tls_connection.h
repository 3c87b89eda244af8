// A TCP connection that speaks TLS from its first byte, with the server's certificate verified
// against the system's trusted roots and the host it was dialled by. Every wait is bounded by a
// Deadline. A broken pipe is a write error only where SIGPIPE is ignored (SetUpProcess).
#pragma once

#include <netdb.h>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/deadline.h"

namespace backup_monitor {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using TlsContextPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A client context for TLS 1.2 and 1.3 that verifies the server against the system's roots, read
// now (SSL_CERT_FILE and SSL_CERT_DIR are honoured when set).
Result<TlsContextPtr> NewClientTlsContext();

// The process's client context: made at the first call and reused by every later one, from any
// thread. A failure to make it is returned and tried again on the next call.
Result<SSL_CTX*> SharedClientTlsContext();

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" at its last colon, or "[v6-literal]:port". A host with a colon of its own and
// no brackets (an unbracketed IPv6 literal) cannot be split and is refused.
Result<HostPort> SplitHostPort(std::string_view address);

// Whether `host` is an IPv4 or IPv6 address literal (no brackets).
bool IsIpLiteral(std::string_view host);

// A blocking name lookup with the contract of getaddrinfo(3), whose result is freed with
// freeaddrinfo(3). Empty means getaddrinfo itself; tests put a resolver of their own here.
using AddressLookup = std::function<int(const char* host, const char* service,
                                        const addrinfo* hints, addrinfo** result)>;

class TlsConnection {
 public:
  // Looks up the host, connects to its addresses in turn and completes the TLS handshake, all
  // before `deadline`. The certificate must be valid for the host: as a DNS name, or as an IP
  // address when the host is an address literal (then no server name indication is sent).
  static Result<std::unique_ptr<TlsConnection>> Dial(SSL_CTX* ctx, std::string_view address,
                                                     const Deadline& deadline,
                                                     const AddressLookup& lookup = nullptr);

  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  ~TlsConnection();

  // Reads what has arrived, waiting for at least one byte; 0 when the server has closed.
  Result<size_t> Read(std::span<char> buf, const Deadline& deadline);
  // Writes all of `data`.
  Status Write(std::string_view data, const Deadline& deadline);

  // Sends the TLS close-notify alert (when the TLS layer is still sound) within `deadline`, then
  // closes the socket. Safe to call more than once.
  void Close(const Deadline& deadline);

  bool closed() const { return fd_ < 0; }
  // Open and without an earlier failure: a timeout, a read or write error, or the server's close.
  // Once a step has failed, every later Read and Write fails at once with that same error.
  bool usable() const { return !closed() && !failure_; }

 private:
  explicit TlsConnection(int fd) : fd_(fd) {}
  Status Handshake(SSL_CTX* ctx, const std::string& host, const Deadline& deadline);
  // Waits until the socket is ready for what OpenSSL asked (`ssl_error` is SSL_ERROR_WANT_*).
  Status WaitFor(int ssl_error, std::string_view op, const Deadline& deadline);
  Error Fatal(std::string_view op, int ssl_error, int saved_errno);
  Error Broken(Error error);

  int fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool handshake_done_ = false;
  bool tls_fatal_ = false;  // OpenSSL forbids a shutdown after a fatal error
  std::optional<Error> failure_;
};

}  // namespace backup_monitor
