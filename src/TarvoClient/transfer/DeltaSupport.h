// The service-role engine that lets the agent upload a changed file as a delta. After a copier thread
// has copied a requested file into the push cache it calls ProcessFile: the file is checked against the
// server's delta filters and its delta record, and either a delta is made against the hash file of the
// version the server holds, or a fresh hash file is written so that the next version can be a delta.
// The push manager commits the record when the server acknowledged the push and removes it when the
// push failed. Every step is journalled (type "LFS") on the service engine's scoreboard.
//
// One engine per process, reached through g_pDeltaSupport from construction to destruction. The engine
// takes no lock of its own: the configuration and the record cache lock themselves, and a run holds
// neither while the delta library works, so two copier threads may process files at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/engine/EngineForServices.h"
#include "transfer/DeltaConfiguration.h"
#include "transfer/DeltaRecordCache.h"
#include "transfer/Lfs.h"
#include "transfer/LfsConfig.h"
#include "transfer/LfsStreams.h"

// Where a run reports how far the delta of a file has come (the push manager's copier callback).
class IDeltaProgressSink {
 public:
  virtual void OnDeltaProgress(const std::wstring& requestedFile, int percent) = 0;

 protected:
  ~IDeltaProgressSink() = default;
};

class CDeltaSupport : public CTarvoEngineForServices {
 public:
  // The hash file of a copy made from the copy's bytes as the copier reads them, so that the copy is
  // not read a second time for it (see BeginFreshHash). It is written under its hash file name; one
  // that is not taken by ProcessFile is deleted with the object.
  class CFreshHash {
   public:
    CFreshHash(const std::wstring& path, int64_t size);
    ~CFreshHash();
    CFreshHash(const CFreshHash&) = delete;
    CFreshHash& operator=(const CFreshHash&) = delete;
    void Add(const uint8_t* data, size_t length) { m_builder.Add(data, length); }

   private:
    friend class CDeltaSupport;
    // Closes the file; its name when exactly size bytes came and were written, else empty.
    std::wstring Take(int64_t size);

    std::wstring m_path;
    lfs::ClfsDummyClient m_client;
    lfsConfig m_config;
    lfs::ostream_type m_out;
    lfs::CHashBuilder m_builder;
    bool m_taken = false;
  };

  struct optsIn {
    std::wstring SourcePath;  // the file the server asked for: the record's key and the filters' text
    std::wstring CacheFile;   // its copy in the push cache: the bytes hashed and compared
    std::wstring ServerMd5;   // the MD5 of the version the server holds
    std::wstring CopyMd5;     // the MD5 computed while the copy was made
    CFreshHash* FreshHash = nullptr;  // the copy's hash built while it was copied, or null
  };
  struct DeltaResult {
    std::wstring DeltaFile;
    std::wstring PushType;  // "lfs-diff"
    std::wstring Md5;       // of the new version, lower-case hexadecimal
  };

  explicit CDeltaSupport(CServiceEngineBase* owner);
  ~CDeltaSupport() override;

  void Start() override;
  void OnShutdown() override;
  void OnMaintenanceTimer() override;

  // True when a delta was made and is to be sent instead of the file (result filled); false when the
  // file goes whole (a fresh hash may have been made for the next time). Never throws.
  bool ProcessFile(const optsIn& in, DeltaResult& result, IDeltaProgressSink* sink);
  // Before a copy of size bytes of the source is made: when ProcessFile would make a fresh hash of
  // such a copy (a delta candidate without a usable base), the hash to feed with the copy's bytes,
  // handed to ProcessFile in optsIn; null otherwise. ProcessFile decides again after the copy and
  // hashes the cache file itself when the answer changed meanwhile or the hash is not whole.
  std::unique_ptr<CFreshHash> BeginFreshHash(const std::wstring& sourcePath, const std::wstring& serverMd5,
                                             int64_t size);
  // The file exists, a filter matches it and it is at least the filter's minimum size.
  bool IsDeltaCandidate(const std::wstring& path);
  // The server's delta-configuration message; the records are marked dirty even when it does not parse.
  void ApplyConfiguration(const std::wstring& xml);
  bool CommitDelta(const std::wstring& sourcePath) { return m_records.Commit(sourcePath); }
  bool RemoveRecord(const std::wstring& sourcePath) { return m_records.Remove(sourcePath); }
  bool GetRecord(const std::wstring& sourcePath, DeltaRecord& record) { return m_records.Get(sourcePath, record); }

  DeltaConfiguration& Configuration() { return m_configuration; }

  // A new hash file name for the source file: the delta folder, the file's name, the seconds since 1970
  // and ".hash", with "-<n>" after the seconds where that name is taken already (two files of one name
  // in one second).
  static std::wstring MakeHashFileName(const std::wstring& sourcePath);
  static std::wstring MakeDeltaFileName(const std::wstring& sourcePath);
  // The largest delta worth sending for a file of the size: that share of it, truncated to whole bytes;
  // the whole size when the share is not above 0.
  static int64_t DeltaSizeLimit(double percentage, int64_t fileSize);
  // In developer debug mode: the cache file and the old hash file zipped into the configuration
  // folder's "diff_error_<seconds>.zip". At most kMaxErrorArchives are kept, none older than
  // kMaxErrorArchiveAge seconds, so that a file that fails at every push cannot fill the disk.
  static void SaveErrorArchive(const std::wstring& cacheFile, const std::wstring& oldHash);
  static constexpr size_t kMaxErrorArchives = 10;
  static constexpr int64_t kMaxErrorArchiveAge = 7 * 86400;

 private:
  class CMyCallbackHandler;
  // What ProcessFile does with a copy of the size: no delta (no filter, too small), a delta against the
  // committed base, or a fresh hash; why (the journal's text) for the last two but a usable base.
  enum class Route { kNone, kDelta, kFreshHash };
  Route RouteOf(const std::wstring& sourcePath, const std::wstring& serverMd5, int64_t size, DeltaMethod& method,
                DeltaRecord& record, std::wstring& why);
  bool MakeDelta(const optsIn& in, DeltaResult& result, const DeltaRecord& record, DeltaMethod method,
                 int64_t cacheSize, CMyCallbackHandler& client);
  bool MakeFreshHash(const optsIn& in, int64_t cacheSize, CMyCallbackHandler& client);
  void Journal(const std::wstring& text);

  DeltaConfiguration m_configuration;
  DeltaRecordCache m_records{m_configuration};
};

// The process's delta engine, or null.
extern CDeltaSupport* g_pDeltaSupport;
