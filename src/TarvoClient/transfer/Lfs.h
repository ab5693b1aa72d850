// The delta library's two operations.
//   getFileHash: the hash file of a whole file, so that its next version can be sent as a delta.
//   getFileDiff: the delta of a new version against the hash file of the old one, and in the same
//                pass the hash file of the new version.
// Streams are the caller's, who opens, checks and closes them; the configuration carries the client.
// Errors: see LfsConfig.h (a caller catches std::exception and const char*).
#pragma once

#include <cstdint>

#include "transfer/LfsConfig.h"
#include "transfer/LfsStreams.h"

namespace lfs {

// Writes the version byte and an entry per block of the input. An abort through the client returns at
// once, leaving what was written. Write failures only set the output's state bits.
void getFileHash(istream_type& input, ostream_type& outHash, const lfsConfig& config);

// Runs the configuration's matcher; true when the run completed, with the new version's MD5 in md5.
bool getFileDiff(istream_type& input, istream_type& oldHash, ostream_type& outHash, ostream_type& outDelta,
                 const lfsConfig& config, uint8_t md5[16]);

}  // namespace lfs
