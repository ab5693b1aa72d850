/*
 * Moves a record between its members and a table row, driven by the column list the caller passes
 * in. Each operation walks that list by index, and WithMember turns a column's kind into a typed
 * reference, by which the compiler picks the matching Bind, Read or Append. The valid mask decides
 * between a value and NULL, the modified mask decides what an update writes. LoadRow reads column
 * i at result index i, so a select must return the columns in list order.
 */
#include "db/SqliteRecord.h"

#include <type_traits>

namespace tarvo {

namespace {

// Calls use with the column's member as a reference of its own type: the one place that knows which
// type each kind of column is.
template <typename Use>
void WithMember(const SRecordColumn& field, Use&& use) {
  // The member pointer has lost its type, so kind must match what it points to; the RecordColumn
  // overloads pair the two.
  switch (field.kind) {
    case SRecordColumn::INT64: use(*static_cast<int64_t*>(field.member)); return;
    case SRecordColumn::INT32: use(*static_cast<int32_t*>(field.member)); return;
    case SRecordColumn::UINT32: use(*static_cast<uint32_t*>(field.member)); return;
    case SRecordColumn::BOOL: use(*static_cast<bool*>(field.member)); return;
    case SRecordColumn::TEXT: use(*static_cast<std::string*>(field.member)); return;
  }
}

void Bind(sqlite3x::sqlite3_command& command, int position, int64_t value) { command.bind(position, value); }
void Bind(sqlite3x::sqlite3_command& command, int position, int32_t value) { command.bind(position, value); }
// Stored as the signed integer of the same bits.
void Bind(sqlite3x::sqlite3_command& command, int position, uint32_t value) {
  // 4294967295 is stored as -1 and cast back by Read, so SQL comparisons see values from
  // 2147483648 up as negative.
  command.bind(position, static_cast<int32_t>(value));
}
void Bind(sqlite3x::sqlite3_command& command, int position, bool value) {
  command.bind(position, int32_t{value ? 1 : 0});
}
void Bind(sqlite3x::sqlite3_command& command, int position, const std::string& value) {
  command.bind(position, value);
}

void Read(const sqlite3x::sqlite3_reader& row, int index, int64_t& value) { value = row.getint64(index); }
void Read(const sqlite3x::sqlite3_reader& row, int index, int32_t& value) { value = row.getint(index); }
void Read(const sqlite3x::sqlite3_reader& row, int index, uint32_t& value) {
  value = static_cast<uint32_t>(row.getint(index));
}
void Read(const sqlite3x::sqlite3_reader& row, int index, bool& value) { value = row.getint(index) != 0; }
void Read(const sqlite3x::sqlite3_reader& row, int index, std::string& value) { row.getstring(index, value); }

void Append(std::string& text, int64_t value) { text += std::to_string(value); }
void Append(std::string& text, int32_t value) { text += std::to_string(value); }
void Append(std::string& text, uint32_t value) { text += std::to_string(value); }
void Append(std::string& text, bool value) { text += value ? '1' : '0'; }
void Append(std::string& text, const std::string& value) { text += value; }

void BindValue(sqlite3x::sqlite3_command& command, int position, const SRecordColumn& field) {
  WithMember(field, [&](auto& member) { Bind(command, position, member); });
}

void ReadValue(const sqlite3x::sqlite3_reader& row, int index, const SRecordColumn& field) {
  WithMember(field, [&](auto& member) { Read(row, index, member); });
}

}  // namespace

void CSqliteRecordBase::LoadRow(const sqlite3x::sqlite3_reader& row, SRecordColumns columns) {
  m_ModifiedColumns = 0;
  m_ValidColumns = 0;
  for (int i = 0; i < columns.count; ++i) {
    // A row (7, NULL, 5) ends with valid mask 5, bits 0 and 2.
    if (row.isnull(i)) continue;
    ReadValue(row, i, columns.begin[i]);
    m_ValidColumns |= Bit(i);
  }
}

bool CSqliteRecordBase::LoadFirstRow(sqlite3x::sqlite3_command& select, SRecordColumns columns) {
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return false;
  LoadRow(row, columns);
  return true;
}

void CSqliteRecordBase::InsertRow(sqlite3x::sqlite3_connection& db, std::string_view sql,
                                  SRecordColumns columns) const {
  sqlite3x::sqlite3_command insert(db, sql);
  for (int i = 0; i < columns.count; ++i) {
    // A skipped column does not shift the others: with columns 0 and 2 valid, parameters 1 and 3
    // are bound and 2 stays NULL. The SQL therefore needs one placeholder per column in list
    // order. The modified mask is not cleared here.
    if (IsColumnValid(i)) BindValue(insert, i + 1, columns.begin[i]);
  }
  insert.executenonquery();
}

bool CSqliteRecordBase::UpdateRow(sqlite3x::sqlite3_connection& db, const char* head, const char* tail,
                                  SRecordColumns columns, const char* missingRowError) {
  if (m_ModifiedColumns == 0) return false;
  std::string sql = head;
  for (int i = 0; i < columns.count; ++i) {
    if (!IsColumnModified(i)) continue;
    // The blank that ends head marks the first assignment, so head must end with one. Head "update
    // t set ", columns b and d modified and tail " where id=?" give "update t set b=?,d=? where
    // id=?".
    if (sql.back() != ' ') sql += ',';
    sql += columns.begin[i].name;
    sql += "=?";
  }
  sql += tail;
  sqlite3x::sqlite3_command update(db, sql);
  int position = 0;
  for (int i = 0; i < columns.count; ++i) {
    if (!IsColumnModified(i)) continue;
    // Counts only the modified columns, unlike InsertRow, and must follow the same order as the
    // loop that built the text.
    ++position;
    if (IsColumnValid(i)) {
      BindValue(update, position, columns.begin[i]);
    } else {
      update.bind(position);
    }
  }
  // The key's placeholder comes after the assignments: with two modified columns it is parameter
  // 3.
  BindValue(update, position + 1, columns.begin[0]);
  update.executenonquery();
  // SQLite counts a matched row even when its values stay the same, so 0 means that no row has
  // this key. The throw comes before the mask is cleared, which keeps the changes pending.
  if (db.changes() == 0) throw sqlite3x::database_error(missingRowError);
  m_ModifiedColumns = 0;
  return true;
}

void CSqliteRecordBase::DeleteRow(sqlite3x::sqlite3_connection& db, std::string_view sql,
                                  SRecordColumns columns) const {
  sqlite3x::sqlite3_command remove(db, sql);
  BindValue(remove, 1, columns.begin[0]);
  remove.executenonquery();
}

void CSqliteRecordBase::CopyValue(const SRecordColumn& to, const SRecordColumn& from) {
  // The type comes from the target's kind, so both columns must be of the same kind. Neither
  // record's masks change.
  WithMember(to, [&](auto& member) { member = *static_cast<std::remove_reference_t<decltype(member)>*>(from.member); });
}

void CSqliteRecordBase::ForgetKey(SRecordColumns columns) {
  WithMember(columns.begin[0], [](auto& member) { member = {}; });
  // An InsertRow after this leaves parameter 1 NULL, for which SQLite assigns a new id if the key
  // is an integer primary key.
  ClearColumnValid(0);
}

void CSqliteRecordBase::AppendColumnValue(std::string& text, int column, const SRecordColumn& field) const {
  if (!IsColumnValid(column)) {
    text += "<n/a>";
    return;
  }
  WithMember(field, [&](auto& member) { Append(text, member); });
}

std::string CSqliteRecordBase::ColumnsText(SRecordColumns columns) const {
  std::string text;
  for (int i = 0; i < columns.count; ++i) {
    text += ' ';
    text += columns.begin[i].name;
    text += '=';
    AppendColumnValue(text, i, columns.begin[i]);
  }
  return text;
}

}  // namespace tarvo
