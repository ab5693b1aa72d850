// The item properties the folder handler keeps with every answer: eight fields of the sync engine's
// ItemStatusRecord as UTF-8 text in the request's CDI_CacheData, so that they travel with the answer
// into the status cache and are read back when a menu is built or a command runs.
//
//   "lockHolder" "locktype" "lockTime" "id" "stat" "changedBy" "permission" "permError"
//
// Numbers are written in decimal and read as the C library reads a signed 64-bit integer (leading
// blanks and a sign allowed, reading stops at the first other character, no digits read 0), so a
// missing number reads 0 and a missing text reads empty.
#pragma once

#include <cstdint>
#include <string>

#include "synchost/ItemStatusRecord.h"

class CDI_CacheData;

// Writes the eight properties of the record, in the order above, each replacing a value already there.
void FillItemProperties(const ItemStatusRecord& record, CDI_CacheData& properties);
// Reads them back into the record (its other fields stay).
void ReadItemProperties(const CDI_CacheData& properties, ItemStatusRecord& record);
// The property read as a number, as above.
int64_t DIPropertyNumber(const CDI_CacheData& properties, const std::string& key);
