#include "transfer/Lfs.h"

#include <cstring>

#include "transfer/CalcBase.h"

namespace lfs {

void getFileHash(istream_type& input, ostream_type& outHash, const lfsConfig& config) {
  core::CFileHash reader(input, config, false);
  core::CHashStore::WriteVersion(outHash);
  core::HashBlocks(reader, outHash, config, nullptr);
}

bool getFileDiff(istream_type& input, istream_type& oldHash, ostream_type& outHash, ostream_type& outDelta,
                 const lfsConfig& config, uint8_t md5[16]) {
  std::unique_ptr<core::CCalcBase> calculator = core::CreateCalculator(input, outHash, outDelta, config);
  bool completed = calculator->ComputeFromHashStream(oldHash);
  memcpy(md5, calculator->Md5(), 16);
  return completed;
}

}  // namespace lfs
