// The delta library's two operations.
//   getFileHash: the hash file of a whole file, so that its next version can be sent as a delta.
//   getFileDiff: the delta of a new version against the hash file of the old one, and in the same
//                pass the hash file of the new version.
// Streams are the caller's, who opens, checks and closes them; the configuration carries the client.
// Errors: see LfsConfig.h (a caller catches std::exception and const char*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/LfsConfig.h"
#include "transfer/LfsStreams.h"

namespace lfs {

// The hash file of a whole file built from its bytes as another reader passes them in order (the push
// copier, which reads every byte once anyway): the file getFileHash writes of the same bytes. The size
// is known first, so blocks are cut under the block rule as the bytes come; Add takes them in pieces of
// any length; Finish writes what is left and is true when exactly the size came and every write
// succeeded. The stream is borrowed.
class CHashBuilder {
 public:
  CHashBuilder(ostream_type& out, const lfsConfig& config, int64_t size);
  CHashBuilder(const CHashBuilder&) = delete;
  CHashBuilder& operator=(const CHashBuilder&) = delete;
  void Add(const uint8_t* data, size_t length);
  bool Finish();
  // The size the builder was made for.
  int64_t Size() const { return m_size; }

 private:
  // The length of the block that starts at the bytes hashed so far (0 at the end).
  uint32_t BlockLength() const;
  // count blocks of the length, one after another from data.
  void HashBlocks(const uint8_t* data, size_t count, uint32_t length);
  void WritePending();

  ostream_type& m_out;
  const lfsConfig& m_config;
  int64_t m_size;
  int64_t m_hashed = 0;    // bytes cut into blocks so far
  int64_t m_received = 0;  // bytes given to Add
  std::vector<uint8_t> m_partial;  // the start of a block whose bytes came in pieces
  std::vector<uint8_t> m_records;  // entries not yet written (written in runs, not 24 bytes at a time)
};

// Writes the version byte and an entry per block of the input. An abort through the client returns at
// once, leaving what was written. Write failures only set the output's state bits.
void getFileHash(istream_type& input, ostream_type& outHash, const lfsConfig& config);

// Runs the configuration's matcher; true when the run completed, with the new version's MD5 in md5.
bool getFileDiff(istream_type& input, istream_type& oldHash, ostream_type& outHash, ostream_type& outDelta,
                 const lfsConfig& config, uint8_t md5[16]);

}  // namespace lfs
