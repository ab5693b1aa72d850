// The length-prefixed text form of violation lists, byte for byte, with bad input and the list merge.
#include <gtest/gtest.h>

#include <sstream>

#include "db/Permissions.h"
#include "base/TextCodec.h"

namespace tarvo::sync::perms {
namespace {

// The defaults match the byte strings expected below. The parameter is left as constructed, which
// encodes as the empty string "0:".
CSmartPtr<CViolation> MakeViolation(int64_t id, const std::string& path, std::vector<int32_t> actions = {1, 3},
                                    int32_t selection = 1) {
  CSmartPtr<CViolation> violation = new CViolation();
  violation->syncItemId = id;
  violation->path = path;
  violation->serverFileId = "F9";
  violation->permissions = 20;
  violation->permissionDenied = 2;
  violation->actions = std::move(actions);
  violation->selection = selection;
  return violation;
}

std::string Encoded(const CViolationList& list) {
  std::ostringstream out;
  list.Encode(out);
  return out.str();
}

CSmartPtr<CViolationList> Decoded(const std::string& text) {
  CSmartPtr<CViolationList> list = new CViolationList();
  std::istringstream in(text);
  list->Decode(in);
  return list;
}

TEST(TextCodec, ViolationListsRoundTripByteForByte) {
  CViolationList list;
  list.Append(MakeViolation(7, "a\\b.txt"));
  // Read it as count 1, id 7, a path of 7 bytes, a file id of 2 bytes, 20, 2, two actions 1 and 3,
  // an empty parameter and selection 1. A number ends at its separator but a string only by its
  // length, so "F9" runs straight into "20:".
  EXPECT_EQ(Encoded(list), "1:7:7:a\\b.txt2:F920:2:2:1:3:0:1:");
  CSmartPtr<CViolationList> back = Decoded("1:7:7:a\\b.txt2:F920:2:2:1:3:0:1:");
  ASSERT_EQ(back->Count(), 1u);
  EXPECT_EQ(Encoded(*back), "1:7:7:a\\b.txt2:F920:2:2:1:3:0:1:");
  EXPECT_EQ(back->At(0)->path, "a\\b.txt");
  EXPECT_EQ(back->At(0)->actions, (std::vector<int32_t>{1, 3}));

  // Texts with separators and digits, a negative id, empty fields; an empty list is "0:".
  CViolationList odd;
  CSmartPtr<CViolation> tricky = MakeViolation(-5, "12:34", {}, 0);
  tricky->parameter = "9:x";
  tricky->serverFileId = "";
  odd.Append(tricky);
  const std::string text = Encoded(odd);
  // After id -5, "5:" takes the five bytes "12:34" with their colon, and the "0:" right behind
  // them is the empty file id. The "0:" after 20 and 2 is the action count, "3:9:x" the parameter
  // and the last "0:" the selection.
  EXPECT_EQ(text, "1:-5:5:12:340:20:2:0:3:9:x0:");
  EXPECT_EQ(Encoded(*Decoded(text)), text);
  EXPECT_EQ(Encoded(CViolationList()), "0:");
  EXPECT_EQ(Decoded("0:")->Count(), 0u);
  // Any character separates a number.
  EXPECT_EQ(Encoded(*Decoded("1;7;7;a\\b.txt2;F920;2;2;1;3;0;1;")), "1:7:7:a\\b.txt2:F920:2:2:1:3:0:1:");
}

TEST(TextCodec, BadInputThrows) {
  // The length 4294967295 still fits 32 bits, so a range check alone does not catch it: the
  // decoder must notice that only three bytes follow.
  const char* const bad[] = {
      "",                               // nothing
      "1",                              // cut right after a number
      "1:7:7:a\\b.t",                   // a string shorter than declared
      "1:x:",                           // no number
      "4294967296:",                    // a count beyond 32 bits
      "1:7:4294967296:",                // a length of 2^32
      "1:7:4294967295:abc",             // the largest length, with three bytes behind it
      "1:7:7:a\\b.txt2:F920:2:2:1:3:0:1",  // the last separator missing
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Decoded(text), tarvo::CTextDecodingException);
  }
}

// Numbers are read as the encoder writes them and refused outside their type, field by field.
TEST(TextCodec, NumbersAreReadOnlyInTheEncodersFormAndRange) {
  struct Case {
    const char* text;
    bool readable;
  };
  // 4294967295 is 2^32 - 1, and one more must be refused, not wrapped to 0. Signs and leading
  // white space are refused too, although a plain stream extraction would accept them; leading
  // zeros pass.
  const Case unsignedCases[] = {
      {"0:", true}, {"4294967295:", true}, {"007:", true},
      {"-1:", false}, {"-0:", false}, {"+1:", false}, {" 1:", false}, {"\n1:", false},
      {"4294967296:", false}, {"99999999999999999999999:", false}, {":", false},
  };
  for (const Case& c : unsignedCases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    uint32_t value = 1;
    if (c.readable) {
      EXPECT_NO_THROW(CTextDecoder(in) >> value);
    } else {
      EXPECT_THROW(CTextDecoder(in) >> value, CTextDecodingException);
    }
  }
  const struct {
    const char* text;
    int64_t value;
  } signedCases[] = {{"-9223372036854775808:", INT64_MIN}, {"9223372036854775807:", INT64_MAX}, {"-5:", -5}};
  for (const auto& c : signedCases) {
    std::istringstream in(c.text);
    int64_t value = 0;
    CTextDecoder(in) >> value;
    EXPECT_EQ(value, c.value) << c.text;
  }
  for (const char* text : {"9223372036854775808:", "-9223372036854775809:", "+5:", " -5:", "--5:", "-:"}) {
    std::istringstream in(text);
    int64_t value = 0;
    EXPECT_THROW(CTextDecoder(in) >> value, CTextDecodingException) << text;
  }
  // Both numbers would fit an int64_t, so the limit follows the type of the variable being read
  // into.
  for (const char* text : {"2147483648:", "-2147483649:"}) {
    std::istringstream in(text);
    int32_t value = 0;
    EXPECT_THROW(CTextDecoder(in) >> value, CTextDecodingException) << text;
  }
  std::istringstream in("-2147483648:");
  int32_t smallest = 0;
  CTextDecoder(in) >> smallest;
  EXPECT_EQ(smallest, INT32_MIN);
}

TEST(TextCodec, DecodingReplacesTheListsViolations) {
  CSmartPtr<CViolationList> list = new CViolationList();
  // Keeps the old objects alive once the list drops them. Otherwise a new violation could be
  // allocated at a freed address, and the pointer comparisons below would fail by chance.
  std::vector<CSmartPtr<CViolation>> old;
  for (int64_t id = 1; id <= 5; ++id) {
    old.push_back(MakeViolation(id, "p"));
    list->Append(old.back());
  }
  CViolationList two;
  two.Append(MakeViolation(1, "x"));
  two.Append(MakeViolation(2, "y"));
  std::istringstream in(Encoded(two));
  list->Decode(in);
  ASSERT_EQ(list->Count(), 2u);
  // Ids 1 and 2 occur in both lists, yet the objects differ: Decode does not keep known objects as
  // Merge does.
  EXPECT_NE(list->At(0).Get(), old[0].Get());
  EXPECT_NE(list->At(1).Get(), old[1].Get());
  EXPECT_EQ(list->At(1)->path, "y");
}

TEST(TextCodec, MergeKeepsKnownViolationsInTheNewerOrder) {
  CSmartPtr<CViolation> a = MakeViolation(1, "a"), b = MakeViolation(2, "b");
  CViolationList list;
  list.Append(a);
  list.Append(b);

  // Equal violations in another order: nothing changed, the newer order taken, the objects kept.
  CViolationList reordered;
  reordered.Append(MakeViolation(2, "b"));
  reordered.Append(MakeViolation(1, "a"));
  // The result reports a change in the violations, not in their order: going from a, b to b, a
  // still answers false.
  EXPECT_FALSE(list.Merge(reordered));
  EXPECT_EQ(list.At(0).Get(), b.Get());
  EXPECT_EQ(list.At(1).Get(), a.Get());

  // One gone, one new: changed, and the new one is the newer list's object.
  CViolationList newer;
  CSmartPtr<CViolation> c = MakeViolation(3, "c");
  newer.Append(MakeViolation(1, "a"));
  newer.Append(c);
  EXPECT_TRUE(list.Merge(newer));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0).Get(), a.Get());
  EXPECT_EQ(list.At(1).Get(), c.Get());
}

TEST(TextCodec, UpdateKeepsAChoiceWhileTheActionsStay) {
  CSmartPtr<CViolation> mine = MakeViolation(1, "a");
  mine->parameter = "chosen";
  CSmartPtr<CViolation> newer = MakeViolation(1, "a2", {1, 3}, 3);
  EXPECT_TRUE(mine->Update(*newer));
  EXPECT_EQ(mine->path, "a2");
  EXPECT_EQ(mine->selection, 1);
  EXPECT_EQ(mine->parameter, "chosen");
  // Nothing changes although newer still has selection 3 and no parameter. While the actions
  // agree, a difference in those two fields neither counts as a change nor overwrites the choice.
  EXPECT_FALSE(mine->Update(*newer));

  // The actions go from {1, 3} to {4}, so the old choice is dropped: selection becomes 4 and
  // "chosen" is cleared. The id stays 1 although other carries 9.
  CSmartPtr<CViolation> other = MakeViolation(9, "a2", {4}, 4);
  EXPECT_TRUE(mine->Update(*other));
  EXPECT_EQ(mine->syncItemId, 1);
  EXPECT_EQ(mine->selection, 4);
  EXPECT_EQ(mine->parameter, "");
  EXPECT_EQ(mine->actions, std::vector<int32_t>{4});
}

TEST(TextCodec, ActionAndAnswerTexts) {
  EXPECT_STREQ(ActionTypeText(0), "ACTION_NONE");
  EXPECT_STREQ(ActionTypeText(6), "ACTION_MOVE_DOWNLOAD");
  // Values just past either end give a fixed text instead of a null pointer or a read outside a
  // table.
  EXPECT_STREQ(ActionTypeText(7), "<UNKNOWN>");
  EXPECT_STREQ(ActionTypeText(-1), "<UNKNOWN>");
  EXPECT_STREQ(ViolationUpdateText(2), "REFETCH_LIST");
  EXPECT_STREQ(ViolationUpdateText(3), "<UNKNOWN>");
}

}  // namespace
}  // namespace tarvo::sync::perms
