// Errors are values. An Error carries its whole text and, when it wraps another error, that cause,
// so callers can both print "context: cause" and look at what went wrong underneath.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace backup_monitor {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // The complete text: for a wrapped error "context: cause text".
  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr for an error that wraps nothing.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this error itself when it wraps nothing).
  const Error& root_cause() const;

  friend Error Wrap(std::string_view context, Error cause);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// Wraps `cause` as "context: cause", keeping the cause reachable.
Error Wrap(std::string_view context, Error cause);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// A library's reason as the operator reads it: system and library texts start with a capital
// ("Name or service not known"), every reason we print starts in lower case.
std::string LowerFirstLetter(std::string reason);
// The system's reason for errno `err` as the operator reads it: lower case, as in
// "no such file or directory" or "permission denied".
std::string ErrnoText(int err);
// "op path: reason", the form of every file-system failure text.
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace backup_monitor
