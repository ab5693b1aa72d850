// The shadow-copy service stand-in: loads the shadow-copy library beside it, serves the pipe
// "Tarvo$Umbrahost" one request at a time (answering each with its reply text and a NUL), and sends the
// events of the requests to the clients' pipes. Ends after "Shutdown", releasing every snapshot.
//
// Usage: Umbrahost [library path]   (default "Umbrakit.dll", beside the program)
// Exit status 0 after a shutdown, 1 when the library or the pipe cannot be had.
#include <cstdio>
#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "UmbrahostService.h"
#include "windows.h"
#include "win_pipe.h"

namespace {

constexpr wchar_t kServicePipe[] = L"\\\\.\\pipe\\Tarvo$Umbrahost";
constexpr DWORD kEventTimeoutMs = 5000;
constexpr DWORD kPipeBuffer = 65536;

// Each event is one transaction on the client's pipe; the client's reply is not looked at.
class PipeEvents final : public IUmbrahostEvents {
 public:
  bool SendEvent(const std::wstring& clientId, const std::string& text) override {
    std::wstring pipe = L"\\\\.\\pipe\\" + clientId;
    std::vector<char> reply(kPipeBuffer);
    DWORD got = 0;
    BOOL sent = CallNamedPipeW(pipe.c_str(), const_cast<char*>(text.c_str()), static_cast<DWORD>(text.size() + 1),
                               reply.data(), static_cast<DWORD>(reply.size()), &got, kEventTimeoutMs);
    // A reply longer than the buffer still means the event arrived.
    return sent || GetLastError() == ERROR_MORE_DATA;
  }
};

// One whole message from the connected instance, without its terminating NUL; false when the client
// went away first.
bool ReadRequest(HANDLE pipe, std::string& request) {
  request.clear();
  char buffer[32768];
  for (;;) {
    DWORD got = 0;
    BOOL read = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
    request.append(buffer, got);
    if (read) break;
    if (GetLastError() != ERROR_MORE_DATA) return false;
  }
  if (!request.empty() && request.back() == '\0') request.pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring libraryPath = argc > 1 ? _S2W(argv[1]) : L"Umbrakit.dll";
  HMODULE library = LoadLibraryW(libraryPath.c_str());
  auto factory = library ? reinterpret_cast<UmbrakitInitProc>(GetProcAddress(library, "UmbrakitInit")) : nullptr;
  if (!factory) {
    std::fprintf(stderr, "Umbrahost: cannot load %s (error %u)\n", _W2S(libraryPath).c_str(),
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  // Only this user and root may send requests (the pipe's default security).
  HANDLE pipe = CreateNamedPipeW(kServicePipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBuffer, kPipeBuffer,
                                 0, nullptr);
  if (!pipe || pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Umbrahost: cannot serve the pipe (error %u)\n", static_cast<unsigned>(GetLastError()));
    FreeLibrary(library);
    return 1;
  }

  PipeEvents events;
  {
    CUmbrahostService service(factory, events);
    std::printf("Umbrahost: serving\n");
    std::fflush(stdout);
    while (!service.ShutdownRequested()) {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
      std::string request;
      if (ReadRequest(pipe, request)) {
        std::string reply = service.HandleRequest(request);
        DWORD written = 0;
        WriteFile(pipe, reply.c_str(), static_cast<DWORD>(reply.size() + 1), &written, nullptr);
        FlushFileBuffers(pipe);
      }
      DisconnectNamedPipe(pipe);
    }
  }  // every snapshot is released before the library goes
  CloseHandle(pipe);
  FreeLibrary(library);
  return 0;
}
