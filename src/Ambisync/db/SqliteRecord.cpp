#include "db/SqliteRecord.h"

namespace tarvo {

namespace {

void BindValue(sqlite3x::sqlite3_command& command, int position, const SRecordColumn& field) {
  switch (field.kind) {
    case SRecordColumn::INT64:
      command.bind(position, *static_cast<const int64_t*>(field.member));
      break;
    case SRecordColumn::INT32:
      command.bind(position, *static_cast<const int32_t*>(field.member));
      break;
    case SRecordColumn::UINT32:
      command.bind(position, static_cast<int32_t>(*static_cast<const uint32_t*>(field.member)));
      break;
    case SRecordColumn::BOOL:
      command.bind(position, int32_t{*static_cast<const bool*>(field.member) ? 1 : 0});
      break;
    case SRecordColumn::TEXT:
      command.bind(position, *static_cast<const std::string*>(field.member));
      break;
  }
}

void ReadValue(const sqlite3x::sqlite3_reader& row, int index, const SRecordColumn& field) {
  switch (field.kind) {
    case SRecordColumn::INT64:
      *static_cast<int64_t*>(field.member) = row.getint64(index);
      break;
    case SRecordColumn::INT32:
      *static_cast<int32_t*>(field.member) = row.getint(index);
      break;
    case SRecordColumn::UINT32:
      *static_cast<uint32_t*>(field.member) = static_cast<uint32_t>(row.getint(index));
      break;
    case SRecordColumn::BOOL:
      *static_cast<bool*>(field.member) = row.getint(index) != 0;
      break;
    case SRecordColumn::TEXT:
      row.getstring(index, *static_cast<std::string*>(field.member));
      break;
  }
}

}  // namespace

void CSqliteRecordBase::LoadRow(const sqlite3x::sqlite3_reader& row, SRecordColumns columns) {
  m_ModifiedColumns = 0;
  m_ValidColumns = 0;
  for (int i = 0; i < columns.count; ++i) {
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

void CSqliteRecordBase::InsertRow(sqlite3x::sqlite3_connection& db, const std::string& sql,
                                  SRecordColumns columns) const {
  sqlite3x::sqlite3_command insert(db, sql);
  for (int i = 0; i < columns.count; ++i) {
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
    if (sql.back() != ' ') sql += ',';
    sql += columns.begin[i].name;
    sql += "=?";
  }
  sql += tail;
  sqlite3x::sqlite3_command update(db, sql);
  int position = 0;
  for (int i = 0; i < columns.count; ++i) {
    if (!IsColumnModified(i)) continue;
    ++position;
    if (IsColumnValid(i)) {
      BindValue(update, position, columns.begin[i]);
    } else {
      update.bind(position);
    }
  }
  BindValue(update, position + 1, columns.begin[0]);
  update.executenonquery();
  if (db.changes() == 0) throw sqlite3x::database_error(missingRowError);
  m_ModifiedColumns = 0;
  return true;
}

void CSqliteRecordBase::DeleteRow(sqlite3x::sqlite3_connection& db, const std::string& sql,
                                  SRecordColumns columns) const {
  sqlite3x::sqlite3_command remove(db, sql);
  BindValue(remove, 1, columns.begin[0]);
  remove.executenonquery();
}

void CSqliteRecordBase::CopyValue(const SRecordColumn& to, const SRecordColumn& from) {
  switch (to.kind) {
    case SRecordColumn::INT64:
      *static_cast<int64_t*>(to.member) = *static_cast<const int64_t*>(from.member);
      break;
    case SRecordColumn::INT32:
      *static_cast<int32_t*>(to.member) = *static_cast<const int32_t*>(from.member);
      break;
    case SRecordColumn::UINT32:
      *static_cast<uint32_t*>(to.member) = *static_cast<const uint32_t*>(from.member);
      break;
    case SRecordColumn::BOOL:
      *static_cast<bool*>(to.member) = *static_cast<const bool*>(from.member);
      break;
    case SRecordColumn::TEXT:
      *static_cast<std::string*>(to.member) = *static_cast<const std::string*>(from.member);
      break;
  }
}

void CSqliteRecordBase::ForgetKey(SRecordColumns columns) {
  const SRecordColumn& key = columns.begin[0];
  switch (key.kind) {
    case SRecordColumn::INT64:
      *static_cast<int64_t*>(key.member) = 0;
      break;
    case SRecordColumn::INT32:
      *static_cast<int32_t*>(key.member) = 0;
      break;
    case SRecordColumn::UINT32:
      *static_cast<uint32_t*>(key.member) = 0;
      break;
    case SRecordColumn::BOOL:
      *static_cast<bool*>(key.member) = false;
      break;
    case SRecordColumn::TEXT:
      static_cast<std::string*>(key.member)->clear();
      break;
  }
  ClearColumnValid(0);
}

void CSqliteRecordBase::AppendColumnValue(std::string& text, int column, const SRecordColumn& field) const {
  if (!IsColumnValid(column)) {
    text += "<n/a>";
    return;
  }
  switch (field.kind) {
    case SRecordColumn::INT64:
      text += std::to_string(*static_cast<const int64_t*>(field.member));
      break;
    case SRecordColumn::INT32:
      text += std::to_string(*static_cast<const int32_t*>(field.member));
      break;
    case SRecordColumn::UINT32:
      text += std::to_string(*static_cast<const uint32_t*>(field.member));
      break;
    case SRecordColumn::BOOL:
      text += *static_cast<const bool*>(field.member) ? '1' : '0';
      break;
    case SRecordColumn::TEXT:
      text += *static_cast<const std::string*>(field.member);
      break;
  }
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
