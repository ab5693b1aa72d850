// The sync database: the SQLite connection of the store, with the file's schema (seven tables, their
// indexes and triggers, the property rows), the collation "utf8ci" and the upgrade of an older file to
// schema version 11. The engine owns one and keeps it open for its whole life; the store and the records
// run their statements on it, on the engine thread only.
//
//   CSyncDatabase db;
//   db.Open(config.configFolder + "\\sync_" + config.clientId + ".db", false, false);
//
// The file is named by the engine; whether it wants a fresh file is its decision: Open takes whatever is
// at the path. Once open, the connection holds the file locked against other processes until it closes.
#pragma once

#include <cstdint>
#include <string>

#include "db/Sqlite3x.h"

namespace tarvo::sync {

class CSyncDatabase : public sqlite3x::sqlite3_connection {
 public:
  // The schema version a file is brought to.
  static constexpr const char* kCurrentVersion = "11";

  // Opens (creating when missing) and configures the connection: busy timeout 5000 ms, exclusive
  // locking, a write-ahead log ("-wal" beside the file while open, and after a killed process until the
  // next open) synced at checkpoints, "utf8ci", extended result codes. Then,
  // in one transaction: creates the missing tables, upgrades the schema, and records the reset request
  // (reset "1") or else the recovery request (recovery "1"). Throws database_error on any failure; a
  // failure after the transaction began leaves the file's tables and properties as they were (the
  // connection stays open).
  void Open(const std::string& path, bool resetRequest, bool recoveryRequest);

  // Creates each missing table with its indexes, triggers and first rows; an existing table is not
  // examined further.
  void CheckTables();
  // Runs the upgrade steps that apply, in order, up to version 11. A version text that is not "1" to
  // "10" runs none; a missing version row throws "nothing to read".
  void Upgrade();

  std::string GetVersion();
  void SetVersion(const std::string& version);

  // Whether the table file_locks has a column of exactly that name.
  bool HasFileLocksColumn(const std::string& name);
  // Whether the table has a column of exactly that name (compared byte for byte).
  bool HasColumn(const std::string& table, const std::string& name);

  // Gives every item of each project, at any depth under its root folder, the permission level of the
  // project: 60 (delete) for a read-write project, 30 (access) for any other.
  void FillProjectPermissions();
  // Writes the value into the folder, its children and everything below them.
  void FillFolderPermissions(int64_t folderId, int32_t permissions);

 private:
  bool TableExists(const std::string& name);
  void RunUpgradeStep(int from);
  void RebuildForVersion4();
  void RebuildTable(const std::string& table, const char* createStatement, bool withItemIndexes);
  // Adds the column unless the table has it already (a table that CheckTables made in this open has its
  // newest layout).
  void AddColumn(const std::string& table, const std::string& column, const std::string& sql);
};

}  // namespace tarvo::sync
