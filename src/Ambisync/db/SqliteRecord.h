// The base of every record of the sync database: one row of a table held in memory, with two masks
// over its columns (bit i = column i, in the table's column order): modified (changed since the row
// was last read or written) and valid (holds a value; a column that is not valid stands for NULL).
//
// A record class lists its columns once (SRecordColumn: name, kind, member) and the base builds and
// runs the statements over them: load from a result row, insert of the valid columns, update of the
// modified ones, delete by key, and the log text. Column 0 is the key of every table. Every operation
// takes its statement from the connection's kept ones, runs it and gives it back; failures throw
// sqlite3x::database_error and leave the masks as they were.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/ReferenceCounted.h"
#include "db/Sqlite3x.h"

namespace tarvo {

// One column of a record: its name in the table, the kind of its value and the record's member.
struct SRecordColumn {
  enum EKind : uint8_t {
    INT64,   // signed 64-bit, bound and read as a 64-bit integer
    INT32,   // signed 32-bit
    UINT32,  // unsigned 32-bit, stored as the signed integer of the same bits
    BOOL,    // one byte, bound as 0 or 1, read as "not 0"
    TEXT,    // bytes as stored (UTF-8), bound as a copied text
  };
  const char* name;
  EKind kind;
  void* member;
};

inline SRecordColumn RecordColumn(const char* name, int64_t& member) { return {name, SRecordColumn::INT64, &member}; }
inline SRecordColumn RecordColumn(const char* name, int32_t& member) { return {name, SRecordColumn::INT32, &member}; }
inline SRecordColumn RecordColumn(const char* name, uint32_t& member) { return {name, SRecordColumn::UINT32, &member}; }
inline SRecordColumn RecordColumn(const char* name, bool& member) { return {name, SRecordColumn::BOOL, &member}; }
inline SRecordColumn RecordColumn(const char* name, std::string& member) { return {name, SRecordColumn::TEXT, &member}; }

// The columns of one record object, as its Columns() lists them.
struct SRecordColumns {
  const SRecordColumn* begin;
  int count;
};

// A record's columns built for one object, as its Columns() returns them.
template <int N>
struct SRecordColumnTable {
  SRecordColumn columns[N];
  operator SRecordColumns() const { return {columns, N}; }
};

class CSqliteRecordBase {
 public:
  bool IsColumnValid(int column) const { return (m_ValidColumns & Bit(column)) != 0; }
  bool IsColumnModified(int column) const { return (m_ModifiedColumns & Bit(column)) != 0; }
  // Only the valid bit changes.
  void SetColumnValid(int column) { m_ValidColumns |= Bit(column); }
  void ClearColumnValid(int column) { m_ValidColumns &= ~Bit(column); }
  bool IsModified() const { return m_ModifiedColumns != 0; }
  uint32_t ModifiedColumns() const { return m_ModifiedColumns; }
  uint32_t ValidColumns() const { return m_ValidColumns; }

 protected:
  CSqliteRecordBase() = default;
  ~CSqliteRecordBase() = default;

  static constexpr uint32_t Bit(int column) { return uint32_t{1} << column; }
  // What a setter notes: the column holds a value and is to be written.
  void MarkSet(int column) {
    m_ValidColumns |= Bit(column);
    m_ModifiedColumns |= Bit(column);
  }
  // What a clearer notes: the column is to be written as NULL.
  void MarkCleared(int column) {
    m_ValidColumns &= ~Bit(column);
    m_ModifiedColumns |= Bit(column);
  }
  void ClearModified() { m_ModifiedColumns = 0; }
  // A setter's work: the value stored, the column marked modified and valid.
  template <typename T, typename V>
  void SetColumn(int column, T& member, V&& value) {
    member = std::forward<V>(value);
    MarkSet(column);
  }
  // A clearer's work: the value emptied, the column marked modified and not valid (written as NULL).
  template <typename T>
  void ClearColumn(int column, T& member) {
    member = T{};
    MarkCleared(column);
  }

  // Clears both masks, then reads every column of the current row by position: a NULL leaves the member
  // as it is and the column not valid; any other value is stored and its column made valid.
  void LoadRow(const sqlite3x::sqlite3_reader& row, SRecordColumns columns);
  // Steps the select (its parameters bound by the caller) and loads its first row; false when there is
  // none, with the record unchanged. Further rows are not read.
  bool LoadFirstRow(sqlite3x::sqlite3_command& select, SRecordColumns columns);
  // A new record of type R built from the select's first row (its parameters bound by the caller), or
  // null when there is none.
  template <typename R>
  static CSmartPtr<R> NewFromFirstRow(sqlite3x::sqlite3_command& select) {
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) return nullptr;
    return new R(row);
  }
  // Binds every valid column at its index + 1 (the others stay unbound: NULL) and runs the insert.
  void InsertRow(sqlite3x::sqlite3_connection& db, std::string_view sql, SRecordColumns columns) const;
  // Writes the modified columns: head, "name=?" for each in column order joined by ",", tail; the
  // modified columns bound in that order (NULL when not valid), then the key. False, without a
  // statement, when nothing is modified. When no row changed, throws missingRowError (code 1) and keeps
  // the modified mask; otherwise the mask is cleared.
  bool UpdateRow(sqlite3x::sqlite3_connection& db, const char* head, const char* tail, SRecordColumns columns,
                 const char* missingRowError);
  // Runs the delete with the key bound (whether a row went is not asked).
  void DeleteRow(sqlite3x::sqlite3_connection& db, std::string_view sql, SRecordColumns columns) const;
  // Copies the member of one column to the member of the same column of another record.
  static void CopyValue(const SRecordColumn& to, const SRecordColumn& from);
  // After a delete: the key member emptied (0 or "") and its valid bit cleared; the rest stays.
  void ForgetKey(SRecordColumns columns);

  // " name=value" for every column in order, "<n/a>" for one that is not valid.
  std::string ColumnsText(SRecordColumns columns) const;
  // One column's value as ToString prints it ("<n/a>" when not valid), appended to text.
  void AppendColumnValue(std::string& text, int column, const SRecordColumn& field) const;

 private:
  uint32_t m_ModifiedColumns = 0;
  uint32_t m_ValidColumns = 0;
};

}  // namespace tarvo
