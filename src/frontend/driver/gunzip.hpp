// Unpacking of gzip files, member after member, streamed from one file to another.
#pragma once

#include <string>

namespace quvenor::frontend::driver {

// Writes the decompressed bytes of every gzip member of `source` to `target` (created or replaced
// whole, through a temporary file in its folder), as Python's gzip module reads them: zero bytes
// between members are skipped, an empty file unpacks to an empty one. Failures, with nothing
// left at `target`: data that does not start a member, an OSError "Not a gzipped file (b'..')";
// a cut file, an EOFError "Compressed file ended before the end-of-stream marker was reached";
// a checksum or length mismatch or broken compressed data, with zlib's reason. A file that
// cannot be read or written is an OSError naming it; Ctrl-C interrupts between two chunks.
void gunzip_file(const std::string& source, const std::string& target);

}  // namespace quvenor::frontend::driver
