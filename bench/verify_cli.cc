// Runs the content check once on FILE and prints its verdict: outcome, kind, fault and bytes read,
// one per line. For timing the check against gzip -t, pigz -t and zstd -t: see
// verify_vs_tools.sh. Exit status 0 for a complete file, 1 for a faulty one, 2 for one not checked.
#include <cstdio>

#include "content/verify_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: verify_cli FILE\n");
    return 3;
  }
  using Outcome = backup_monitor::ContentVerdict::Outcome;
  const backup_monitor::ContentVerdict verdict = backup_monitor::VerifyFile(argv[1]);
  const char* outcome = verdict.outcome == Outcome::kComplete ? "complete"
                        : verdict.outcome == Outcome::kFaulty ? "faulty"
                                                              : "not checked";
  std::printf("outcome: %s\nkind: %s\nfault: %s\nbytes read: %lld\n", outcome, verdict.kind.c_str(),
              verdict.fault.c_str(), static_cast<long long>(verdict.bytes_read));
  return verdict.outcome == Outcome::kComplete ? 0 : verdict.outcome == Outcome::kFaulty ? 1 : 2;
}
