// The XML helpers on a folder listing reply of a few thousand entries (attributes, texts, characters
// to escape, non-ASCII names), each beside pugixml doing the same work in the same run:
// - writing: CXmlWriter over a memory stream (wide and narrow forms, with and without the escape
//   flag) against pugixml building the document and saving it unformatted;
// - reading: XMLServices::LoadFromBuffer and a walk with XMLElement (names, attributes and texts as
//   wide text) against pugixml parsing the same bytes and reading the same values in place.
// Both sides allocate and free about a megabyte per iteration; the allocator is told to keep freed
// memory, so that neither figure swings with page faults from handing it back and fetching it again.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"

namespace {

constexpr int kEntries = 3000;

template <class S>
struct Entry {
  S name;
  S kind;
  S path;
  S owner;
  int64_t size;
  int64_t modified;
};

struct Listing {
  std::wstring folder;
  std::vector<Entry<std::wstring>> wide;
  std::vector<Entry<std::string>> narrow;
};

// One entry in ten carries markup characters, one in seven a double quote, one in eleven a percent
// sign; a third have names outside ASCII.
std::wstring EntryName(int i) {
  std::wstring number = std::to_wstring(i);
  switch (i % 6) {
    case 0: return L"Bericht_" + number + L".docx";
    case 1: return L"\u00dcbersicht " + number + L" (Entwurf).xlsx";
    case 2: return L"\u5199\u771f_" + number + L".jpg";
    case 3: return L"R\u00e9sum\u00e9 " + number + L".pdf";
    case 4: return L"notes-" + number + L".txt";
    default: return L"Projekt \u00c5rhus " + number;
  }
}

const Listing& TheListing() {
  static const Listing listing = [] {
    Listing l;
    l.folder = L"C:\\Users\\J\u00f6rg\\Documents";
    for (int i = 0; i < kEntries; ++i) {
      Entry<std::wstring> e;
      e.name = EntryName(i);
      if (i % 10 == 0) e.name += L" & <v2>";
      if (i % 7 == 0) e.name += L" \"final\"";
      if (i % 11 == 0) e.name += L" 50%";
      e.kind = i % 6 == 5 ? L"folder" : L"file";
      e.path = l.folder + L"\\" + e.name;
      e.owner = i % 3 == 0 ? L"J\u00f6rg M\u00fcller" : L"admin";
      e.size = 1000 + 7919LL * i;
      e.modified = 1700000000 + 61LL * i;
      l.wide.push_back(e);
      l.narrow.push_back({_W2S(e.name), _W2S(e.kind), _W2S(e.path), _W2S(e.owner), e.size, e.modified});
    }
    return l;
  }();
  return listing;
}

// ---------------------------------------------------------------------------------------------------
// Writing

struct StringWriter : pugi::xml_writer {
  std::string bytes;
  void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
};

void BM_Write_Pugixml(benchmark::State& state) {
  const Listing& l = TheListing();
  const std::string folder = _W2S(l.folder);
  size_t bytes = 0;
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_node listing = doc.append_child("response").append_child("listing");
    listing.append_attribute("folder") = folder.c_str();
    for (const Entry<std::string>& e : l.narrow) {
      pugi::xml_node entry = listing.append_child("entry");
      entry.append_attribute("name") = e.name.c_str();
      entry.append_attribute("kind") = e.kind.c_str();
      entry.append_attribute("size") = static_cast<long long>(e.size);
      entry.append_attribute("modified") = static_cast<long long>(e.modified);
      entry.append_child("path").text() = e.path.c_str();
      entry.append_child("owner").text() = e.owner.c_str();
    }
    StringWriter out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    bytes = out.bytes.size();
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Write_Pugixml)->Unit(benchmark::kMicrosecond);

// The tag and attribute names in the writer's two forms.
template <class S>
struct Names {
  S response, listing, folder, entry, name, kind, size, modified, path, owner;
};
const Names<std::wstring> kWideNames{L"response", L"listing", L"folder", L"entry", L"name",
                                     L"kind",     L"size",    L"modified", L"path", L"owner"};
const Names<std::string> kNarrowNames{"response", "listing", "folder", "entry", "name",
                                      "kind",     "size",    "modified", "path", "owner"};

// The reply as an agent writes one: names and values as they are held, texts through XmlEscape.
template <class S>
void WriteListing(CXmlWriter& xml, const Names<S>& n, const S& folder, const std::vector<Entry<S>>& entries) {
  xml.StartElement(n.response, true);
  xml.StartElement(n.listing, false);
  xml.WriteAttribute(n.folder, folder);
  xml.CloseStartTag();
  for (const Entry<S>& e : entries) {
    xml.StartElement(n.entry, false);
    xml.WriteAttribute(n.name, e.name);
    xml.WriteAttribute(n.kind, e.kind);
    xml.WriteAttribute(n.size, e.size);
    xml.WriteAttribute(n.modified, e.modified);
    xml.CloseStartTag();
    xml.StartElement(n.path, true);
    xml.WriteText(XmlEscape(e.path));
    xml.EndElement();
    xml.StartElement(n.owner, true);
    xml.WriteText(XmlEscape(e.owner));
    xml.EndElement();
    xml.EndElement();
  }
  xml.EndElement();
  xml.EndElement();
}

template <class S>
void WriteOurs(benchmark::State& state, bool escapeSpecial, const Names<S>& names, const S& folder,
               const std::vector<Entry<S>>& entries) {
  size_t bytes = 0;
  for (auto _ : state) {
    CUtf8StreamMem stream;
    CXmlWriter xml(stream, false, escapeSpecial);
    WriteListing(xml, names, folder, entries);
    std::string text = stream.GetText();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_Write_OursWide(benchmark::State& state) {
  WriteOurs(state, false, kWideNames, TheListing().folder, TheListing().wide);
}
BENCHMARK(BM_Write_OursWide)->Unit(benchmark::kMicrosecond);

void BM_Write_OursWideEscaped(benchmark::State& state) {
  WriteOurs(state, true, kWideNames, TheListing().folder, TheListing().wide);
}
BENCHMARK(BM_Write_OursWideEscaped)->Unit(benchmark::kMicrosecond);

void BM_Write_OursNarrow(benchmark::State& state) {
  WriteOurs(state, false, kNarrowNames, _W2S(TheListing().folder), TheListing().narrow);
}
BENCHMARK(BM_Write_OursNarrow)->Unit(benchmark::kMicrosecond);

void BM_Write_OursNarrowEscaped(benchmark::State& state) {
  WriteOurs(state, true, kNarrowNames, _W2S(TheListing().folder), TheListing().narrow);
}
BENCHMARK(BM_Write_OursNarrowEscaped)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------------
// Parsing and walking. Both read the bytes our writer produces (without the escape flag).

const std::string& ReplyBytes() {
  static const std::string bytes = [] {
    CUtf8StreamMem stream;
    CXmlWriter xml(stream, false, false);
    WriteListing(xml, kWideNames, TheListing().folder, TheListing().wide);
    return stream.GetText();
  }();
  return bytes;
}

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

void BM_ParseWalk_Pugixml(benchmark::State& state) {
  const std::string& bytes = ReplyBytes();
  size_t seen = 0;
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto)) state.SkipWithError("parse");
    pugi::xml_node listing = doc.document_element().child("listing");
    seen = 0;
    for (pugi::xml_node entry = listing.first_child(); entry; entry = entry.next_sibling()) {
      seen += std::char_traits<char>::length(entry.name());
      seen += std::char_traits<char>::length(entry.attribute("name").value());
      seen += std::char_traits<char>::length(entry.attribute("size").value());
      seen += std::char_traits<char>::length(entry.child("path").child_value());
      seen += std::char_traits<char>::length(entry.child("owner").child_value());
    }
    benchmark::DoNotOptimize(seen);
  }
  state.counters["seen"] = static_cast<double>(seen);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ParseWalk_Pugixml)->Unit(benchmark::kMicrosecond);

size_t WalkOurs(const XMLElement& root) {
  size_t seen = 0;
  XMLElement listing = root.FindChild(L"listing");
  for (XMLElement it = listing.ChildrenBegin(), end = listing.ChildrenEnd(); it != end; it.Next()) {
    seen += it.NodeName().size();
    seen += it.GetAttribute(L"name").size();
    seen += it.GetAttribute(L"size").size();
    seen += it.GetChildText(L"path").size();
    seen += it.GetChildText(L"owner").size();
  }
  return seen;
}

void BM_ParseWalk_Ours(benchmark::State& state) {
  const std::string& bytes = ReplyBytes();
  size_t seen = 0;
  for (auto _ : state) {
    XMLElement root;
    if (!XMLServices::LoadFromBuffer(bytes.data(), bytes.size(), root)) state.SkipWithError("parse");
    seen = WalkOurs(root);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["seen"] = static_cast<double>(seen);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ParseWalk_Ours)->Unit(benchmark::kMicrosecond);

// The same document handed over as wide text, as pipe and scoreboard messages are.
void BM_ParseWalk_OursFromString(benchmark::State& state) {
  const std::wstring text = _S2W(ReplyBytes());
  size_t seen = 0;
  for (auto _ : state) {
    XMLElement root;
    if (!XMLServices::LoadFromString(text, root)) state.SkipWithError("parse");
    seen = WalkOurs(root);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["seen"] = static_cast<double>(seen);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ParseWalk_OursFromString)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
