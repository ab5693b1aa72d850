// A set of drawings (SVG texts) as resources of a module: icons (type 3) and bitmaps (type 2) under
// their numbers. Plain code over the Windows layer's resource table, shared by the program and the
// agent's brand module.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win_resource.h"

namespace agent_pictures {

class PictureTable {
 public:
  static constexpr WORD kIcon = 3;
  static constexpr WORD kBitmap = 2;

  void Add(WORD type, int id, std::string text) {
    m_kinds.emplace_back(type, static_cast<WORD>(id));
    m_texts.push_back(std::move(text));
  }
  // Makes the pictures resources of the module the anchor lies in (an object of that module, or one on
  // the heap for the program); the table must outlive the registration.
  void Register(const void* anchor) {
    m_entries.clear();
    for (size_t i = 0; i < m_texts.size(); ++i)
      m_entries.push_back(TARVO_RESOURCE_DATA(m_kinds[i].first, m_kinds[i].second, m_texts[i].data(), m_texts[i].size()));
    platform::RegisterResources(anchor, m_entries.data(), m_entries.size());
  }

 private:
  std::vector<std::pair<WORD, WORD>> m_kinds;
  std::vector<std::string> m_texts;
  std::vector<platform::ResourceEntry> m_entries;
};

}  // namespace agent_pictures
