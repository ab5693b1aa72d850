// What the protocol tests share: the service engine's agent configuration and feature switches over the
// sandboxed registry, the client settings (configuration and data folders), fresh message-id counters,
// and outside programs (gzip, sha1sum, md5sum) as the peers that check the bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandOutput.h"
#include "../config/ServiceConfigurationTestSupport.h"
#include "Core/ByteBuffer.h"
#include "config/FeatureManager.h"
#include "protocol/TarvoMessage.h"
#include "win_crt.h"

namespace tarvo::test {

class ProtocolTest : public ServiceConfigurationTest {
 protected:
  void SetUp() override {
    ServiceConfigurationTest::SetUp();
    SetFeatureManager(&m_features);
    CTarvoMessage::ResetIdCountersForTests();
  }
  void TearDown() override {
    SetFeatureManager(nullptr);
    ServiceConfigurationTest::TearDown();
  }

  // The standard output of a shell command.
  static std::string CommandOutput(const std::string& command) { return ::tarvo::test::CommandOutput(command); }
  // The first word of the output of a checksum program run on the bytes.
  std::string DigestBy(const std::string& program, const std::string& bytes) {
    WriteFileBytes("digest-input.bin", bytes);
    std::string out = CommandOutput(program + " '" + Posix("digest-input.bin") + "'");
    return out.substr(0, out.find(' '));
  }
  // What `gzip -d` makes of the bytes ("<gzip failed>" when it refuses them).
  std::string Gunzip(const std::string& bytes) {
    WriteFileBytes("stream.gz", bytes);
    std::string out = CommandOutput("gzip -dc '" + Posix("stream.gz") + "' 2>/dev/null && echo -n '<ok>'");
    const std::string ok = "<ok>";
    if (out.size() < ok.size() || out.compare(out.size() - ok.size(), ok.size(), ok) != 0) return "<gzip failed>";
    return out.substr(0, out.size() - ok.size());
  }

  // The bytes of the file at a Windows path; "<missing>" when it cannot be opened.
  static std::string WinFileBytes(const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return "<missing>";
    std::string bytes;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    std::fclose(file);
    return bytes;
  }
  static std::string Bytes(const CByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
  }
  static std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
      if (!out.empty()) out += ' ';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  // A packet as the server sends it: header and body.
  static std::string ServerPacket(uint16_t type, uint32_t id, const std::string& body, uint16_t flags = 0) {
    CByteBuffer out(64, false);
    out.AppendUInt16(0x4B56);
    out.AppendUInt32(static_cast<uint32_t>(14 + body.size()));
    out.AppendUInt16(flags);
    out.AppendUInt16(type);
    out.AppendUInt32(id);
    out.Append(body.data(), static_cast<DWORD>(body.size()));
    return Bytes(out);
  }
  // The packet of a validated message, as the envelope carries it.
  static std::string Packet(const CTarvoMessage& message) {
    CByteBuffer out(1024, false);
    message.GetTransmittableBytes(out);
    return Bytes(out);
  }

  CFeatureManager m_features{nullptr};
};

// The sender of requests, told of those that will get no answer (it listens from its making to its end).
class UnansweredRecorder : public IMessageSendNotification {
 public:
  UnansweredRecorder() { ListenForUnanswered(this, true); }
  ~UnansweredRecorder() override { ListenForUnanswered(this, false); }
  void OnMessageSent(const CMessageEnvelope&) override {}
  void OnMessageUnanswered(const CMessageEnvelope& envelope) override { ids.push_back(envelope.m_MessageId); }
  std::vector<int32_t> ids;  // told on the thread that drops the requests
};

}  // namespace tarvo::test
