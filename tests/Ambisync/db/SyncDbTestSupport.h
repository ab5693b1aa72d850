// What the sync store's tests share: a sandbox with one database path in it, the sqlite3 tool as the
// independent reader and writer of the file, and the small fixtures the record tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Sandbox.h"
#include "db/SyncDatabase.h"

namespace tarvo::sync::test {

class SyncDbTest : public tarvo::test::SandboxTest {
 protected:
  // The database as the engine names it (a Windows path) and where it lies.
  static std::string DbPath() { return "C:\\cfg\\sync_client1.db"; }
  std::string DbPosix() const { return Posix("cfg\\sync_client1.db"); }

  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("cfg\\placeholder", "");
  }

  // Runs SQL (or dot commands) through the sqlite3 tool on the file; its output, errors included. The
  // file must not be open in this process (the store holds it locked).
  std::string Cli(const std::string& sql) {
    const std::string script = Posix("cli.sql");
    std::ofstream(script, std::ios::binary) << sql << "\n";
    return RunCli(script);
  }
  // Makes the file from a fixture script of the fixtures folder with the sqlite3 tool.
  void MakeFixture(const std::string& name) {
    const std::string output = RunCli(std::string(SYNC_DB_FIXTURES) + "/" + name);
    ASSERT_EQ(output, "") << name;
  }

 private:
  std::string RunCli(const std::string& script) {
    const std::string command = "sqlite3 -batch '" + DbPosix() + "' < '" + script + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
  }
};

}  // namespace tarvo::sync::test
