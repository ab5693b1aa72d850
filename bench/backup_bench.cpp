// The backup configuration's acceptance tests, asked for every file and folder the scanner and the
// share trees see, beside the one disk lookup each must make, in the same run. The folders live in
// /tmp/tarvo-backup-bench (TARVO_BENCH_BACKUP overrides the place), reached as drive B:; B:\Docs is
// included with three filters and 1,000 excluded files.
//   FileAccepted: IsFileAccepted(path, false, true) of an accepted file.
//   FileInfoReference: FolderBrowser::GetFileInfo of the same file (the test's disk lookup).
//   FolderAccepted: IsFolderAccepted(path, true) of B:\Docs\a\b\c (attributes, then the disk check of
//     B:\Docs, B:\Docs\a and B:\Docs\a\b).
//   FolderInfoReference: FolderBrowser::GetFileInfo of those four folders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "Core/FileTools.h"
#include "backup/TarvoBackupConfiguration.h"
#include "platform_settings.h"

namespace {

std::string Root() {
  const char* place = std::getenv("TARVO_BENCH_BACKUP");
  return place ? place : "/tmp/tarvo-backup-bench";
}

CTarvoBackupConfiguration& Configuration() {
  static CTarvoBackupConfiguration* configuration = [] {
    std::filesystem::create_directories(Root() + "/Docs/a/b/c");
    std::ofstream(Root() + "/Docs/a/b/c/report.txt") << "x";
    setenv("TARVO_DRIVE_B", Root().c_str(), 1);
    platform::ReloadSettings();
    auto* made = new CTarvoBackupConfiguration;
    made->IncludeFolder(L"B:\\Docs");
    made->SetFilters({L"*.tmp", L"~*", L"*.bak"});
    std::list<std::wstring> excluded;
    for (int i = 0; i < 1000; ++i) excluded.push_back(L"B:\\Docs\\excluded" + std::to_wstring(i) + L".txt");
    made->SetExcludedFiles(excluded);
    return made;
  }();
  return *configuration;
}

const std::wstring kFile = L"B:\\Docs\\a\\b\\c\\report.txt";
const std::wstring kFolder = L"B:\\Docs\\a\\b\\c";

void FileAccepted(benchmark::State& state) {
  CTarvoBackupConfiguration& configuration = Configuration();
  if (!configuration.IsFileAccepted(kFile, false, true)) state.SkipWithError("the file is not accepted");
  for (auto _ : state) benchmark::DoNotOptimize(configuration.IsFileAccepted(kFile, false, true));
}
BENCHMARK(FileAccepted);

void FileInfoReference(benchmark::State& state) {
  Configuration();
  for (auto _ : state) {
    FolderBrowser::FileInfo info;
    benchmark::DoNotOptimize(FolderBrowser::GetFileInfo(info, kFile));
  }
}
BENCHMARK(FileInfoReference);

void FolderAccepted(benchmark::State& state) {
  CTarvoBackupConfiguration& configuration = Configuration();
  if (!configuration.IsFolderAccepted(kFolder, true)) state.SkipWithError("the folder is not accepted");
  for (auto _ : state) benchmark::DoNotOptimize(configuration.IsFolderAccepted(kFolder, true));
}
BENCHMARK(FolderAccepted);

void FolderInfoReference(benchmark::State& state) {
  Configuration();
  for (auto _ : state) {
    for (const wchar_t* folder : {L"B:\\Docs\\a\\b\\c", L"B:\\Docs", L"B:\\Docs\\a", L"B:\\Docs\\a\\b"}) {
      FolderBrowser::FileInfo info;
      benchmark::DoNotOptimize(FolderBrowser::GetFileInfo(info, folder));
    }
  }
}
BENCHMARK(FolderInfoReference);

}  // namespace

BENCHMARK_MAIN();
