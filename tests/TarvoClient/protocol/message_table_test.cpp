// The message table: its rows, names, reply types and flags.
#include <gtest/gtest.h>

#include "../Core/LogTestSupport.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/TarvoMessage.h"

namespace {

using H = CProtocolHelper;

// Searching backwards from position 0 can match only at the start, so this is a prefix test: type
// 13 gives 0 and is unknown, type 2 gives npos and is known.
bool IsKnownType(int32_t type) { return H::GetMessageName(type).rfind(L"!!!", 0) != 0; }

// Walks the types from -1 to 65535 and counts those with a name, so adding or removing a row in
// that range means changing the 142 as well. The flag check names the offending type and lets the
// walk go on.
TEST(MessageTable, Has142RowsAndNoRowBothCompressesAndChunks) {
  int rows = 0;
  for (int32_t type = -1; type <= 0xFFFF; ++type) {
    if (!IsKnownType(type)) continue;
    ++rows;
    EXPECT_FALSE(H::IsCompressedPayload(type) && H::UsesFileChunking(type)) << type;
  }
  EXPECT_EQ(rows, 142);
}

TEST(MessageTable, NamesKnownAndUnknownTypes) {
  EXPECT_EQ(H::GetMessageName(13), L"!!! UNKNOWN MESSAGE(13) !!!");
  EXPECT_EQ(H::GetMessageName(-1), L"!!! UNKNOWN MESSAGE(-1) !!!");
  EXPECT_EQ(H::GetMessageName(2), L"cl_share_info");
  // 217 and 218 are neighbours, one with a row and one without, so a lookup that is off by one
  // shows up here.
  EXPECT_EQ(H::GetMessageName(217), L"srv_execute_command");
  EXPECT_EQ(H::GetMessageName(218), L"!!! UNKNOWN MESSAGE(218) !!!");
}

TEST(MessageTable, FlagsOfTypicalRows) {
  // The rows below are filled by position, so a flag added or moved here shifts the meaning of
  // every row. The last two rows, -1 and 13, have no table entry and must answer false to all six
  // questions.
  struct Row {
    int32_t type;
    bool compressed, awaits, chunking, serverRequest, discards, lengthPrefix;
  };
  const Row rows[] = {
      {cl_share_info, true, false, false, false, false, false},
      {cl_file, false, true, true, false, false, false},
      {srv_req_file, false, false, false, true, false, false},
      {cl_thumb, true, true, false, false, false, false},
      {cl_thumb2, true, true, false, false, false, true},
      {cl_file_push, false, true, true, false, false, true},
      {cl_resp_any_file, false, false, true, false, false, true},
      {srv_resp_bandwidth_fileblock, false, false, false, false, true, false},
      {srv_sync_notify_new_project, false, true, false, false, false, false},
      {cl_login5, false, false, false, false, false, false},
      {-1, false, false, false, false, false, false},
      {13, false, false, false, false, false, false},
  };
  // Expectations rather than assertions, so one wrong flag does not hide the others; the printed
  // type tells which row failed.
  for (const Row& r : rows) {
    EXPECT_EQ(H::IsCompressedPayload(r.type), r.compressed) << r.type;
    EXPECT_EQ(H::AwaitsReply(r.type), r.awaits) << r.type;
    EXPECT_EQ(H::UsesFileChunking(r.type), r.chunking) << r.type;
    EXPECT_EQ(H::IsServerRequest(r.type), r.serverRequest) << r.type;
    EXPECT_EQ(H::DiscardsPayload(r.type), r.discards) << r.type;
    EXPECT_EQ(H::HasPayloadLength(r.type), r.lengthPrefix) << r.type;
  }
}

class MessageTableLogTest : public tarvo::test::LogTest {};

TEST_F(MessageTableLogTest, ReplyTypes) {
  // Opened before the lookups, because the last check reads what a failed lookup wrote to the log.
  OpenLog();
  // A value that no lookup here is expected to return, so an untouched result can be recognised.
  int32_t reply = -7;
  ASSERT_TRUE(H::GetResponseId(srv_req_file, reply));
  EXPECT_EQ(reply, 3);
  ASSERT_TRUE(H::GetResponseId(cl_req_service, reply));
  EXPECT_EQ(reply, srv_resp_service);
  // The pair answers in both directions: each of the two types names the other as its reply.
  ASSERT_TRUE(H::GetResponseId(srv_resp_service, reply));
  EXPECT_EQ(reply, cl_req_service);
  ASSERT_TRUE(H::GetResponseId(srv_req_file_info2, reply));
  EXPECT_EQ(reply, cl_file_info);

  // Set again because the successful lookups overwrote it. Both a known type without a reply and
  // an unknown type must return false and leave the caller's value alone.
  reply = -7;
  EXPECT_FALSE(H::GetResponseId(srv_ok, reply));
  EXPECT_FALSE(H::GetResponseId(13, reply));
  EXPECT_EQ(reply, -7);
  EXPECT_NE(LogBytes().find("Check Failed: \"FALSE\""), std::string::npos);
}

// Tries the direct neighbours 113, 151 and 153 too, so a range test in place of the three exact
// values would fail. The unknown type -1 counts as queued.
TEST(MessageTable, ThreeTypesAreHandledAtOnce) {
  for (int32_t type : {114, 115, 152}) EXPECT_FALSE(H::IsQueuedType(CTarvoMessage(type))) << type;
  for (int32_t type : {5, 6, 113, 151, 153, -1}) EXPECT_TRUE(H::IsQueuedType(CTarvoMessage(type))) << type;
}

}  // namespace
