// Stands in for the transactions of the Kernel Transaction Manager (ktmw32.h), as far as the registry
// takes part in them. Keys opened with RegCreateKeyTransactedW or RegOpenKeyTransactedW (and keys opened
// below them) do their work inside the transaction: its own calls see it, other callers see none of it
// until CommitTransaction and nothing of it after a rollback.
//
//   HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
//   RegCreateKeyTransactedW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr, tx, nullptr);
//   ... RegSetValueExW(key, ...) ...
//   RegCloseKey(key);
//   CommitTransaction(tx);   // or RollbackTransaction; then CloseHandle(tx)
//
// A transaction holds the write lock of each registry database it touched from its first call there
// until it ends, so it must be short: other writers of that database (other processes, and this
// process's plain calls, the same thread's included) wait up to the busy time-out (5 s) and then fail
// with 1016. When the transaction's handle and all its keys are closed before it ended, it is rolled back.
#pragma once

#include "win_types.h"

struct GUID;
typedef GUID* LPGUID;

constexpr DWORD ERROR_TRANSACTION_NOT_ACTIVE = 6701;
constexpr DWORD ERROR_TRANSACTION_ALREADY_ABORTED = 6704;
constexpr DWORD ERROR_TRANSACTION_ALREADY_COMMITTED = 6705;

// A new transaction; the arguments are not used. INVALID_HANDLE_VALUE on failure. CloseHandle closes it.
HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES attributes, LPGUID unitOfWork, DWORD createOptions,
                         DWORD isolationLevel, DWORD isolationFlags, DWORD timeout, LPWSTR description);
// Makes the transaction's work durable and visible. When that fails (1016 for the registry's I/O, 1015
// for a damaged database) the work is rolled back. A transaction that ended already gives 6705 (it was
// committed) or 6704 (rolled back); a handle of another kind 6.
BOOL CommitTransaction(HANDLE transaction);
// Discards the transaction's work; 6705 or 6704 when it ended already.
BOOL RollbackTransaction(HANDLE transaction);
