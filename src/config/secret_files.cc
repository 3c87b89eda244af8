#include "config/secret_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_reader.h"
#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

// A password or a handful of URLs; anything larger is the wrong file.
constexpr size_t kMaxSecretFileBytes = 64 << 10;

struct SecretFileKey {
  const char* key;
  // The configured path; empty when the key is not set.
  const std::string& (*path)(const Config& cfg);
  // Puts the file's content where the secret is read from.
  void (*fill)(std::string_view content, Config& cfg);
};

constexpr SecretFileKey kSecretFileKeys[] = {
    {"notify.email.smtp_password_file",
     [](const Config& cfg) -> const std::string& { return cfg.Notify.Email.SMTPPasswordFile; },
     [](std::string_view content, Config& cfg) {
       cfg.Notify.Email.SMTPPassword = ParseSecretValue(content);
     }},
    {"notify.discord_webhook_urls_file",
     [](const Config& cfg) -> const std::string& { return cfg.Notify.DiscordWebhookUrlsFile; },
     [](std::string_view content, Config& cfg) {
       for (std::string& url : ParseSecretList(content)) {
         cfg.Notify.DiscordWebhookUrls.push_back(std::move(url));
       }
     }},
    {"heartbeat.url_file",
     [](const Config& cfg) -> const std::string& { return cfg.Heartbeat.UrlFile; },
     [](std::string_view content, Config& cfg) { cfg.Heartbeat.Url = ParseSecretValue(content); }},
};

std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The whole content of the secret file at `path`, once it is known to be a regular file that
// only its owner and group may read.
Result<std::string> ReadSecretFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Fail(PathError("open", path, EINVAL));
  // Non-blocking, so that a FIFO put where the file should be cannot hold start-up up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return Fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{} is not a regular file", path));
  if ((st.st_mode & 0007) != 0) {
    return Fail(fmt::format("{} is readable by others (mode {:04o}); chmod o-rwx it", path,
                            st.st_mode & 07777));
  }
  return ReadAllCapped(fd.get(), path, kMaxSecretFileBytes);
}

}  // namespace

std::string ParseSecretValue(std::string_view content) {
  if (content.ends_with("\r\n")) {
    content.remove_suffix(2);
  } else if (content.ends_with('\n')) {
    content.remove_suffix(1);
  }
  return std::string(content);
}

std::vector<std::string> ParseSecretList(std::string_view content) {
  std::vector<std::string> values;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const std::string_view line = TrimBlanks(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    values.emplace_back(line);
  }
  return values;
}

Status LoadSecretFiles(Config& cfg) {
  for (const SecretFileKey& entry : kSecretFileKeys) {
    const std::string& path = entry.path(cfg);
    if (path.empty()) continue;
    Result<std::string> content = ReadSecretFile(path);
    if (!content) return Fail(Wrap(entry.key, content.error()));
    entry.fill(*content, cfg);
  }
  return {};
}

}  // namespace backup_monitor
