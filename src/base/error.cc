#include "base/error.h"

#include <cctype>
#include <cstring>

namespace backup_monitor {

const Error& Error::root_cause() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

Error Wrap(std::string_view context, Error cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.text().size());
  text.append(context).append(": ").append(cause.text());
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

std::string LowerFirstLetter(std::string reason) {
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

std::string ErrnoText(int err) {
  char buf[256];
  return LowerFirstLetter(strerror_r(err, buf, sizeof buf));
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(text));
}

}  // namespace backup_monitor
