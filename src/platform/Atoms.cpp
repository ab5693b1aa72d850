// Registered window messages and global atoms: numbers and texts shared by the user's processes
// through the bus file.
#include <cwchar>
#include <cwctype>
#include <string>

#include "ErrorsInternal.h"
#include "MessageBusInternal.h"
#include "StringsInternal.h"
#include "win_message.h"

namespace platform {
namespace {

// Keeps two tables of names and numbers, messages and atoms, in a database that processes share,
// so equal names get equal numbers. Names are matched by a key folded to upper case. The calls
// that write begin the transaction before they look the key up, so no other writer can take the
// chosen number in between. Message rows are only ever added here, while atom rows carry a count
// that adding raises and deleting lowers.
constexpr size_t kMaxAtomLength = 255;

// The key of a name compared without case.
std::string FoldedKey(const std::wstring& name) {
  std::wstring folded = name;
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return WideToUtf8(folded.data(), folded.size());
}

// The lowest free number of a table: the first, or one above a taken one that is not taken itself.
constexpr const char* kFreeMessageId =
    "SELECT 49152 WHERE NOT EXISTS (SELECT 1 FROM messages WHERE id = 49152) UNION ALL "
    "SELECT m.id + 1 FROM messages m WHERE NOT EXISTS (SELECT 1 FROM messages n WHERE n.id = m.id + 1) "
    "ORDER BY 1 LIMIT 1";
// With 49152, 49153 and 49155 taken, the candidates are 49154 and 49156, and the lower one wins.
// An empty table gives 49152 through the first SELECT.
constexpr const char* kFreeAtomId =
    "SELECT 49152 WHERE NOT EXISTS (SELECT 1 FROM atoms WHERE id = 49152) UNION ALL "
    "SELECT a.id + 1 FROM atoms a WHERE NOT EXISTS (SELECT 1 FROM atoms b WHERE b.id = a.id + 1) "
    "ORDER BY 1 LIMIT 1";

}  // namespace
}  // namespace platform

using namespace platform;

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = FoldedKey(name);
  BusFile bus;
  if (!bus.BeginWrite()) return 0;
  int64_t id = bus.FindId("SELECT id FROM messages WHERE key = ?1", key);
  if (!id) {
    id = bus.FreeId(kFreeMessageId);
    // A failed insert clears the number, which selects both the rollback and the error return
    // below.
    if (id && !bus.Prepare("INSERT INTO messages(id, key) VALUES(?1, ?2)").Bind(id).Bind(key).Run()) id = 0;
  }
  bus.Exec(id ? "COMMIT" : "ROLLBACK");
  if (!id) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<UINT>(id);
}

ATOM GlobalAddAtomW(LPCWSTR name) {
  const size_t length = name ? std::wcslen(name) : 0;
  if (length == 0 || length > kMaxAtomLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = FoldedKey(name);
  BusFile bus;
  if (!bus.BeginWrite()) return 0;
  int64_t id = bus.FindId("SELECT id FROM atoms WHERE key = ?1", key);
  bool stored;
  if (id) {
    // A known name keeps its row and the spelling it was first added with; only the count grows.
    stored = bus.Prepare("UPDATE atoms SET count = count + 1 WHERE id = ?1").Bind(id).Run();
  } else {
    id = bus.FreeId(kFreeAtomId);
    stored = id && bus.Prepare("INSERT INTO atoms(id, key, name, count) VALUES(?1, ?2, ?3, 1)")
                       .Bind(id)
                       .Bind(key)
                       .Bind(WideToUtf8(name, length))
                       .Run();
  }
  bus.Exec(stored ? "COMMIT" : "ROLLBACK");
  if (!stored) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return static_cast<ATOM>(id);
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BusFile bus;
  auto found = bus.Prepare("SELECT name FROM atoms WHERE id = ?1");
  if (!found.Bind(static_cast<int64_t>(atom)).Row()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::string utf8 = found.Text(0);
  std::wstring name = Utf8ToWide(utf8.data(), utf8.size());
  // One unit is kept for the terminator: "abcdef" with size 4 gives "abc" and returns 3.
  name.resize(std::min(name.size(), static_cast<size_t>(size - 1)));
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  return static_cast<UINT>(name.size());
}

ATOM GlobalDeleteAtom(ATOM atom) {
  BusFile bus;
  // Failure returns the atom itself; 0 means success.
  if (!bus.BeginWrite()) return atom;
  bus.Prepare("UPDATE atoms SET count = count - 1 WHERE id = ?1").Bind(static_cast<int64_t>(atom)).Run();
  int64_t changed = 0;
  {
    // changes() reports the rows of the latest write, so it must be read before the DELETE below
    // replaces its value. Zero means that no such atom exists.
    auto changes = bus.Prepare("SELECT changes()");
    if (changes.Row()) changed = changes.Int(0);
  }
  // The row goes once each add is matched by a delete, and its number can then be given out again.
  bus.Prepare("DELETE FROM atoms WHERE id = ?1 AND count <= 0").Bind(static_cast<int64_t>(atom)).Run();
  bus.Exec("COMMIT");
  if (changed == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  return 0;
}
