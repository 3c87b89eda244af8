// The decoders of the compressed formats the content check knows. Each is a ByteSource over the
// decoded bytes of `input`, read from the format's first byte to the end of the input with every
// checksum the format carries; its faults (fault_text.h) name the format and the offset in
// `input`, and `input`'s own read failures pass through unchanged. Every decoded byte is counted
// in `budget`.
#pragma once

#include <memory>

#include "content/byte_source.h"
#include "content/decode_budget.h"

namespace backup_monitor {

// Every gzip member inflated to its end with CRC-32 and length matching; members one after the
// other; after the last one only zero bytes (padding of tapes and dd).
std::unique_ptr<ByteSource> GzipDecoder(ByteSource& input, DecodeBudget& budget);
// Every zstd frame decoded, content checksums verified where present, skippable frames passed.
std::unique_ptr<ByteSource> ZstdDecoder(ByteSource& input, DecodeBudget& budget);
// The xz streams decoded with their integrity checks; stream padding allowed.
std::unique_ptr<ByteSource> XzDecoder(ByteSource& input, DecodeBudget& budget);
// Every bzip2 stream (lbzip2 and pbzip2 write several) with its block and stream CRCs; after the
// last one only zero bytes.
std::unique_ptr<ByteSource> Bzip2Decoder(ByteSource& input, DecodeBudget& budget);
// Every lz4 frame with its block and content checksums where the frame has them, skippable
// frames passed.
std::unique_ptr<ByteSource> Lz4Decoder(ByteSource& input, DecodeBudget& budget);

}  // namespace backup_monitor
