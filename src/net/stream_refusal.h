// What libcurl's informational lines say about a request that an HTTP/2 server turned away
// before acting on it, which is safe to send again. libcurl 7.88 keeps a stream's fate to
// itself and tells it only in these lines (CURLOPT_VERBOSE with a CURLOPT_DEBUGFUNCTION):
//
//   "Using Stream ID: 3 (easy handle 0x...)"          the request went out on stream 3
//   "REFUSED_STREAM, retrying a fresh connect"        the server refused the stream unprocessed
//                                                     (RST_STREAM REFUSED_STREAM) on a new
//                                                     connection; libcurl sends it again
//   "recveived GOAWAY, error=0, last_stream=1"        the server closes the connection and acts
//                                                     on no stream above 1; libcurl gives up on
//                                                     the ones above without sending them again
//   "Connection died, retrying a fresh connect ..."   any retry of libcurl's own
//
// libcurl also retries a request on a kept connection that dropped before any answer, whether
// the server refused the stream or acted on it; it says only "Connection died" then, and clears
// its own note of a refusal only when it reports one. After such a retry, or a failed transfer,
// a later "REFUSED_STREAM" line of the same handle may come from that stale note: the watch
// trusts none from then on, and the handle must not be used again (Taken()).
#pragma once

#include <cstdint>
#include <string_view>

namespace backup_monitor {

class StreamRefusalWatch {
 public:
  // A new request on the handle: forgets the last one's stream and GOAWAY.
  void StartRequest();

  // One informational line of libcurl, as its debug callback gets it.
  void Note(std::string_view text);

  // Whether libcurl's wish to rewind the body now is for sending a refused request again, and
  // if so forgets the refusal: one rewind for each.
  bool TakeRefusal();

  // Whether the server closed the connection with a GOAWAY below the request's stream: it never
  // acted on the request, and libcurl gave it up.
  bool GoneAwayBelowStream() const;

  // Whether libcurl may keep a stale refusal for this handle: then it must not be used again.
  bool Tainted() const { return tainted_; }
  void Taint() { tainted_ = true; }

 private:
  uint64_t stream_id_ = 0;  // 0: no stream yet
  bool goaway_ = false;
  uint64_t goaway_last_stream_ = 0;
  bool refused_ = false;           // a refusal reported and not yet taken
  bool refusal_reported_ = false;  // the last line reported one: its retry line follows
  bool tainted_ = false;
};

}  // namespace backup_monitor
