// Inside the Windows layer only: what the file calls (CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers) do with pipe names and pipe handles.
#pragma once

#include "win_types.h"

namespace platform {

// Whether the handle names a pipe end (server instance or client).
bool IsPipeHandle(HANDLE handle);
BOOL ReadPipe(HANDLE pipe, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WritePipe(HANDLE pipe, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// Waits until the other end has read everything written to it (or is gone).
BOOL FlushPipe(HANDLE pipe);

// When the name is a pipe's ("\\<host>\pipe\<name>"): true, with the client end of a connection to
// it in pipe (byte read mode; a free instance is waited for 50 ms, then ERROR_PIPE_BUSY), or
// INVALID_HANDLE_VALUE and the last error. False for any other name.
bool OpenPipeClient(LPCWSTR name, HANDLE& pipe);

}  // namespace platform
