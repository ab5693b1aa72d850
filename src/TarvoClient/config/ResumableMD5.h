// CResumableMD5 computes the MD5 of a file transfer that may be interrupted and resumed at an offset.
// Every 10 MiB of progress it stores a save point (the full MD5 state and its offset) in a small history
// file per transfer and direction below the configuration folder ("resume\<md5 of key>.dat.<direction>");
// a resume loads the history, continues from the last save point at or before the resume offset and
// hashes only the bytes in between. One object serves one transfer on one thread; other threads only
// signal its stop event.
//
//   CResumableMD5 md5;
//   if (!md5.StartFile(name, L"out", memo, file, stopEvent, offset)) ... abandon the resume
//   for each block from offset: md5.SavePoint(blockOffset); md5.Update(block, n);
//   md5.GetHexDigest();  DeleteResumeHistory(L"out", memo);
//
// A writer that hashes a file's bytes as it writes them (the push copier) can keep the states at every
// 10 MiB step (KeepSteps) and offer them as the file's known digest (OfferAsKnown); a transfer of that
// file from its start, while the file keeps the size and last-write time it had then, takes the states
// instead of hashing the same bytes again. It hashes only what a save point needs (the bytes between a
// step and the first block offset at or past it), so its digest, its save points and its history are
// the ones hashing every byte gives. The writer's next copy to the path withdraws the offer first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/MD5.h"
#include "windows.h"

#pragma pack(push, 1)
// The history's first record: the local file as StartFile found it.
struct ResumeFileRecord {
  uint64_t fileSize;
  int64_t timestamp;  // last write, seconds since 1970
};
// A save point: the MD5 state after hashing exactly the bytes before offset.
struct ResumeContextNode {
  MD5_CTX context;
  uint64_t offset;
};
#pragma pack(pop)
static_assert(sizeof(ResumeFileRecord) == 16, "stored as 16 bytes");
static_assert(sizeof(ResumeContextNode) == 96, "stored as 96 bytes");

class CResumableMD5 {
 public:
  static constexpr DWORD kFileRecordType = 1;
  static constexpr DWORD kContextNodeType = 2;
  static constexpr DWORD kBufSize = 65536;
  static constexpr uint64_t kSavePointStep = 10ull << 20;

  CResumableMD5();
  virtual ~CResumableMD5() = default;
  // Copies the digest state, the save points and the history path; the key and stop event stay.
  CResumableMD5& operator=(const CResumableMD5& other);

  // Prepares the digest of a transfer starting (0) or resuming (> 0) at the offset. On true the state
  // covers exactly the bytes before the offset and the handle is positioned there.
  bool StartFile(const std::wstring& fileName, const std::wstring& direction, const std::wstring& key, HANDLE file,
                 HANDLE stopEvent, uint64_t startOffset);
  // Before hashing the block at the offset: a save point when the offset enters a new 10 MiB step.
  void SavePoint(uint64_t offset);
  void Update(const void* bytes, DWORD count);
  // The 32 lower-case hexadecimal digits of the bytes so far; the running state is unchanged.
  std::wstring GetHexDigest() const;

  // For a digest fed from the first byte: keeps the state at every step of kSavePointStep bytes.
  void KeepSteps();
  // Offers the kept states as the digest of the file at the path (a file of at least kMinimumKnownSize
  // bytes, as it is now: its size must be the bytes fed).
  void OfferAsKnown(const std::wstring& path) const;
  // Whether StartFile took a known digest (the tests' view).
  bool UsesKnownDigest() const { return m_known != nullptr; }

  static constexpr uint64_t kMinimumKnownSize = 1ull << 20;
  struct KnownDigest;

  // For the owner's checks and the tests.
  const std::vector<ResumeContextNode>& GetNodes() const { return m_nodes; }
  uint64_t GetSavePointIndex() const { return m_savePointIndex; }
  const std::wstring& GetHistoryPath() const { return m_historyPath; }

  static uint64_t SavePointIndexOf(uint64_t offset) { return offset / kSavePointStep; }

 private:
  bool IsStopped() const;
  void SaveHistory();
  bool LoadHistory();
  // Reads the history's records into the fields; false when the file cannot be opened, a record is
  // shorter than its type's or a stop is requested. Throws what CRecordFile throws.
  bool LoadRecords();
  void ResetNodes();
  void UpdateKnown(const unsigned char* bytes, DWORD count);
  // The state after the first offset bytes of the known file, from the step below the offset and the
  // file's bytes up to the offset (a digest asked for between its save points).
  MD5_CTX KnownStateAt(uint64_t offset) const;

  MD5_CTX m_context;
  uint64_t m_offset = 0;
  uint64_t m_savePointIndex = 0;
  std::wstring m_historyPath;
  std::vector<ResumeContextNode> m_nodes;
  ResumeFileRecord m_fileRecord{};
  std::wstring m_key;
  HANDLE m_stopEvent = nullptr;  // not owned
  // Bytes fed since the first byte (kept steps and a known digest).
  uint64_t m_fed = 0;
  bool m_keepSteps = false;
  std::vector<MD5_CTX> m_steps;
  // With a known digest: its states, and the offset whose state m_context holds (it is made only for
  // the save points; at other offsets it is left behind).
  std::shared_ptr<const KnownDigest> m_known;
  uint64_t m_contextAt = 0;
};

// Withdraws the known digest of the file at the path (its writer starts it anew or deletes it).
void ForgetKnownDigest(const std::wstring& path);

// Deletes the history file of the direction and key.
void DeleteResumeHistory(const std::wstring& direction, const std::wstring& key);
// Configuration folder + "\resume\" + MD5OfString(key) + ".dat." + direction.
std::wstring GetResumeHistoryPath(const std::wstring& direction, const std::wstring& key);
