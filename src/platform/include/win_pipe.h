// Stands in for Windows named pipes (\\.\pipe\<name>): SOCK_SEQPACKET sockets at <runtime>/pipe/<name>
// (root's at <runtime>/root-pipe/<name>, a folder only root can write), message mode only, served and
// connected only within this machine; the peer's uid is checked against the pipe's security descriptor
// before the connection is handed to the server, and a client talks only to a server of root's or of
// its own user (a root client to any): another server gives the client ERROR_ACCESS_DENIED (5).
//
// A server makes instances with CreateNamedPipeW and waits on each with ConnectNamedPipe; a client
// opens one with CreateFileW (win_file.h) or does one whole transaction with CallNamedPipeW. ReadFile,
// WriteFile, FlushFileBuffers and CloseHandle work on both ends. One WriteFile is one message; a
// message-mode read into a smaller buffer fills it and fails with ERROR_MORE_DATA (234), and the next
// reads give the rest. The other end gone: reads fail with ERROR_BROKEN_PIPE (109), writes with
// ERROR_NO_DATA (232).
#pragma once

#include <string>

#include "win_security.h"
#include "win_types.h"

// Open modes (one access; FILE_FLAG_FIRST_PIPE_INSTANCE, FILE_FLAG_OVERLAPPED and
// FILE_FLAG_WRITE_THROUGH of win_file.h may be added). Every instance is duplex here.
constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;

// Pipe modes. Every pipe carries messages; the read mode says whether a read stops at the end of a
// message with ERROR_MORE_DATA (message mode) or returns what fits (byte mode).
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_NOWAIT = 0x00000001;
constexpr DWORD PIPE_ACCEPT_REMOTE_CLIENTS = 0x00000000;
constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x00000008;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

// Waits of CallNamedPipeW and WaitNamedPipeW.
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_NOWAIT = 0x00000001;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

// Makes one instance of the pipe "\\.\pipe\<name>" (names are case-insensitive). The first instance in
// this process creates the socket; later ones of the same name join it, up to maxInstances (1-255),
// beyond which the call gives ERROR_PIPE_BUSY (231). A name another live server (another process) has
// gives ERROR_ACCESS_DENIED (5), as does any existing name with FILE_FLAG_FIRST_PIPE_INSTANCE; a stale
// socket (no server) is replaced when this user owns it or the process is root. Other names than
// "\\.\pipe\<name>" give ERROR_INVALID_NAME (123), a bad descriptor or mode ERROR_INVALID_PARAMETER.
//
// The security descriptor (ConvertStringSecurityDescriptorToSecurityDescriptorW, win_security.h) says
// who may connect: SY (root), BA (root), IU (any local user), WD (anyone), OW (the server's user) and
// S-1-22-1-<uid>; without one the server's user and root may. The socket's mode is 0600, or 0666 when
// others are granted; a client the descriptor refuses gets ERROR_ACCESS_DENIED before anything it
// sends is read. A default time-out of 0 means 50 ms; the buffer sizes are not used (messages of any
// size pass). Null with the last error on failure.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES securityAttributes);
// Waits, without a time limit, for a client to connect to the instance; TRUE once one is connected.
// FALSE with ERROR_PIPE_CONNECTED (535) when the instance is connected already (the connection
// stands), ERROR_INVALID_PARAMETER with an OVERLAPPED (only waiting calls are supported), and
// ERROR_INVALID_HANDLE for a client handle. Clients the descriptor refuses, and clients that gave up
// waiting before the server took them, are dropped and the wait goes on.
BOOL ConnectNamedPipe(HANDLE namedPipe, LPOVERLAPPED overlapped);
// Ends the instance's connection; the instance can then wait for the next client. What the server wrote
// before is still read by the client, which then sees the end of the pipe.
BOOL DisconnectNamedPipe(HANDLE namedPipe);
// The process id of the client connected to a server instance; ERROR_INVALID_HANDLE for a client end
// or an instance without a client.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
// Not of Windows: the uid of the user whose socket holds the name (root's when root serves it), so that
// a server that cannot make its pipe can say who has the name. FALSE with ERROR_FILE_NOT_FOUND when
// nobody has it, ERROR_INVALID_PARAMETER for a name other than "\\.\pipe\<name>".
BOOL GetNamedPipeServerUid(LPCWSTR name, PULONG uid);
// Not of Windows: whether the server at the other end of a connected client end runs as root or as
// this process's user, read from the connection itself (a root client otherwise talks to any user's
// server). FALSE with ERROR_ACCESS_DENIED for another user's server, ERROR_INVALID_HANDLE for a server
// instance or another handle.
BOOL IsNamedPipeServerTrusted(HANDLE pipe);
// Not of Windows: the user (S-1-22-1-<uid>) of the server at the other end of a connected client end,
// read from the connection itself, released by the caller with LocalFree. ERROR_INVALID_HANDLE for a
// server instance or another handle.
BOOL GetNamedPipeServerSid(HANDLE pipe, PSID* sid);
// Not of Windows: waits up to the milliseconds until a ReadFile on the connected pipe end would not
// block (a message, or the rest of one, is there to read, or the other end is gone and the read reports
// it), so that a reader can end at a deadline or at its owner's stop. FALSE with ERROR_SEM_TIMEOUT
// (121) when nothing came in time, ERROR_PIPE_LISTENING for an instance without a client and
// ERROR_INVALID_HANDLE for another handle.
BOOL WaitForPipeMessage(HANDLE pipe, DWORD milliseconds);
// Not of Windows: the limit, in milliseconds (INFINITE, the default: none), of each message's passage
// on the pipe handle from now on, so that a slow or stalled peer cannot hold the other end: once a
// message has begun to arrive, the whole of it must have come within the limit of its first part (a
// ReadFile that would wait past that fails); a WriteFile must have handed its whole message over
// within the limit (a peer that reads nothing fills the socket's buffer); a FlushFileBuffers waits for
// the peer's reading no longer than the limit. Each fails with ERROR_SEM_TIMEOUT (121), after which the
// connection is fit only to be closed (the peer may hold part of a message, or this end part of one).
// FALSE with ERROR_INVALID_HANDLE for another handle.
BOOL SetPipeMessageTimeout(HANDLE pipe, DWORD milliseconds);
// TRUE when the pipe exists and has a server (the time-out is not waited); ERROR_FILE_NOT_FOUND (2)
// otherwise, ERROR_BAD_NETPATH (53) for another machine's pipe.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
// One transaction: waits up to the time-out for the server to take the connection (0: the pipe's
// default when its server is in this process, else 50 ms), writes the message, reads one reply in
// message mode and closes. No pipe ERROR_FILE_NOT_FOUND (2), no instance free in time
// ERROR_SEM_TIMEOUT (121), refused ERROR_ACCESS_DENIED (5), the server gone before it replied
// ERROR_BROKEN_PIPE (109); a reply longer than the buffer fills it and gives ERROR_MORE_DATA (234), the
// rest is dropped.
BOOL CallNamedPipeW(LPCWSTR name, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                    LPDWORD bytesRead, DWORD timeOut);
// The same with a UTF-8 name.
BOOL CallNamedPipeA(LPCSTR name, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                    LPDWORD bytesRead, DWORD timeOut);

namespace platform::test {
// The POSIX path of the socket that stands for the pipe "\\.\pipe\<name>" (for peers written in other
// languages); empty for a name that is not a local pipe's.
std::string PipeSocketPath(const std::wstring& pipeName);
}  // namespace platform::test
