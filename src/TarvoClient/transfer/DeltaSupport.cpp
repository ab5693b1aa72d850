/*
 * Turns a cached copy into a delta, a fresh hash file or nothing, and notes the outcome in the
 * record cache. RouteOf makes the choice from the filters, the size and the committed record;
 * BeginFreshHash asks it before the copy is made and ProcessFile asks again afterwards. MakeDelta
 * compares the copy with the committed hash file, while MakeFreshHash takes the hash built during
 * copying or makes one from the cache file. Both store their result as the pending half of the
 * record, which serves as a base for RouteOf after CommitDelta has moved it.
 */
#include "transfer/DeltaSupport.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <exception>
#include <list>
#include <set>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "transfer/Lfs.h"
#include "win_zip.h"

CDeltaSupport* g_pDeltaSupport = nullptr;

namespace {

// A macro and not a function, because #condition must capture the expression's text and __LINE__
// the place of use.
#define DELTA_CHECK(condition) Check((condition), #condition, __LINE__, "DeltaSupport")

// Gives 32 lower-case digits, the form the records hold; the digests are compared as text, so case
// and leading zeros count. Byte 0x0a becomes "0a", not "a".
std::wstring HexDigest(const uint8_t digest[16]) {
  std::wstring text;
  // Two digits and the terminating null.
  wchar_t piece[3];
  for (int i = 0; i < 16; ++i) {
    swprintf(piece, 3, L"%02x", digest[i]);
    text += piece;
  }
  return text;
}

// Runs one call into the delta library; any error it raises becomes its text.
template <typename Call>
bool RunLibrary(Call call, std::wstring& error) {
  // A thrown string is no std::exception, so it has its own handler to keep its text. On success
  // the error argument is left as it was.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    error = _S2W(e.what());
  } catch (const char* text) {
    error = _S2W(text);
  } catch (...) {
    error = L"unknown error";
  }
  return false;
}

}  // namespace

// Passes a run's progress to the copier's sink and stops the run when the process is shutting down.
class CDeltaSupport::CMyCallbackHandler : public lfs::ClfsClient {
 public:
  CMyCallbackHandler(IDeltaProgressSink* sink, const std::wstring& sourcePath) : m_sink(sink), m_path(sourcePath) {}
  void OnProgress(int percent) override {
    if (m_sink) m_sink->OnDeltaProgress(m_path, percent);
  }
  void OnSpeed(double) override {}
  bool IsAborted() override { return g_ShuttingDown.load(); }

 private:
  IDeltaProgressSink* m_sink;
  std::wstring m_path;
};

CDeltaSupport::CDeltaSupport(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"CDeltaSupport") {
  g_pDeltaSupport = this;
}

CDeltaSupport::~CDeltaSupport() {
  // Cleared only while it still points here, so that destroying an older engine does not
  // unregister a newer one.
  if (g_pDeltaSupport == this) g_pDeltaSupport = nullptr;
}

void CDeltaSupport::Start() { m_records.Load(); }

void CDeltaSupport::OnShutdown() {
  m_records.ResetCleanUpTimer();
  m_records.Save(true);
}

void CDeltaSupport::OnMaintenanceTimer() {
  // Cleaning comes first, so that a save in the same tick already leaves out the records it
  // dropped.
  m_records.CleanUp();
  m_records.Save(false);
}

void CDeltaSupport::Journal(const std::wstring& text) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"LFS", text);
}

void CDeltaSupport::SaveErrorArchive(const std::wstring& cacheFile, const std::wstring& oldHash) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || !settings->IsDeveloperDebug()) return;
  const std::wstring folder = settings->GetConfigFolder();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Older archives first: those past the age go, then the oldest until there is room for one more.
  std::list<FolderBrowser::FileInfo> found;
  FolderBrowser::ListEntriesBelow(std::wstring(), folder + L"\\diff_error_*.zip", found);
  // A folder whose name fits the pattern is no archive and must neither count nor be deleted.
  found.remove_if([](const FolderBrowser::FileInfo& entry) { return entry.attributes & FILE_ATTRIBUTE_DIRECTORY; });
  std::vector<FolderBrowser::FileInfo> archives(found.begin(), found.end());
  std::sort(archives.begin(), archives.end(),
            [](const FolderBrowser::FileInfo& a, const FolderBrowser::FileInfo& b) { return a.writeTime < b.writeTime; });
  size_t left = archives.size();
  for (const FolderBrowser::FileInfo& archive : archives) {
    // With twelve archives, all a day old, the first three go: the count falls from 12 to 9, the
    // rest are kept, and the new one makes ten.
    if (now - archive.writeTime < kMaxErrorArchiveAge && left < kMaxErrorArchives) continue;
    // A failed delete leaves the count as it is, so the next older archive is tried in its place.
    if (DeleteOwnerOnlyFile(folder + L"\\" + archive.GetName())) --left;
  }
  ZipArchiveW zip(folder + L"\\diff_error_" + std::to_wstring(now) + L".zip");
  zip.AddFiles(cacheFile);
  zip.AddFiles(oldHash);
  zip.Compress();
}

std::wstring CDeltaSupport::MakeHashFileName(const std::wstring& sourcePath) {
  // Names handed out in the current second, so that two runs on files of one name never share a base.
  static CSLockable lock;
  static std::set<std::wstring> issued;
  static int64_t issuedSecond = 0;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::wstring base =
      DeltaRecordCache::GetDeltaFolder() + L"\\" + CSplitPath(sourcePath).GetFileName(true) + L"." + std::to_wstring(now);
  // Finding a free name and noting it must be one step, or two copier threads could both find the
  // same name free.
  CSLockGuard guard(lock);
  if (issuedSecond != now) {
    issued.clear();
    issuedSecond = now;
  }
  std::wstring name = base + L".hash";
  // The set knows names whose file is not created yet, the disk those left from earlier runs. In
  // second 1700000000 the first name ends in ".1700000000.hash", the next for the same file name
  // in ".1700000000-1.hash".
  for (int n = 1; issued.count(name) || FileExistsLong(name); ++n) name = base + L"-" + std::to_wstring(n) + L".hash";
  issued.insert(name);
  return name;
}

std::wstring CDeltaSupport::MakeDeltaFileName(const std::wstring& sourcePath) {
  return MakeTempFileName(CSplitPath(sourcePath).GetFileName(false), L"delta");
}

int64_t CDeltaSupport::DeltaSizeLimit(double percentage, int64_t fileSize) {
  // The value is a fraction, not a percentage: 0.25 of 1001 bytes is 250.25, so the limit is 250,
  // while 50 would allow fifty times the file. With 0 the limit is 1001.
  return percentage > 0 ? static_cast<int64_t>(percentage * static_cast<double>(fileSize)) : fileSize;
}

// Looks at the filters and the size alone, not at the record, so a candidate may still get a fresh
// hash instead of a delta. A file of exactly the minimum size qualifies.
bool CDeltaSupport::IsDeltaCandidate(const std::wstring& path) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, path)) return false;
  DeltaMethod method;
  int64_t minSize = 0;
  return m_configuration.Match(path, method, minSize) && static_cast<int64_t>(info.size) >= minSize;
}

void CDeltaSupport::ApplyConfiguration(const std::wstring& xml) {
  XMLElement root;
  if (XMLServices::LoadFromString(xml, root)) m_configuration.Parse(root);
  // The configuration is stored in the record file, so the dirty mark is what makes the next
  // unforced save write it.
  m_records.MarkDirty(true);
}

// The tests run from the filter to the record, and the first that fails sets the route and its
// text. On the delta route the text stays empty and the record holds the base to use.
CDeltaSupport::Route CDeltaSupport::RouteOf(const std::wstring& sourcePath, const std::wstring& serverMd5, int64_t size,
                                            DeltaMethod& method, DeltaRecord& record, std::wstring& why) {
  method = DeltaMethodNative;
  int64_t minSize = 0;
  if (!m_configuration.Match(sourcePath, method, minSize)) {
    why = L"No Backup type found for: " + sourcePath;
    return Route::kNone;
  }
  if (size < minSize) {
    why = L"File too small to delta: " + sourcePath;
    return Route::kNone;
  }
  if (!m_records.Get(sourcePath, record)) {
    why = L"unknown item: " + sourcePath;
    return Route::kFreshHash;
  }
  const DeltaItem& base = record.committedItem;
  // A delta only fits the exact version its base hash describes. A record not yet committed has an
  // empty MD5 here and so differs from any real server MD5.
  if (base.md5 != serverMd5) {
    why = L"MD5 mismatch, expected: " + base.md5 + L", server: " + serverMd5;
    return Route::kFreshHash;
  }
  // Still needed after the comparison: when the server's MD5 is empty too, an uncommitted record
  // passes the test above and is stopped here.
  if (base.hash.empty() || base.md5.empty() || base.type.empty()) {
    why = L"invalid record for: " + sourcePath;
    return Route::kFreshHash;
  }
  return Route::kDelta;
}

bool CDeltaSupport::ProcessFile(const optsIn& in, DeltaResult& result, IDeltaProgressSink* sink) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, in.CacheFile)) {
    Journal(L"file not found: " + in.CacheFile);
    return false;
  }
  const int64_t cacheSize = static_cast<int64_t>(info.size);
  Journal(L"Incoming cache file: (" + std::to_wstring(cacheSize) + L" bytes): " + in.CacheFile);
  DeltaMethod method = DeltaMethodNative;
  DeltaRecord record;
  std::wstring why;
  // The path is the source's, since filters and records go by it; the size is the copy's, since
  // the copy is what gets hashed.
  const Route route = RouteOf(in.SourcePath, in.ServerMd5, cacheSize, method, record, why);
  if (route == Route::kNone) {
    Journal(why);
    return false;
  }
  Journal(L"Delta-StartProcessing on " + in.SourcePath);
  // Lives on this stack frame; the library configuration only points to it, so it must outlast the
  // run.
  CMyCallbackHandler client(sink, in.SourcePath);
  if (route == Route::kDelta) return MakeDelta(in, result, record, method, cacheSize, client);
  Journal(why);
  // False on each of its paths, as the file itself is sent whole even when the hash succeeds.
  return MakeFreshHash(in, cacheSize, client);
}

std::unique_ptr<CDeltaSupport::CFreshHash> CDeltaSupport::BeginFreshHash(const std::wstring& sourcePath,
                                                                        const std::wstring& serverMd5, int64_t size) {
  DeltaMethod method = DeltaMethodNative;
  DeltaRecord record;
  std::wstring why;
  if (RouteOf(sourcePath, serverMd5, size, method, record, why) != Route::kFreshHash) return nullptr;
  // The folder must exist before the constructor below opens the hash file in it.
  CreateFolderTree(DeltaRecordCache::GetDeltaFolder());
  auto hash = std::make_unique<CFreshHash>(MakeHashFileName(sourcePath), size);
  // A hash file that cannot be written is no use: the cache file is hashed after the copy instead.
  if (!hash->m_out.is_open()) return nullptr;
  return hash;
}

// Members are initialised in the order the class declares them, so the stream and the
// configuration must stay declared before the builder that is handed both.
CDeltaSupport::CFreshHash::CFreshHash(const std::wstring& path, int64_t size)
    : m_path(path), m_out(path), m_builder(m_out, m_config, size) {
  m_config.client = &m_client;
}

CDeltaSupport::CFreshHash::~CFreshHash() {
  // Once taken, the file belongs to the record, and deleting it here would leave the record
  // without its base.
  if (m_taken) return;
  m_out.close();
  DeleteFileLong(m_path);
}

std::wstring CDeltaSupport::CFreshHash::Take(int64_t size) {
  // Finish comes first so that the builder is closed off before its size is compared. If 4096
  // bytes were fed but the cache file has 5000, the hash is refused and MakeFreshHash reads the
  // cache file instead.
  const bool whole = m_builder.Finish() && m_builder.Size() == size;
  m_out.close();
  // The clean-up of the delta folder may have deleted it meanwhile (it was no record's yet).
  if (!whole || !FileExistsLong(m_path)) return std::wstring();
  m_taken = true;
  return m_path;
}

// Writes the new hash file and the delta in one pass over the copy. The committed half of the
// record is only read, so the old base remains in place until the push is acknowledged.
bool CDeltaSupport::MakeDelta(const optsIn& in, DeltaResult& result, const DeltaRecord& record, DeltaMethod method,
                              int64_t cacheSize, CMyCallbackHandler& client) {
  Journal(L"GenDelta: " + in.SourcePath + L" md5 " + in.ServerMd5);
  lfsConfig config;
  config.client = &client;
  lfs::istream_type inFile(in.CacheFile);
  DELTA_CHECK(inFile.is_open());
  const std::wstring hashPath = MakeHashFileName(in.SourcePath);
  Journal(L"New HashFile: " + hashPath);
  CreateOwnerOnlyFolder(DeltaRecordCache::GetDeltaFolder());
  lfs::ostream_type outHashFile(hashPath);
  DELTA_CHECK(outHashFile.is_open());
  const std::wstring deltaPath = MakeDeltaFileName(in.SourcePath);
  Journal(L"New DeltaFile: " + deltaPath);
  lfs::ostream_type outDeltaFile(deltaPath);
  DELTA_CHECK(outDeltaFile.is_open());
  Journal(L"Old HashFile: " + record.committedItem.hash);
  lfs::istream_type inHashFile(record.committedItem.hash);
  DELTA_CHECK(inHashFile.is_open());

  const int64_t limit = DeltaSizeLimit(m_configuration.GetDeltaPercentage(), cacheSize);
  bool completed = false;
  uint8_t md5[16] = {0};
  std::wstring error;
  bool ran = RunLibrary(
      [&] {
        // Set inside the guarded call, so an error raised here is handled like one from the
        // comparison. Any other method, native included, keeps the mode the configuration starts
        // with.
        if (method == DeltaMethodFast) config.SetMode(2);
        else if (method == DeltaMethodSbs) config.SetMode(3);
        else if (method == DeltaMethodPrecise) config.SetMode(1);
        completed = lfs::getFileDiff(inFile, inHashFile, outHashFile, outDeltaFile, config, md5);
      },
      error);
  if (!ran) {
    // Must come before the record is removed, because Remove deletes the old hash file that goes
    // into the archive.
    SaveErrorArchive(in.CacheFile, record.committedItem.hash);
    Journal(L"Exception getFileDiff() " + error + L" ABORTING DELTA");
    // Without a record the next run takes the fresh-hash route instead of meeting the same base
    // again.
    m_records.Remove(in.SourcePath);
    outDeltaFile.close();
    outHashFile.close();
    DeleteOwnerOnlyFile(deltaPath);
    DeleteOwnerOnlyFile(hashPath);
    return false;
  }
  // Size and error state are read while the stream is still open.
  const int64_t deltaSize = outDeltaFile.tell();
  const bool deltaBad = outDeltaFile.bad();
  outHashFile.close();
  outDeltaFile.close();
  // With a share of 0.5 and a copy of 1000 bytes, a delta of 500 passes and one of 501 is dropped.
  // A limit of 0 turns the size test off. An unfinished run or a write error also lands here, as
  // such a delta may be cut short.
  if (!completed || deltaBad || (limit > 0 && deltaSize > limit)) {
    Journal(L"Delta for " + in.SourcePath + L" exceeded max size " + std::to_wstring(limit) + L" (real " +
            std::to_wstring(deltaSize) + L")");
    DeleteOwnerOnlyFile(deltaPath);
    return false;
  }
  const std::wstring newMd5 = HexDigest(md5);
  Check(newMd5 == in.CopyMd5, "f.pendingItem.md5 == optsIn.CopyMd5", __LINE__, "DeltaSupport");
  if (newMd5 != in.CopyMd5) {
    // The cache file changed or could not be read after it was copied: the delta would describe other
    // content than the copy the server is told about, so the copy goes whole.
    Journal(L"Delta dropped, md5 " + newMd5 + L" differs from the copy's " + in.CopyMd5 + L": " + in.SourcePath);
    DeleteOwnerOnlyFile(deltaPath);
    return false;
  }
  // Starts from a copy of the old record to carry the committed half along; Set with a pending
  // half alone would lose the base.
  DeltaRecord updated = record;
  updated.pendingItem = DeltaItem{hashPath, deltaPath, newMd5, L"lfs-diff"};
  m_records.Set(in.SourcePath, updated);
  result = DeltaResult{deltaPath, L"lfs-diff", newMd5};
  Journal(L"Delta Completed: " + in.SourcePath);
  return true;
}

bool CDeltaSupport::MakeFreshHash(const optsIn& in, int64_t cacheSize, CMyCallbackHandler& client) {
  // Deletes the old hash files too. The hash built during copying is in no record yet, so it
  // survives this.
  m_records.Remove(in.SourcePath);
  Journal(L"Fresh Hash on " + in.SourcePath);
  Journal(L"GenFull: " + in.SourcePath);
  // The committed half stays empty, so RouteOf will not use this hash as a base before the commit.
  DeltaRecord record;
  const std::wstring built = in.FreshHash ? in.FreshHash->Take(cacheSize) : std::wstring();
  if (!built.empty()) {
    // Made from the copy's bytes as they were copied: the hash file getFileHash writes of the cache file.
    record.pendingItem = DeltaItem{built, L"", in.CopyMd5, L"native"};
    // No library run reports progress on this path, so completion is reported by hand.
    client.OnProgress(100);
    m_records.Set(in.SourcePath, record);
    Journal(L"Hash completed on " + in.SourcePath);
    return false;
  }
  record.pendingItem = DeltaItem{MakeHashFileName(in.SourcePath), L"", in.CopyMd5, L"native"};
  lfsConfig config;
  config.client = &client;
  lfs::istream_type inFile(in.CacheFile);
  DELTA_CHECK(inFile.is_open());
  CreateOwnerOnlyFolder(DeltaRecordCache::GetDeltaFolder());
  lfs::ostream_type outHashFile(record.pendingItem.hash);
  DELTA_CHECK(outHashFile.is_open());
  std::wstring error;
  if (!RunLibrary([&] { lfs::getFileHash(inFile, outHashFile, config); }, error)) {
    Journal(L"Exception getFileHash() " + error + L" ABORTING DELTA");
    m_records.Remove(in.SourcePath);
    outHashFile.close();
    DeleteOwnerOnlyFile(record.pendingItem.hash);
    return false;
  }
  outHashFile.close();
  // Stored after the close, so that the record names a hash file whose buffered bytes have been
  // handed over.
  m_records.Set(in.SourcePath, record);
  Journal(L"Hash completed on " + in.SourcePath);
  return false;
}
