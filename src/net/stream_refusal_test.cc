#include "net/stream_refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backup_monitor {
namespace {

TEST(StreamRefusalWatchTest, ReadsLibcurlsLinesOfOneRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool refused, gone_away, tainted;
  };
  const std::string died = "Connection died, retrying a fresh connect (retry count: 1)\n";
  const std::string refused = "REFUSED_STREAM, retrying a fresh connect\n";
  const Case cases[] = {
      {"a refusal, and libcurl's retry of it",
       {"Using Stream ID: 1 (easy handle 0x1)\n", refused, died},
       true,
       false,
       false},
      {"a retry without a refusal: a kept connection dropped",
       {"Using Stream ID: 3 (easy handle 0x1)\n", died},
       false,
       false,
       true},
      {"a refusal after such a retry may be libcurl's stale note",
       {died, "Using Stream ID: 1 (easy handle 0x1)\n", refused, died},
       false,
       false,
       true},
      {"GOAWAY below the stream",
       {"Using Stream ID: 3 (easy handle 0x1)\n", "recveived GOAWAY, error=0, last_stream=1\n"},
       false,
       true,
       false},
      {"GOAWAY, spelled right, below the stream",
       {"Using Stream ID: 1 (easy handle 0x1)\n", "received GOAWAY, error=0, last_stream=0\n"},
       false,
       true,
       false},
      {"GOAWAY at the stream: the server may have acted on it",
       {"Using Stream ID: 3 (easy handle 0x1)\n", "recveived GOAWAY, error=2, last_stream=3\n"},
       false,
       false,
       false},
      {"GOAWAY on an earlier connection, then a new stream",
       {"Using Stream ID: 5 (easy handle 0x1)\n", "recveived GOAWAY, error=0, last_stream=3\n",
        "Using Stream ID: 1 (easy handle 0x1)\n"},
       false,
       false,
       false},
      {"GOAWAY before any stream",
       {"recveived GOAWAY, error=0, last_stream=0\n"},
       false,
       false,
       false},
      {"other lines",
       {"We are completely uploaded and fine\n", "Using Stream ID: x\n"},
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    StreamRefusalWatch watch;
    watch.StartRequest();
    for (const std::string& line : c.lines) watch.Note(line);
    EXPECT_EQ(watch.GoneAwayBelowStream(), c.gone_away) << c.name;
    EXPECT_EQ(watch.Tainted(), c.tainted) << c.name;
    EXPECT_EQ(watch.TakeRefusal(), c.refused) << c.name;
    EXPECT_FALSE(watch.TakeRefusal()) << c.name << ": one rewind for each refusal";
  }
}

TEST(StreamRefusalWatchTest, ATaintOutlivesTheRequest) {
  StreamRefusalWatch watch;
  watch.Taint();
  watch.StartRequest();
  watch.Note("REFUSED_STREAM, retrying a fresh connect\n");
  EXPECT_TRUE(watch.Tainted());
  EXPECT_FALSE(watch.TakeRefusal());
}

}  // namespace
}  // namespace backup_monitor
