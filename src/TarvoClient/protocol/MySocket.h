// CMySocket is the agent's one connection to the server: TLS or plain TCP, directly or through a proxy,
// on the layer's TLS socket. One object serves one connection attempt: the connection handler creates
// it, sets its proxy, connects it, writes packets through it, closes it and deletes it.
//
//   CMySocket socket;
//   socket.SetHttpProxy(L"proxy", 3128, L"user", L"secret");
//   if (socket.Connect(L"server", 443, true)) socket.SendAll(packet.data, packet.length);
//   socket.Tickle();                          // lets received bytes reach GetPacketQueue()
//
// Every call but IsConnected belongs to the communications thread; the layer raises the events inside
// those calls, so the members need no lock (the packet queue has its own). IsConnected only polls an
// event and is safe from any thread; the operations that act check that they run on the thread that
// made the socket (the destructor may run anywhere, as the socket's last user). The server certificate
// is accepted by its SHA-1 thumbprint alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/ThreadChecker.h"
#include "protocol/PacketQueue.h"
#include "win_handle.h"
#include "win_tlssocket.h"

// Bytes per socket write and per file chunk, loaded from the configuration before each connection.
extern uint32_t g_TcpBlockSize;
extern uint32_t g_ChunkBufferSize;
// Sets both from "TCPBlockSize2" and "ChunkBufferSize" (KB); a value below 1 leaves the size as it was,
// since a write of 0 bytes would never end.
void LoadSocketBlockSizes();

class CMySocket : public TlsSocket {
 public:
  CMySocket();
  // Closes the connection first.
  ~CMySocket() override;

  // The thumbprints (40 lower-case hex digits each) of the certificates the servers present; the
  // comparison is exact, so the list is the one place that decides which servers are trusted.
  static void SetExpectedThumbprints(const std::vector<std::string>& thumbprints);
  // For tests: how long a block may wait for the connection to take it (20,000 ms); the one before.
  static DWORD SetSendBudgetForTests(DWORD milliseconds);

  // Configures the connection (buffer sizes, 60 s time-out, tickle interval) and connects; true on
  // success. A failure is logged with the layer's code.
  bool Connect(const std::wstring& host, int32_t port, bool useTls);
  void CloseConnection();
  bool IsConnected() const;
  // Sends the whole buffer block by block; false when a block fails.
  bool SendAll(const void* data, uint32_t size);
  // Sends one block from offset (at most the TCP block size, as the outbound bandwidth grants) within
  // 20 s; sent tells how many bytes went. False on a lost connection, at shutdown, on an error or when
  // the socket stayed blocked for 20 s.
  bool SendBlock(const void* data, uint32_t size, uint32_t offset, uint32_t& sent);
  // Pumps the pending events once the tickle interval has passed (only while connected).
  void Tickle();
  // While bytes keep coming (the last pump stopped at the packet queue's mark, or took bytes, or left the
  // start of a packet), and the packet queue has room: pumps again now rather than at the next tickle,
  // first waiting up to the time for more bytes unless some were held back. Whether it pumped.
  bool ReadOn(DWORD waitMs);
  // Sets one setting and reads it back; true when the answer equals value.
  bool Configure(const std::string& name, const std::string& value);

  void ClearProxy();
  void UseKitProxyDetection();
  void SetHttpProxy(const std::wstring& host, int32_t port, const std::wstring& user, const std::wstring& password);
  void SetSocks4Proxy(const std::wstring& host, int32_t port);
  void SetSocks5Proxy(const std::wstring& host, int32_t port, const std::wstring& user, const std::wstring& password);
  void GetProxy(int32_t& type, std::wstring& host, int32_t& port, std::wstring& user) const;

  CPacketQueue& GetPacketQueue() { return *m_PacketQueue; }
  uint32_t GetTickleInterval() const { return m_TickleInterval; }

 protected:
  void OnConnected(int statusCode, const std::string& description) override;
  void OnConnectionStatus(const std::string& event, int statusCode, const std::string& description) override;
  int OnDataIn(const BYTE* data, int length) override;
  // Received bytes are read straight into the packet queue.
  BYTE* ReceiveRoom(int& room) override;
  void OnDataInPlace(int length) override;
  bool IsReceiveFull() const override;
  void OnDisconnected(int statusCode, const std::string& description) override;
  void OnError(int errorCode, const std::string& description) override;
  void OnReadyToSend() override;
  void OnServerCertificate(const BYTE* der, int length, const std::string& subject, const std::string& issuer,
                           const std::string& status, int& accept) override;

 private:
  // Proxy auto-detection off, then the typed proxy.
  void SetProxy(int type, const std::wstring& host, int32_t port, const std::wstring& user, const std::wstring& password);
  void PumpEvents();

  bool m_UseTls = false;
  HANDLE m_ReadyToSendEvent;  // manual reset; set by the first ready-to-send event, never reset
  HANDLE m_ConnectedEvent;    // manual reset; set on connected, reset on disconnected
  DWORD m_LastTickleTime;
  DWORD m_TickleInterval = 100;
  uint64_t m_BytesIn = 0;        // received so far
  uint64_t m_BytesInAtPump = 0;  // m_BytesIn when the last pump began
  bool m_LastPumpTookBytes = false;
  CPacketQueue* m_PacketQueue;  // owned
  CThreadChecker m_thread;      // the maker's thread (the communications thread)
};
