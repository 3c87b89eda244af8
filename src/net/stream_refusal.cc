#include "net/stream_refusal.h"

#include <charconv>

namespace backup_monitor {
namespace {

constexpr std::string_view kStreamId = "Using Stream ID: ";
constexpr std::string_view kRefused = "REFUSED_STREAM, retrying a fresh connect";
constexpr std::string_view kRetry = "Connection died, retrying a fresh connect";
// Spelled "recveived" in libcurl 7.88: the part after it, which a corrected spelling keeps.
constexpr std::string_view kGoaway = "GOAWAY, error=";
constexpr std::string_view kLastStream = "last_stream=";

// The decimal number at the start of `text`, if there is one.
bool ParseNumber(std::string_view text, uint64_t* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end != text.data();
}

}  // namespace

void StreamRefusalWatch::StartRequest() {
  stream_id_ = 0;
  goaway_ = false;
  goaway_last_stream_ = 0;
  refused_ = false;
  refusal_reported_ = false;
}

void StreamRefusalWatch::Note(std::string_view text) {
  const bool after_refusal = refusal_reported_;
  refusal_reported_ = false;
  if (text.starts_with(kStreamId)) {
    uint64_t id = 0;
    if (ParseNumber(text.substr(kStreamId.size()), &id)) {
      // A new stream, on a new connection when libcurl retries: an earlier GOAWAY was not
      // about it.
      stream_id_ = id;
      goaway_ = false;
    }
  } else if (text.starts_with(kRefused)) {
    if (!tainted_) refused_ = true;
    refusal_reported_ = true;
  } else if (text.starts_with(kRetry)) {
    // A retry that reports no refusal: libcurl's note of one, if the server refused the
    // stream, stays set.
    if (!after_refusal) {
      tainted_ = true;
      refused_ = false;
    }
  } else if (const size_t at = text.find(kGoaway); at != std::string_view::npos) {
    const size_t last = text.find(kLastStream, at);
    uint64_t id = 0;
    if (last != std::string_view::npos &&
        ParseNumber(text.substr(last + kLastStream.size()), &id)) {
      goaway_ = true;
      goaway_last_stream_ = id;
    }
  }
}

bool StreamRefusalWatch::TakeRefusal() {
  const bool refused = refused_ && !tainted_;
  refused_ = false;
  return refused;
}

bool StreamRefusalWatch::GoneAwayBelowStream() const {
  return goaway_ && stream_id_ > 0 && goaway_last_stream_ < stream_id_;
}

}  // namespace backup_monitor
