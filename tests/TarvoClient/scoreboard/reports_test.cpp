// The parameter-list notification and the configuration report: their XML below the envelope's object
// element and how they read it back.
#include <gtest/gtest.h>

#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "ScoreboardFixture.h"
#include "scoreboard/ScoreboardConfigurationReport.h"

namespace tarvo::test {
namespace {

using Reports = ScoreboardTest;

// The writer lives in an inner scope, so whatever it still does on destruction has reached the
// stream before the text is taken.
std::string ContentOf(IStreamableScoreboardNotification& object) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    object.WriteXml(writer);
  }
  return out.GetText();
}

// The object element of an envelope's text.
XMLElement ObjectOf(const std::wstring& content, XMLElement& root) {
  // The content is pasted in unescaped, so callers pass markup with entities such as &amp; already
  // in place. A text that does not load only marks the test as failed, and the lookup below still
  // runs.
  EXPECT_TRUE(XMLServices::LoadFromString(L"<scoreboardNotification><object>" + content +
                                              L"</object></scoreboardNotification>",
                                          root));
  // The parsed root belongs to the caller, so it outlives this call together with the element
  // returned.
  return root.FindChild(L"object");
}

TEST_F(Reports, AParameterListIsWrittenInNameOrderWithEscapedValues) {
  ReadableParameterList list;
  // Even an empty list writes its params element. Reading depends on it: ReadXml returns false
  // where params is missing, so without it the empty envelope further down could not be read.
  EXPECT_EQ(ContentOf(list), "<params></params>\n");
  EXPECT_EQ(list.GetName(), L"");  // posted under the empty name
  EXPECT_EQ(list.GetTypeName(), L"CParameterList");

  // Set as url, name, msg and written as msg, name, url: the order of the calls does not show in
  // the text.
  list.SetString(L"url", L"u");
  list.SetString(L"name", L"request.hard_connect");
  list.SetString(L"msg", L"a<b & \"c\" > d");
  EXPECT_EQ(ContentOf(list),
            "<params><msg>a&lt;b &amp; \"c\" &gt; d</msg>\n<name>request.hard_connect</name>\n<url>u</url>\n"
            "</params>\n");
  // The notification's name is the value stored under "name", so that value has to be set before
  // an envelope is made from GetName().
  EXPECT_EQ(list.GetName(), L"request.hard_connect");

  // Through an envelope and back.
  CScoreboardNotification envelope(list.GetTypeName(), list.GetName());
  envelope.SetObject(list);
  ReadableParameterList copy(list);
  EXPECT_EQ(copy.GetTypeName(), L"CParameterList");
  ReadableParameterList received;
  ASSERT_TRUE(envelope.GetObject(received));
  // Comparing the whole map also catches a key that was added or lost on the way, not just a
  // changed value.
  EXPECT_EQ(received.All(), list.All());

  ReadableParameterList none;
  CScoreboardNotification emptyEnvelope(none.GetTypeName(), none.GetName());
  emptyEnvelope.SetObject(none);
  ReadableParameterList nothing;
  ASSERT_TRUE(emptyEnvelope.GetObject(nothing));
  EXPECT_TRUE(nothing.All().empty());
}

TEST_F(Reports, ReadingAParameterListMergesIntoWhatItHolds) {
  ReadableParameterList list;
  list.SetString(L"a", L"1");
  list.SetString(L"b", L"2");
  XMLElement root;
  // Key b goes from 2 to 3, c is added and a stays, since a key that is not in the text is left
  // alone. The entity is decoded once: x&amp;y becomes x&y.
  EXPECT_TRUE(list.ReadXml(ObjectOf(L"<params><b>3</b><c>x&amp;y</c></params>", root)));
  EXPECT_EQ(list.All(), (std::map<std::wstring, std::wstring>{{L"a", L"1"}, {L"b", L"3"}, {L"c", L"x&y"}}));

  // Without params nothing changes; the data of a pipe request is read the same way.
  XMLElement other;
  // The element here is param, not params, so the read fails and a keeps 1 instead of becoming 9.
  EXPECT_FALSE(list.ReadXml(ObjectOf(L"<param><a>9</a></param>", other)));
  EXPECT_EQ(list.GetString(L"a"), L"1");
  XMLElement data;
  ASSERT_TRUE(XMLServices::LoadFromString(L"<data><params><name>score.k</name><value>-1</value></params></data>", data));
  ReadableParameterList changed;
  // ReadXml looks for params directly below the element it is given, whatever that element is
  // called, so data serves as well as object.
  ASSERT_TRUE(changed.ReadXml(data));
  EXPECT_EQ(changed.GetInt64(L"value"), -1);

  // Text, a comment or an instruction directly inside params is no parameter: the list read is posted
  // again as a document that parses.
  XMLElement mixed;
  ReadableParameterList stray;
  ASSERT_TRUE(stray.ReadXml(ObjectOf(L"<params>loose<name>n.x</name><!-- c --><?pi x?>tail</params>", mixed)));
  EXPECT_EQ(stray.All(), (std::map<std::wstring, std::wstring>{{L"name", L"n.x"}}));
  XMLElement again;
  EXPECT_TRUE(XMLServices::LoadFromString(_S2W(ContentOf(stray)), again)) << ContentOf(stray);
}

TEST_F(Reports, AConfigurationReportIsOnePropPerValueInKeyOrder) {
  CScoreboardConfigurationReport report;
  // Unlike a parameter list, a report without values writes nothing, so an object element without
  // children has to count as a valid report when read.
  EXPECT_EQ(ContentOf(report), "");
  EXPECT_EQ(report.GetName(), L"$configuration");
  EXPECT_EQ(report.GetTypeName(), L"$configuration");
  // The quote is escaped in the key, which is an attribute, but stays as it is in the value, which
  // is element text. An empty value still gets its prop, so the key survives the round trip.
  report.SetValues({{L"b", L"x<y&\"z\""}, {L"a\"q", L"1"}, {L"empty", L""}});
  EXPECT_EQ(ContentOf(report),
            "<prop n=\"a&quot;q\">1</prop>\n<prop n=\"b\">x&lt;y&amp;\"z\"</prop>\n<prop n=\"empty\"></prop>\n");

  CScoreboardNotification envelope(report.GetTypeName(), report.GetName());
  envelope.SetObject(report);
  CScoreboardConfigurationReport received;
  // Reading replaces what the report held, so stale must be gone afterwards; a parameter list
  // would have kept it.
  received.SetValues({{L"stale", L"1"}});
  ASSERT_TRUE(envelope.GetObject(received));
  // GetValues likewise replaces the caller's map instead of adding to it.
  std::map<std::wstring, std::wstring> values{{L"caller's", L"gone"}};
  received.GetValues(values);
  EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"a\"q", L"1"}, {L"b", L"x<y&\"z\""}, {L"empty", L""}}));
}

TEST_F(Reports, AConfigurationReportReadsPropsOnly) {
  CScoreboardConfigurationReport report;
  XMLElement root;
  // A prop without n is kept under the empty key, the second k overwrites the first, and other is
  // skipped although it has an n.
  EXPECT_TRUE(report.ReadXml(ObjectOf(L"<prop>no key</prop><prop n=\"k\">first</prop><other n=\"o\">x</other>"
                                      L"<prop n=\"k\">second</prop>",
                                      root)));
  std::map<std::wstring, std::wstring> values;
  report.GetValues(values);
  EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"", L"no key"}, {L"k", L"second"}}));
  XMLElement empty;
  // An empty object reads successfully and clears the two values read before.
  EXPECT_TRUE(report.ReadXml(ObjectOf(L"", empty)));
  report.GetValues(values);
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace tarvo::test
