/*
 * Checks DecodeConfig and LoadConfig by comparing whole outcomes as text. Describe turns a record
 * into one string and DecodeText turns any result into that string or into "error: " plus the
 * error's text, so each case is settled by a single equality. Record cases build their expected
 * record by applying a lambda to a default Config, and error cases give the complete error text.
 * Every parameterised case is decoded twice, once with a DecodedKeys list and once without,
 * because listing keys must change nothing. The fixture at the end writes real files into a fresh
 * temporary directory for LoadConfig's reading errors.
 */
#include "config/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace backup_monitor {
namespace {

// Wraps in double quotes without escaping, so an empty text still shows up as "" in a description.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Formats as a bracketed, comma-separated list of quoted items: {"a", "b"} gives ["a", "b"] and an
// empty vector gives [].
std::string List(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Quote(v[i]);
  return out + "]";
}

// Every field of the record, so that one comparison checks the whole of it.
std::string Describe(const Config& c) {
  // Rate limits contribute only Max and Period, so a rule's parsed Window never takes part in a
  // comparison.
  std::string rules;
  for (const RateLimitRule& r : c.Notify.RateLimits) {
    // Doubled braces are literal in fmt, so the rule {3, "1h"} becomes {3 "1h"}.
    rules += fmt::format("{{{} {}}}", r.Max, Quote(r.Period));
  }
  // Fields this format does not name, such as Metrics, the verify bounds, KeepVerdict and the
  // *File fields, cannot make two descriptions differ. Bools print as true or false.
  return fmt::format(
      "app {} {} {} severities {}\nmysql {} {} {} {} {} {} {}\ngalera {}\nreplication {}\n"
      "backup {} {} {} {} {} {} {} content {} shrink {}\nnotify {} email {} {} {} {} {} {} rules "
      "[{}] always {}\n"
      "heartbeat {}",
      Quote(c.App.Instance), Quote(c.App.Task), Quote(c.App.Schedule), c.App.LogSeverities,
      Quote(c.MySQL.Host), Quote(c.MySQL.Socket), Quote(c.MySQL.User), Quote(c.MySQL.Password),
      Quote(c.MySQL.Database), Quote(c.MySQL.Charset), Quote(c.MySQL.Collation),
      Quote(c.Galera.ClusterSize), Quote(c.Replication.LagThreshold), List(c.Backup.Folders),
      Quote(c.Backup.GlobPattern), c.Backup.MinFileCount, c.Backup.MinFileSizeBytes,
      Quote(c.Backup.StateFile), c.Backup.DeadlineHour, c.Backup.StableRuns, c.Backup.VerifyContent,
      c.Backup.MaxShrinkPercent, List(c.Notify.DiscordWebhookUrls), Quote(c.Notify.Email.Host),
      Quote(c.Notify.Email.Port), Quote(c.Notify.Email.SenderEmail),
      Quote(c.Notify.Email.SMTPPassword), Quote(c.Notify.Email.Receiver), Quote(c.Notify.Email.CC),
      rules, c.Notify.Always, Quote(c.Heartbeat.Url));
}

// Folding success and failure into one string lets a wrong success and a wrong error both show up
// as a readable mismatch.
std::string DecodeText(std::string_view yaml) {
  Result<Config> c = DecodeConfig(yaml);
  return c ? Describe(*c) : "error: " + c.error().text();
}

// The same while the decoder lists the keys: the record or the error must not change.
std::string DecodeTextListingKeys(std::string_view yaml) {
  // Passing a DecodedKeys makes the decoder take its key-listing path; the result must match
  // DecodeText's exactly.
  DecodedKeys keys;
  Result<Config> c = DecodeConfig(yaml, &keys);
  return c ? Describe(*c) : "error: " + c.error().text();
}

// One decoding case; the name becomes the gtest name and so must be unique and made of letters,
// digits and underscores.
struct RecordCase {
  const char* name;
  std::string yaml;
  std::function<void(Config&)> expect;  // applied to the all-zero record
};

class ConfigRecordTest : public testing::TestWithParam<RecordCase> {};

// The expected record starts from Config's defaults, so each lambda sets only the fields its YAML
// should change; anything else decoded wrongly differs from the default and fails.
TEST_P(ConfigRecordTest, DecodesWholeRecord) {
  Config expected;
  GetParam().expect(expected);
  EXPECT_EQ(DecodeText(GetParam().yaml), Describe(expected));
  EXPECT_EQ(DecodeTextListingKeys(GetParam().yaml), Describe(expected));
}

// The schedule is quoted because a plain scalar cannot start with '*'
// (ScheduleStartingWithAsterisk); the SMTP password is quoted because it holds ": ". The port
// stays the text "465", and "always: yes" reads as true.
const char kFullFile[] = R"(# production database host
app:
  instance: db-prod-01
  task: nightly-dump
  schedule: "*/15 * * * *"
mysql:
  host: 127.0.0.1
  socket: /run/mysqld/mysqld.sock
  user: monitor
  password: s3cret
  database: shop
  charset: utf8mb4
  collation: utf8mb4_unicode_ci
galera:
  cluster_size: 3
replication:
  lag_threshold: 300
backup:
  folders:
    - /backup/{YYYY}/{mm}/{dd}
    - '/mnt/offsite/{YYYY}-{mm}-{dd}'
  glob_pattern: "*.sql.gz"
  min_file_count: 4
  min_file_size_bytes: 1048576
  state_file: /var/lib/backup-monitor/state.json
  deadline_hour: 9
  stable_runs: 3
notify:
  discordWebhookUrls:
    - https://discord.com/api/webhooks/1/abc
    - https://discord.com/api/webhooks/2/def
  email:
    host: smtp.example.com
    port: 465
    sender_email: monitor@example.com
    smtp_password: "p@ss: word"
    receiver: ops@example.com
    cc: dba@example.com,boss@example.com
  rate_limits:
    - max: 3
      period: 1h
    - {max: 10, period: 24h}
  always: yes
)";

// Aggregate initialisation fills fields in declaration order and leaves the rest at their
// defaults: App gets three texts and keeps LogSeverities false, and Backup gets its first seven
// fields, so VerifyContent and later stay off.
void ExpectFull(Config& c) {
  c.App = {"db-prod-01", "nightly-dump", "*/15 * * * *"};
  c.MySQL = {"127.0.0.1", "/run/mysqld/mysqld.sock", "monitor", "s3cret", "shop",
             "utf8mb4",   "utf8mb4_unicode_ci"};
  c.Galera.ClusterSize = "3";
  c.Replication.LagThreshold = "300";
  c.Backup = {{"/backup/{YYYY}/{mm}/{dd}", "/mnt/offsite/{YYYY}-{mm}-{dd}"},
              "*.sql.gz",
              4,
              1048576,
              "/var/lib/backup-monitor/state.json",
              9,
              3};
  c.Notify.DiscordWebhookUrls = {"https://discord.com/api/webhooks/1/abc",
                                 "https://discord.com/api/webhooks/2/def"};
  // Six texts fill Host through CC; SMTPPasswordFile keeps its empty default.
  c.Notify.Email = {"smtp.example.com",    "465",
                    "monitor@example.com", "p@ss: word",
                    "ops@example.com",     "dba@example.com,boss@example.com"};
  // Each brace pair calls the RateLimitRule(max, period) constructor, which also reads the period
  // as a duration; Describe compares only Max and Period.
  c.Notify.RateLimits = {{3, "1h"}, {10, "24h"}};
  c.Notify.Always = true;
}

// Widens ASCII text to UTF-16 behind the matching byte order mark by placing a zero byte before
// each character (big-endian) or after it (little-endian): "a" little-endian becomes the mark
// followed by 'a' and a zero byte.
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
  for (char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

// Small factories for the common one-field expectations, so that a case reads as its YAML and the
// single value it should yield.
auto Count(int64_t n) {
  return [n](Config& c) { c.Backup.MinFileCount = n; };
}
auto Always(bool b) {
  return [b](Config& c) { c.Notify.Always = b; };
}
auto Nothing() {
  return [](Config&) {};
}

// The last argument names each instance after its case's name field, so a failure report names the
// case rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Records, ConfigRecordTest,
    testing::Values(
        RecordCase{"FullFile", kFullFile, ExpectFull},
        RecordCase{"HeartbeatUrl",
                   "heartbeat:\n  url: https://ping.example.net/0b1c?x=1\n  unknown: 1\n",
                   [](Config& c) { c.Heartbeat.Url = "https://ping.example.net/0b1c?x=1"; }},
        RecordCase{"LogSeverities", "app: {log_severities: true}\n",
                   [](Config& c) { c.App.LogSeverities = true; }},
        RecordCase{"ContentAndShrinkChecks",
                   "backup: {verify_content: true, max_shrink_percent: 50}\n",
                   [](Config& c) {
                     // verify_content and max_shrink_percent decode through DecodeConfig without a
                     // state_file; LoadConfig alone rejects the shrink check without one
                     // (ShrinkCheckNeedsTheStateFile).
                     c.Backup.VerifyContent = true;
                     c.Backup.MaxShrinkPercent = 50;
                   }},
        RecordCase{"UnquotedNumbersStayTexts",
                   "app: {instance: 007}\nnotify: {email: {port: 465}}\n",
                   [](Config& c) {
                     // A string field takes the scalar's text as written, so 007 keeps its leading
                     // zeros and is not read as the number 7.
                     c.App.Instance = "007";
                     c.Notify.Email.Port = "465";
                   }},
        RecordCase{
            "TextsKeepTheirForm",
            "app: {instance: 0x1F, task: 1.50, schedule: yes}\n"
            "mysql: {host: 2024-01-31, user: ~user, password: 'it''s', database: \"a\\tb\"}\n"
            "galera: {cluster_size: true}\n",
            [](Config& c) {
              // Hex, a trailing zero and yes are not normalised when the field is a string; yes
              // becomes true only for a bool field, as the Always cases show.
              c.App = {"0x1F", "1.50", "yes"};
              c.MySQL.Host = "2024-01-31";
              c.MySQL.User = "~user";
              // In single quotes, a doubled quote stands for one quote.
              c.MySQL.Password = "it's";
              // In double quotes, \t is an escape and becomes a real tab character.
              c.MySQL.Database = "a\tb";
              // The YAML boolean true lands in a string field as the text "true".
              c.Galera.ClusterSize = "true";
            }},
        RecordCase{"BlockScalars",
                   "app:\n  instance: |\n    line one\n    line two\n  task: >\n    folded\n"
                   "    text\n  schedule: plain\n    continued\n",
                   [](Config& c) {
                     // A literal block keeps its line breaks and a final newline, a folded block
                     // joins lines with a space and keeps the final newline, and a multi-line
                     // plain scalar is joined with a space and has no trailing newline.
                     c.App = {"line one\nline two\n", "folded text\n", "plain continued"};
                   }},
        RecordCase{"WindowsPathInSingleQuotes", "backup: {state_file: 'C:\\backups\\state.json'}",
                   [](Config& c) { c.Backup.StateFile = "C:\\backups\\state.json"; }},
        RecordCase{"FloatCutTowardZero", "backup: {min_file_count: 2.9}", Count(2)},
        RecordCase{"NegativeFloatCutTowardZero", "backup: {min_file_count: -2.9}", Count(-2)},
        RecordCase{"LeadingZeroIsOctal", "backup: {min_file_count: 010}", Count(8)},
        RecordCase{"NoOctalReadsAsDecimal", "backup: {min_file_count: 08}", Count(8)},
        RecordCase{"Underscores", "backup: {min_file_count: 1_000}", Count(1000)},
        RecordCase{"Exponent", "backup: {min_file_count: 1e3}", Count(1000)},
        RecordCase{"Hex", "backup: {min_file_count: 0x1F}", Count(31)},
        RecordCase{"OctalPrefix", "backup: {min_file_count: 0o17}", Count(15)},
        RecordCase{"Binary", "backup: {min_file_count: -0b101}", Count(-5)},
        RecordCase{"Int64Max", "backup: {min_file_count: 9223372036854775807}", Count(INT64_MAX)},
        RecordCase{"Int64Min", "backup: {min_file_count: -9223372036854775808}", Count(INT64_MIN)},
        RecordCase{"ExplicitIntTagOnQuotedText", "backup: {min_file_count: !!int \"12\"}",
                   Count(12)},
        RecordCase{"AlwaysYes", "notify: {always: yes}", Always(true)},
        RecordCase{"AlwaysOn", "notify: {always: On}", Always(true)},
        RecordCase{"AlwaysQuotedY", "notify: {always: 'y'}", Always(true)},
        RecordCase{"AlwaysOff", "notify: {always: OFF}", Always(false)},
        RecordCase{"AlwaysTrue", "notify: {always: True}", Always(true)},
        RecordCase{"EmptyFile", "", Nothing()},
        RecordCase{"CommentsOnly", "# nothing\n   # here\n", Nothing()},
        RecordCase{"DocumentMarkerOnly", "---\n", Nothing()},
        RecordCase{"NullDocument", "--- ~\n", Nothing()},
        RecordCase{"NullValues",
                   "app:\n  instance: ~\n  task:\n  schedule: null\nbackup:\n  folders:\n"
                   "  min_file_count: NULL\nnotify: ~\n",
                   Nothing()},
        RecordCase{"NullListItemsDropped",
                   "backup:\n  folders:\n    - /a\n    -\n    - ~\n    - /b\n"
                   "notify:\n  rate_limits: [~, {period: 1m}]\n",
                   [](Config& c) {
                     // Null items are dropped from both lists: the empty item and ~ vanish from
                     // folders, and the ~ rule vanishes from rate_limits. The remaining rule has
                     // no max and so keeps 0.
                     c.Backup.Folders = {"/a", "/b"};
                     c.Notify.RateLimits = {{0, "1m"}};
                   }},
        RecordCase{"UnknownAndMisspeltKeysSkipped",
                   "notify:\n  discord_webhook_urls: [https://x]\n  Always: true\n"
                   "extra: {a: [1, 2]}\napp: {instance: a, colour: blue}\n",
                   [](Config& c) { c.App.Instance = "a"; }},
        RecordCase{"OnlyFirstDocumentRead",
                   "app: {instance: first}\n---\napp: {instance: second}\n--- [\n",
                   [](Config& c) { c.App.Instance = "first"; }},
        RecordCase{"AliasesReuseValues",
                   "defaults: &dirs [/a, /b]\nname: &n primary\n"
                   "app: {instance: *n, task: *n}\nbackup: {folders: *dirs}\n",
                   [](Config& c) {
                     // Anchors may sit on keys the record does not have, and their aliases still
                     // supply values: one scalar feeds two fields and one list feeds folders.
                     c.App.Instance = c.App.Task = "primary";
                     c.Backup.Folders = {"/a", "/b"};
                   }},
        RecordCase{"MergeOwnKeysWin",
                   "base: &base {instance: base, task: base-task}\n"
                   "app:\n  instance: own\n  <<: *base\n",
                   [](Config& c) {
                     // A key written in the mapping itself beats the same key brought in by <<,
                     // even though it comes first; keys that only the merged mapping has, like
                     // task, are added.
                     c.App.Instance = "own";
                     c.App.Task = "base-task";
                   }},
        RecordCase{"MergeEarlierMappingWins",
                   "a: &a {instance: from-a}\nb: &b {instance: from-b, task: from-b}\n"
                   "app:\n  <<: [*a, *b]\n  schedule: own\n",
                   [](Config& c) {
                     // With a list of merged mappings, the earlier one wins a shared key (instance
                     // from a); keys that only a later one has (task from b) still come through.
                     c.App = {"from-a", "from-b", "own"};
                   }},
        RecordCase{"MergeChainsAndNestedSections",
                   "x: &x {task: x}\ny: &y {<<: *x, instance: y}\n"
                   "app: {<<: *y, schedule: s}\n"
                   "e: &e {email: {host: h, port: 25}}\nnotify: {<<: *e}\n",
                   [](Config& c) {
                     // Merges chain: y merges x before app merges y, so task comes from x. Merging
                     // into notify brings in the nested email section whole.
                     c.App = {"y", "x", "s"};
                     c.Notify.Email.Host = "h";
                     c.Notify.Email.Port = "25";
                   }},
        RecordCase{"MergeAppliesPerMappingLevel",
                   "r: &r {rate_limits: [{max: 1, period: 1h}, {max: 2, period: 2h}]}\n"
                   "notify: {<<: *r}\n",
                   [](Config& c) {
                     // The merged rate_limits list is taken as one value with both of its rules;
                     // its elements are not merged one by one.
                     c.Notify.RateLimits = {{1, "1h"}, {2, "2h"}};
                   }},
        RecordCase{"QuotedMergeKeyIsOrdinaryKey", "app: {'<<': {instance: x}, task: t}",
                   [](Config& c) { c.App.Task = "t"; }},
        RecordCase{"BinaryKey", "app: {!!binary aW5zdGFuY2U=: x}",
                   [](Config& c) { c.App.Instance = "x"; }},
        RecordCase{"BinaryText", "app: {instance: !!binary aGVsbG8=}",
                   [](Config& c) { c.App.Instance = "hello"; }},
        RecordCase{"Utf8ByteOrderMark",
                   "\xef\xbb\xbf"
                   "app: {instance: caf\xc3\xa9}",
                   [](Config& c) { c.App.Instance = "caf\xc3\xa9"; }},
        RecordCase{"Utf16LittleEndian", Utf16("app:\n  instance: le\n", false),
                   [](Config& c) { c.App.Instance = "le"; }},
        RecordCase{"Utf16BigEndian", Utf16("app:\n  instance: be\n", true),
                   [](Config& c) { c.App.Instance = "be"; }},
        RecordCase{"RuleWithoutMax", "notify:\n  rate_limits:\n    - period: 30m\n",
                   [](Config& c) {
                     // A rule with only a period gets Max 0.
                     c.Notify.RateLimits = {{0, "30m"}};
                   }}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// One failing document and the complete text its error must have.
struct ErrorCase {
  const char* name;
  std::string yaml;
  std::string error;
};

class ConfigErrorTest : public testing::TestWithParam<ErrorCase> {};

// Both paths must fail with the same text, so listing keys can neither hide nor add a fault.
TEST_P(ConfigErrorTest, FailsWithWholeText) {
  EXPECT_EQ(DecodeText(GetParam().yaml), "error: " + GetParam().error);
  EXPECT_EQ(DecodeTextListingKeys(GetParam().yaml), "error: " + GetParam().error);
}

// Builds flow nesting of a given depth: 3 gives [[[]]].
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds block nesting of a given depth: 2 gives "\n- - x\n". The leading newline puts the
// sequence on the document's second line, so depth faults carry a line number, unlike the
// first-line faults of Nested.
std::string BlockNested(int depth) {
  std::string s = "\n";
  for (int i = 0; i < depth; ++i) s += "- ";
  return s + "x\n";
}

// Ten anchors, each merging the previous one ten times: 10^10 values if expanded.
std::string MergeBomb() {
  // l0 is a single rule; each later anchor merges ten aliases of the one before it, and fmt's
  // doubled braces write "{<<: [". notify then uses the last anchor, so only an aliasing limit
  // keeps this from being expanded.
  std::string s = "l0: &l0 {max: 1, period: 1h}\n";
  for (int i = 1; i <= 10; ++i) {
    s += fmt::format("l{}: &l{} {{<<: [", i, i);
    for (int k = 0; k < 10; ++k) s += fmt::format("{}*l{}", k ? ", " : "", i - 1);
    s += "]}\n";
  }
  return s + "notify: {rate_limits: [*l10]}\n";
}

// Prefix of errors collected while decoding into the record; further faults follow on their own
// lines, indented by two spaces.
const char kUnmarshal[] = "yaml: unmarshal errors:\n  ";

// Two kinds of error appear here: "yaml: unmarshal errors:" lists every type and duplicate-key
// fault of a well-formed document in decoding order, while other "yaml: " errors are a single
// fatal fault of syntax, encoding, depth or aliasing that replaces any collected ones.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConfigErrorTest,
    testing::Values(
        ErrorCase{"QuotedNumber", "backup:\n  min_file_count: \"5\"\n",
                  std::string(kUnmarshal) + "line 2: cannot unmarshal !!str `5` into int"},
        ErrorCase{"QuotedTrueForBool", "notify:\n  always: \"true\"\n",
                  std::string(kUnmarshal) + "line 2: cannot unmarshal !!str `true` into bool"},
        ErrorCase{"NumberForBool", "notify: {always: 1}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!int `1` into bool"},
        ErrorCase{
            "TextWhereListBelongs", "backup:\n  folders: /backup\n",
            std::string(kUnmarshal) + "line 2: cannot unmarshal !!str `/backup` into []string"},
        ErrorCase{
            "LongValueCut", "backup:\n  min_file_size_bytes: twelve bytes\n",
            std::string(kUnmarshal) + "line 2: cannot unmarshal !!str `twelve ...` into int64"},
        ErrorCase{"TenBytesNotCut", "backup: {min_file_count: abcdefghij}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!str `abcdefghij` into int"},
        ErrorCase{"AboveInt64", "backup: {min_file_count: 9223372036854775808}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!int `9223372...` into int"},
        ErrorCase{"FloatAboveInt64", "backup: {stable_runs: 1e19}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!float `1e19` into int"},
        ErrorCase{"InfinityForInt", "backup: {stable_runs: -.inf}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!float `-.inf` into int"},
        ErrorCase{
            "TimestampForInt", "backup: {deadline_hour: 2024-01-31}",
            std::string(kUnmarshal) + "line 1: cannot unmarshal !!timestamp `2024-01-31` into int"},
        ErrorCase{"CollectionsForScalars",
                  "app:\n  instance: [a]\n  task:\n    x: 1\nnotify: {always: {}}\n",
                  std::string(kUnmarshal) + "line 2: cannot unmarshal !!seq into string\n"
                                            "  line 4: cannot unmarshal !!map into string\n"
                                            "  line 5: cannot unmarshal !!map into bool"},
        ErrorCase{"WrongShapedSections",
                  "app: hello\nbackup: [a]\nnotify:\n  email: 5\n  rate_limits: {max: 1}\n"
                  "  discordWebhookUrls: [[x], y]\nheartbeat: [url]\n",
                  std::string(kUnmarshal) +
                      "line 1: cannot unmarshal !!str `hello` into config.AppConfig\n"
                      "  line 2: cannot unmarshal !!seq into config.BackupConfig\n"
                      "  line 4: cannot unmarshal !!int `5` into config.EmailConfig\n"
                      "  line 5: cannot unmarshal !!map into []config.RateLimitRule\n"
                      "  line 6: cannot unmarshal !!seq into string\n"
                      "  line 7: cannot unmarshal !!seq into config.HeartbeatConfig"},
        ErrorCase{"RootNotAMapping", "- a\n- b\n",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!seq into config.Config"},
        ErrorCase{"DuplicateKeys",
                  "app:\n  instance: a\n  task: t\n  'instance': b\n  instance: c\n",
                  std::string(kUnmarshal) +
                      "line 4: mapping key \"instance\" already defined at line 2\n"
                      "  line 5: mapping key \"instance\" already defined at line 2\n"
                      "  line 5: mapping key \"instance\" already defined at line 4"},
        ErrorCase{"DuplicateKeyTakesNoValueOfItsMapping",
                  "app:\n  task: 5\n  task: 6\n  instance: [x]\nbackup: {min_file_count: x}\n",
                  std::string(kUnmarshal) +
                      "line 3: mapping key \"task\" already defined at line 2\n"
                      "  line 5: cannot unmarshal !!str `x` into int"},
        ErrorCase{
            "DuplicateThroughAliasKey", "app:\n  &k instance: a\n  *k : b\n",
            std::string(kUnmarshal) + "line 3: mapping key \"instance\" already defined at line 2"},
        ErrorCase{"DuplicateMergeKeys", "app:\n  <<: {instance: a}\n  <<: {task: b}\n",
                  std::string(kUnmarshal) + "line 3: mapping key \"<<\" already defined at line 2"},
        // A merged mapping is decoded where it was written: its faults name its own lines.
        ErrorCase{"FaultsInsideMergedMappings",
                  "a: &a {instance: x, instance: y}\nb: &b {max: many}\n"
                  "app: {<<: *a, task: t}\nnotify: {rate_limits: [{<<: *b}]}\n",
                  std::string(kUnmarshal) +
                      "line 1: mapping key \"instance\" already defined at line 1\n"
                      "  line 2: cannot unmarshal !!str `many` into int"},
        ErrorCase{"KeyThatIsACollection", "app: {[a]: x, {b: c}: y}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!seq into string\n"
                                            "  line 1: cannot unmarshal !!map into string"},
        ErrorCase{"FaultsInDecodingOrder",
                  "notify:\n  always: maybe\nbackup:\n  stable_runs: often\n  stable_runs: 2\n"
                  "  folders: x\napp:\n  instance: {}\n",
                  std::string(kUnmarshal) +
                      "line 2: cannot unmarshal !!str `maybe` into bool\n"
                      "  line 5: mapping key \"stable_runs\" already defined at line 4\n"
                      "  line 8: cannot unmarshal !!map into string"},
        ErrorCase{"ExplicitTagsInFaults", "backup: {min_file_count: !!str 5, stable_runs: !x 7}",
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!str `5` into int\n"
                                            "  line 1: cannot unmarshal !x `7` into int"},
        ErrorCase{"ScheduleStartingWithAsterisk", "app:\n  schedule: */5 * * * *\n",
                  "yaml: line 2: did not find expected alphabetic or numeric character"},
        ErrorCase{"ScheduleStartingWithAt", "app:\n  schedule: @daily\n",
                  "yaml: line 2: found character that cannot start any token"},
        ErrorCase{"FaultOnFirstLineHasNoLine", "schedule: @daily\n",
                  "yaml: found character that cannot start any token"},
        ErrorCase{"AsteriskOnFirstLineHasNoLine", "schedule: */5 * * * *\n",
                  "yaml: did not find expected alphabetic or numeric character"},
        ErrorCase{"Backquote", "app:\n  task: x\n  instance: `db`\n",
                  "yaml: line 3: found character that cannot start any token"},
        ErrorCase{"WindowsPathInDoubleQuotes", "backup:\n  folders:\n    - \"D:\\dumps\\mysql\"\n",
                  "yaml: line 3: found unknown escape character"},
        ErrorCase{"UnclosedQuote", "app:\n  instance: \"db-01\n  task: x\n",
                  "yaml: line 2: found unexpected end of stream"},
        // Faults in the document's structure show the line counted from 0.
        ErrorCase{"UnclosedFlowSequence", "app:\n  x: 1\nbackup:\n  folders: [a, b\n",
                  "yaml: line 3: did not find expected ',' or ']'"},
        ErrorCase{"BadIndentation", "app:\n  instance: a\n task: b\n",
                  "yaml: line 2: did not find expected key"},
        // The construct starts on the first line, so the line is where the fault was found: the
        // end of the stream, after the plain text "a x" that spans two lines.
        ErrorCase{"StructureFaultAfterFirstLine", "app: {instance: a\nx\n",
                  "yaml: line 2: did not find expected ',' or '}'"},
        ErrorCase{"UnknownAnchor", "app: {instance: *nowhere}",
                  "yaml: unknown anchor 'nowhere' referenced"},
        ErrorCase{"AnchorContainsItself", "app: &a {<<: *a}",
                  "yaml: anchor 'a' value contains itself"},
        ErrorCase{"MergeOfText", "app: {<<: text}",
                  "yaml: map merge requires map or sequence of maps as the value"},
        ErrorCase{"MergeOfListOfTexts", "a: &a {instance: x}\napp: {<<: [*a, b]}",
                  "yaml: map merge requires map or sequence of maps as the value"},
        ErrorCase{"MergeOfAliasToList", "l: &l [a]\napp: {<<: *l}",
                  "yaml: map merge requires map or sequence of maps as the value"},
        ErrorCase{"FatalFaultReplacesCollected",
                  "backup: {min_file_count: x}\napp: {instance: !!int abc}",
                  "yaml: cannot decode !!str `abc` as a !!int"},
        ErrorCase{"ExplicitBoolTagOnYes", "notify: {always: !!bool yes}",
                  "yaml: cannot decode !!str `yes` as a !!bool"},
        ErrorCase{"InvalidBase64", "app: {instance: !!binary not*base64}",
                  "yaml: !!binary value contains invalid base64 data"},
        ErrorCase{"ControlCharacter", "app: {instance: a\x01}",
                  "yaml: control characters are not allowed"},
        ErrorCase{"InvalidUtf8", "app:\n  instance: \xff\n", "yaml: invalid leading UTF-8 octet"},
        ErrorCase{"TruncatedUtf8", "app:\n  instance: \xc3",
                  "yaml: incomplete UTF-8 octet sequence"},
        ErrorCase{"OddUtf16",
                  std::string("\xff\xfe"
                              "a\0b",
                              5),
                  "yaml: incomplete UTF-16 character"},
        ErrorCase{"LoneLowSurrogate", std::string("\xff\xfe\x00\xdc", 4),
                  "yaml: unexpected low surrogate area"},
        ErrorCase{"Utf16WithoutBom", std::string("a\0:\0", 4),
                  "yaml: control characters are not allowed"},
        // The encoding is checked 512 bytes at a time, ahead of the syntax: a bad character
        // within the same stretch wins over an earlier syntax fault, one further on does not.
        ErrorCase{"EncodingFaultInSameStretchWins",
                  "app:\n  task: @x\n" + std::string(400, '#') + "\x01",
                  "yaml: control characters are not allowed"},
        ErrorCase{"SyntaxFaultBeforeLaterStretchWins",
                  "app:\n  task: @x\n" + std::string(600, '#') + "\x01",
                  "yaml: line 2: found character that cannot start any token"},
        ErrorCase{"FlowTooDeep", Nested(10001), "yaml: exceeded max depth of 10000"},
        ErrorCase{"MebibyteOfBrackets", std::string(1 << 20, '['),
                  "yaml: exceeded max depth of 10000"},
        ErrorCase{"BlockTooDeep", BlockNested(10001), "yaml: line 2: exceeded max depth of 10000"},
        ErrorCase{"DeepestFlowAllowed", Nested(10000),
                  std::string(kUnmarshal) + "line 1: cannot unmarshal !!seq into config.Config"},
        ErrorCase{"DeepestBlockAllowed", BlockNested(10000),
                  std::string(kUnmarshal) + "line 2: cannot unmarshal !!seq into config.Config"},
        ErrorCase{"MergeBomb", MergeBomb(), "yaml: document contains excessive aliasing"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// A fault in the YAML itself is also given as a value, whose text the error is; the decoder's
// faults in a well-formed document are not.
TEST(ConfigYamlErrorTest, GivesTheYamlFaultAsAValue) {
  // want is empty when the error is not a YAML fault and yaml_error must stay unset.
  struct Case {
    const char* name;
    std::string yaml;
    std::optional<YamlError> want;
  };
  // A line of 0 means the fault carries no line, as for faults on the first line and for encoding
  // faults. An anchor containing itself and a type fault both fail without giving a YamlError
  // value.
  const Case cases[] = {
      {"alias fault", "app:\n  schedule: */5 * * * *\n",
       YamlError{2, "did not find expected alphabetic or numeric character"}},
      {"no line on the first", "schedule: @daily\n",
       YamlError{0, "found character that cannot start any token"}},
      {"structure fault", "app:\n  x: 1\nbackup:\n  folders: [a, b\n",
       YamlError{3, "did not find expected ',' or ']'"}},
      {"encoding", "app:\n  instance: \xff\n", YamlError{0, "invalid leading UTF-8 octet"}},
      {"too deep", BlockNested(10001), YamlError{2, "exceeded max depth of 10000"}},
      {"unknown anchor", "app: {instance: *nowhere}",
       YamlError{0, "unknown anchor 'nowhere' referenced"}},
      {"anchor in itself", "app: &a {<<: *a}", std::nullopt},
      {"type fault", "backup:\n  min_file_count: \"5\"\n", std::nullopt},
  };
  // The optional is fresh on each round, because the decoder leaves it alone when the error is not
  // a YAML fault.
  for (const Case& c : cases) {
    std::optional<YamlError> fault;
    const Result<Config> cfg = DecodeConfig(c.yaml, nullptr, &fault);
    ASSERT_FALSE(cfg) << c.name;
    // Presence is checked first, so dereferencing want below is reached only when both sides hold
    // a value.
    ASSERT_EQ(fault.has_value(), c.want.has_value()) << c.name;
    if (!fault) continue;
    EXPECT_EQ(fault->line, c.want->line) << c.name;
    EXPECT_EQ(fault->problem, c.want->problem) << c.name;
    // The error's text must be produced from the same value, so the two cannot drift apart.
    EXPECT_EQ(cfg.error().text(), fault->Text()) << c.name;
  }
  // On success yaml_error must stay empty.
  std::optional<YamlError> fault;
  ASSERT_TRUE(DecodeConfig("app: {instance: db1}\n", nullptr, &fault));
  EXPECT_FALSE(fault);
}

// The classic bomb multiplies lists of lists; unknown keys are never decoded and a list of lists
// is a type fault per element, so it costs nothing either way.
TEST(ConfigAliasTest, ListBombIsNotExpanded) {
  // a lists nine scalars and each of b through i lists nine aliases of the previous anchor, so i
  // would expand to nine to the ninth power texts. No key here belongs to the record, so the
  // decode must give the default record without expanding anything.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", c, c,
                        fmt::arg("p", static_cast<char>(c - 1)));
  }
  EXPECT_EQ(DecodeText(bomb), Describe(Config{}));
  std::string faults;
  // folders: *i gives one fault per element of i's list, nine in all, each an aliased sequence
  // where a string belongs. Every fault names the line where i's list is written, and none of the
  // sequences is expanded.
  for (int i = 0; i < 9; ++i) faults += "\n  line 8: cannot unmarshal !!seq into string";
  EXPECT_EQ(DecodeText(bomb + "backup: {folders: *i}\n"),
            "error: yaml: unmarshal errors:" + faults);
}

// Many aliases to plain values are ordinary reuse, not a bomb.
TEST(ConfigAliasTest, ManyAliasesToScalarsAreAllowed) {
  // One anchored path reused through 5000 aliases must decode into 5000 equal folders without
  // tripping the aliasing limit.
  std::string yaml = "x: &d /data\nbackup:\n  folders:\n";
  for (int i = 0; i < 5000; ++i) yaml += "    - *d\n";
  Result<Config> c = DecodeConfig(yaml);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Backup.Folders, std::vector<std::string>(5000, "/data"));
}

// One anchor merged `copies` times: each copy is decoded through an alias.
std::string MergedCopies(int copies) {
  // r is a complete rule; big merges `copies` aliases of r, so almost every decoded value arrives
  // through an alias. The merged copies share their keys, so the result is one rule. Its period
  // "x" is not a duration, which decoding accepts.
  std::string s = "r: &r {max: 1, period: x}\nbig: &big {<<: [";
  for (int i = 0; i < copies; ++i) s += i ? ", *r" : "*r";
  return s + "]}\nnotify: {rate_limits: [*big]}\n";
}

// The ratio of aliased values is judged only once a document holds more than about a thousand
// values; 300 copies cross that line and fail.
TEST(ConfigAliasTest, AliasShareLimitAppliesBeyondThousandValues) {
  // About 800 values, almost all through aliases: small enough to be allowed.
  Result<Config> c = DecodeConfig(MergedCopies(200));
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_EQ(c->Notify.RateLimits.size(), 1u);
  EXPECT_EQ(c->Notify.RateLimits[0].Max, 1);
  EXPECT_EQ(c->Notify.RateLimits[0].Period, "x");
  // About 1200 values, over 99% of them through aliases.
  c = DecodeConfig(MergedCopies(300));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "yaml: document contains excessive aliasing");
}

// Each repeated key is reported against every earlier occurrence, so the number of pairs grows
// with the square of the repeats and the listing is capped.
TEST(ConfigDuplicateTest, QuadraticRepeatsAreCappedAndCounted) {
  // The first task line opens the mapping, so the first fault is its second occurrence against the
  // first.
  std::string yaml = "app:\n";
  for (int i = 0; i < 200; ++i) yaml += "  task: x\n";
  Result<Config> c = DecodeConfig(yaml);
  ASSERT_FALSE(c);
  // 200 occurrences give 19900 pairs; the first 10000 are listed.
  const std::string& text = c.error().text();
  const std::string first =
      "yaml: unmarshal errors:\n  line 3: mapping key \"task\" already defined at line 2\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // 19900 pairs minus the 10000 listed leaves 9900 for the closing line.
  EXPECT_EQ(text.substr(text.rfind('\n')), "\n  ... and 9900 more");
  // One newline before each of the 10000 listed faults and one before the closing line give 10001.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10001);
}

class LoadConfigTest : public testing::Test {
 protected:
  // mkdtemp replaces the X's in place and creates the directory; the ASSERT ends SetUp, and with
  // it the test, if that fails.
  void SetUp() override {
    char tmpl[] = "/tmp/config_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes the directory and everything written into it.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Binary mode keeps the bytes exactly, which the UTF-16 and encoding cases depend on. The
  // temporary stream is closed at the end of the statement, so the file is complete before its
  // path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(LoadConfigTest, ReadsAndDecodesFile) {
  // The same text as the decoding case, now read from disk, must give the same record.
  Result<Config> c = LoadConfig(Write("c.yaml", kFullFile));
  ASSERT_TRUE(c) << c.error().text();
  Config expected;
  ExpectFull(expected);
  EXPECT_EQ(Describe(*c), Describe(expected));
}

TEST_F(LoadConfigTest, ReadingErrorsNameOperationPathAndReason) {
  // Each reading error names the failing call, the path as given and the lowercase system reason.
  std::string missing = dir_ + "/missing.yaml";
  Result<Config> c = LoadConfig(missing);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "open " + missing + ": no such file or directory");

  // A directory opens, so its failure comes from the read.
  c = LoadConfig(dir_);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "read " + dir_ + ": is a directory");

  // A path that runs through a regular file fails at open with "not a directory".
  std::string not_dir = Write("file", "x") + "/c.yaml";
  c = LoadConfig(not_dir);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "open " + not_dir + ": not a directory");
}

TEST_F(LoadConfigTest, UnreadableFile) {
  // Mode 0 takes away every permission bit, so only the kernel's access check can stop the read.
  std::string path = Write("secret.yaml", "app: {}\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Root reads every file; loading on a thread whose file-system user is "nobody" makes the
  // kernel refuse for real (the file-system user id is per thread).
  std::optional<Result<Config>> c;
  // An ASSERT in the lambda returns from the lambda alone, leaving c empty, which ASSERT_TRUE
  // below catches.
  std::thread loader([&] {
    if (geteuid() == 0) {
      // setfsuid returns the previous id and never reports failure directly, so the second call
      // confirms the drop by returning the now-current 65534.
      setfsuid(65534);
      ASSERT_EQ(setfsuid(65534), 65534) << "cannot drop to nobody";
    }
    c = LoadConfig(path);
  });
  loader.join();
  // Any non-root user already lacks access, so the check runs without a drop.
  ASSERT_TRUE(c.has_value());
  ASSERT_FALSE(*c);
  EXPECT_EQ(c->error().text(), "open " + path + ": permission denied");
}

TEST_F(LoadConfigTest, ShrinkCheckNeedsTheStateFile) {
  // DecodeConfig accepts this same setting without a state_file (ContentAndShrinkChecks), so the
  // rule is enforced by LoadConfig after decoding.
  Result<Config> c = LoadConfig(Write("c.yaml", "backup: {max_shrink_percent: 50}\n"));
  ASSERT_FALSE(c);
  EXPECT_EQ(
      c.error().text(),
      "backup.max_shrink_percent needs backup.state_file, where the last day's total is kept");
  // Writing c.yaml again replaces the first file's bytes.
  c = LoadConfig(Write("c.yaml", "backup: {max_shrink_percent: 50, state_file: /s.json}\n"));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Backup.MaxShrinkPercent, 50);
}

TEST_F(LoadConfigTest, DecodingErrorPassesUnchanged) {
  // An unquoted schedule starting with '@' fails in the scanner; LoadConfig passes the text on
  // without adding the path.
  Result<Config> c = LoadConfig(Write("bad.yaml", "app:\n  schedule: @hourly\n"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "yaml: line 2: found character that cannot start any token");
}

}  // namespace
}  // namespace backup_monitor
