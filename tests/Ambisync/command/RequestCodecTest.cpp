/*
 * Checks both directions of the text exchanged with the server: building a request document from a
 * parameter map, and reading comma-separated replies, error replies and request documents back.
 * The parsers return whether the text had the expected shape and add to the map they are given, so
 * entries already there remain unless a parsed name overwrites them. Error texts are mapped to
 * shared code constants, with INVALID_PARAMETER for whatever is not recognised. Several tests also
 * count log lines, because logging is part of the checked behaviour.
 */
#include "command/RequestCodec.h"

#include <gtest/gtest.h>

#include "../LogCapture.h"

namespace tarvo::sync {
namespace {

using test::LogCapture;

TEST(BuildRequestXml, WritesTheBodyByteForByteInMapOrder) {
  // The map is sorted by key, so fileid is written before name although name is listed first here.
  std::string body = BuildRequestXml("cl_sync_req_file", {{"name", "a<b"}, {"fileid", "7"}});
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<request id=\"cl_sync_req_file\"><parameters><fileid>7</fileid>\n"
            "<name>a&lt;b</name>\n"
            "</parameters>\n"
            "</request>\n");
}

TEST(BuildRequestXml, EscapesValuesOnlyAndWritesAnEmptyMapAsTwoTags) {
  EXPECT_EQ(BuildRequestXml("r", {{"a&b", "x&y"}}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<request id=\"r\"><parameters><a&b>x&amp;y</a&b>\n</parameters>\n</request>\n");
  EXPECT_EQ(BuildRequestXml("r", {}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request id=\"r\"><parameters></parameters>\n</request>\n");
  // A null id is written as an empty one. The offset 39 is the length of the declaration line with
  // its line feed, so the request tag follows directly.
  EXPECT_EQ(BuildRequestXml(nullptr, {}).find("<request id=\"\">"), 39u);
}

// Here whole is the expected return value, and stored is what the map must hold even when the
// parse fails.
struct CommitCase {
  const char* text;
  bool whole;
  ParameterMap stored;
};

// A name runs to the next colon after its first character, and a value to the next comma or the
// end. So "note:x:y" gives "x:y", and in ":v,a:b" the leading colon belongs to the name ":v,a". A
// remainder without such a colon fails the parse, but pairs read before it stay: "a:1,b" returns
// false with a stored.
TEST(ParseResponse, ReadsNameValuePairsAsTheTableSays) {
  const CommitCase cases[] = {
      {"folderid:12,permissions:40", true, {{"folderid", "12"}, {"permissions", "40"}}},
      {"a:1,", true, {{"a", "1"}}},
      {"a:1,b", false, {{"a", "1"}}},
      {"note:x:y", true, {{"note", "x:y"}}},
      {"", true, {}},
      {":v,a:b", true, {{":v,a", "b"}}},
      {"a:1,,b:2", true, {{"a", "1"}, {",b", "2"}}},
      {"a:1,a:2", true, {{"a", "2"}}},
      {"a:", true, {{"a", ""}}},
      {"nocolon", false, {}},
      {":", false, {}},
  };
  for (const CommitCase& c : cases) {
    LogCapture log;
    ParameterMap map;
    EXPECT_EQ(ParseResponse(c.text, map), c.whole) << c.text;
    EXPECT_EQ(map, c.stored) << c.text;
    // Only a complete parse logs its line, and it does so at error level; a failed one logs
    // nothing.
    EXPECT_EQ(log.Count(), c.whole ? 1u : 0u) << c.text;
    if (c.whole) {
      EXPECT_TRUE(log.Has("error", "sync response parsed: " + ParametersToString(c.stored))) << c.text;
    }
  }
}

TEST(ParseResponse, AddsToTheMapItIsGiven) {
  LogCapture log;
  ParameterMap map{{"kept", "1"}, {"a", "old"}};
  EXPECT_TRUE(ParseResponse("a:new", map));
  EXPECT_EQ(map, (ParameterMap{{"kept", "1"}, {"a", "new"}}));
  // The line lists the whole map, including the entry that was there before the call, with a blank
  // after each pair.
  EXPECT_TRUE(log.Has("error", "sync response parsed: a=new kept=1 "));
}

TEST(ParseErrorResponse, TakesTheCodeBeforeTheFirstSemicolon) {
  LogCapture log;
  EXPECT_EQ(ParseErrorResponse("EXISTS;Item already exists"), codes::EXISTS);
  EXPECT_EQ(ParseErrorResponse("LOCKED;a;b"), codes::LOCKED);
  EXPECT_EQ(log.Count(), 0u);

  // Without a semicolon the text is not looked up at all, even if it is a known code, and the
  // message differs from the one for an unknown code.
  EXPECT_EQ(ParseErrorResponse("EXISTS"), codes::INVALID_PARAMETER);
  EXPECT_TRUE(log.Has("error", "Cannot parse error response [EXISTS] -> return INVALID_PARAMETER"));
  EXPECT_EQ(ParseErrorResponse("exists;x"), codes::INVALID_PARAMETER);
  EXPECT_TRUE(log.Has("error", "Unknown response code [exists] -> return INVALID_PARAMETER"));
  EXPECT_EQ(ParseErrorResponse(";x"), codes::INVALID_PARAMETER);
  EXPECT_TRUE(log.Has("error", "Unknown response code [] -> return INVALID_PARAMETER"));
  EXPECT_EQ(log.Count(), 3u);
}

TEST(LookupResponseCode, KnowsTheTwentyServerCodesByIdentityAndNoOthers) {
  const ResponseCode server[] = {
      codes::INVALID_PARAMETER, codes::REJECTED, codes::EXISTS, codes::DELETED, codes::PARENT_DELETED,
      codes::NOT_FOUND, codes::LOCKED, codes::MD5_FAILED, codes::OUT_OF_QUOTA, codes::PERMISSION_NOT_ALLOWED,
      codes::INVALID_CONTEXT, codes::TRY_LATER, codes::OUT_OF_PROJECTS, codes::OUT_OF_DISK_SPACE, codes::FAILURE,
      codes::FILE_NOT_FOUND, codes::FILE_EXIST, codes::PARENT_NOT_FOUND, codes::SYNC_ERROR, codes::INVALID_FILENAME,
  };
  LogCapture log;
  for (ResponseCode code : server) {
    std::string copy = code;  // a text of its own: the result is the library's constant, not this text
    // ResponseCode is compared as a pointer here, so a result with equal text at another address
    // would fail.
    EXPECT_EQ(LookupResponseCode(copy), code) << copy;
  }
  EXPECT_EQ(log.Count(), 0u);
  for (const char* text : {"CONTENT_NEEDED", "PARENT_DELETE_PENDING", "RESOURCE_UNAVAILABLE", "EXISTS ", "FILE_EXISTS"}) {
    EXPECT_EQ(LookupResponseCode(text), codes::INVALID_PARAMETER) << text;
  }
  // The seven bytes include a trailing null. A comparison that stopped at the null would wrongly
  // match EXISTS.
  EXPECT_EQ(LookupResponseCode(std::string("EXISTS\0", 7)), codes::INVALID_PARAMETER);
  EXPECT_EQ(log.Count(), 6u);
  EXPECT_STREQ(codes::RESOURCE_UNAVAILABLE, "RESOURCE_UNAVAILABLE");
}

struct DocumentCase {
  const char* xml;
  bool shaped;
  ParameterMap stored;
};

// Element names are case-sensitive, and parameters need not be the first child of request. A
// comment or text that comes first inside parameters is stored under the empty name, while later
// ones are skipped. A repeated name keeps its last value, and nested text is joined, so
// "<c>x</c>y" gives "xy".
TEST(ParseRequestXml, ReadsTheParametersOfARequestDocument) {
  const DocumentCase cases[] = {
      {"<request><parameters><fileid>7</fileid>\n<name>a&lt;b</name>\n</parameters></request>", true,
       {{"fileid", "7"}, {"name", "a<b"}}},
      // The parser decodes the entities, once; the library's "%X;" escapes are decoded after it.
      {"<request><parameters><v>&amp;amp;</v><w>%41;&amp;lt;</w></parameters></request>", true,
       {{"v", "&amp;"}, {"w", "A&lt;"}}},
      {"<request><x/><parameters><a>1</a></parameters></request>", true, {{"a", "1"}}},
      {"<request><parameters><!--first--><a>1</a><!--later-->tail<b>2</b></parameters></request>", true,
       {{"", "first"}, {"a", "1"}, {"b", "2"}}},
      {"<request><parameters>lead<a>1</a></parameters></request>", true, {{"", "lead"}, {"a", "1"}}},
      {"<request><parameters><a>1</a><a>2</a><b><c>x</c>y</b></parameters></request>", true,
       {{"a", "2"}, {"b", "xy"}}},
      {"<request><parameters/></request>", true, {}},
      {"<Request><parameters><a>1</a></parameters></Request>", false, {}},
      {"<request><Parameters><a>1</a></Parameters></request>", false, {}},
      {"<request>text only</request>", false, {}},
      {"<other><parameters><a>1</a></parameters></other>", false, {}},
      {"not xml", false, {}},
      {"", false, {}},
  };
  for (const DocumentCase& c : cases) {
    LogCapture log;
    ParameterMap map;
    EXPECT_EQ(ParseRequestXml(c.xml, map), c.shaped) << c.xml;
    EXPECT_EQ(map, c.stored) << c.xml;
  }
}

TEST(ParseRequestXml, ReadsBackWhatBuildRequestXmlWrote) {
  // The values already look escaped on purpose. The reader turns "%41;" into "A", so the text
  // comes back unchanged only if the writer escapes percent signs as well as ampersands.
  ParameterMap sent{{"name", "caf\xC3\xA9 & <x> 50% \"q\""}, {"path", "C:\\P\\a\tb"}, {"empty", ""},
                    {"entity", "a&amp;b &lt; &#38;"}, {"escape", "%41; %%25;"}};
  ParameterMap read{{"kept", "1"}};
  ASSERT_TRUE(ParseRequestXml(BuildRequestXml("cl_sync_push_file", sent), read));
  ParameterMap expected = sent;
  expected["kept"] = "1";
  EXPECT_EQ(read, expected);
}

TEST(EFileResponseType, NamesItsValues) {
  EXPECT_STREQ(ToText(CACHE_RESPONSE), "CACHE_RESPONSE");
  EXPECT_STREQ(ToText(DOWNLOAD_RESPONSE), "DOWNLOAD_RESPONSE");
  EXPECT_STREQ(ToText(UPLOAD_RESPONSE), "UPLOAD_RESPONSE");
  EXPECT_STREQ(ToText(UPLOAD_ABORTED), "UPLOAD_ABORTED");
  // A number without a name gives the placeholder text.
  EXPECT_STREQ(ToText(static_cast<EFileResponseType>(4)), "<UNKNOWN>");
}

}  // namespace
}  // namespace tarvo::sync
