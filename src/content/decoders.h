// The decoders of the compressed formats the content check knows. Each reads `source` from the
// format's first byte to the end, hands every decoded byte to `scanner`, and fails with the fault
// text the verdict shows (fault_text.h), or with the source's own read failure.
#pragma once

#include "base/error.h"
#include "content/byte_source.h"
#include "content/dump_scanner.h"

namespace backup_monitor {

// Every gzip member inflated to its end with CRC-32 and length matching; members one after the
// other; after the last one only zero bytes (padding of tapes and dd).
Status CheckGzip(ByteSource& source, DumpScanner& scanner);
// Every zstd frame decoded, content checksums verified where present, skippable frames passed.
Status CheckZstd(ByteSource& source, DumpScanner& scanner);
// The xz streams decoded with their integrity checks; stream padding allowed.
Status CheckXz(ByteSource& source, DumpScanner& scanner);

// Decoded bytes go to the scanner in blocks of this size.
inline constexpr size_t kDecodeBlockSize = 256 << 10;

}  // namespace backup_monitor
