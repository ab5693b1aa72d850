// The sync store's exceptions for data that contradicts itself (a row that should exist and does not,
// a name that clashes inside the store). Thrown by value and caught by reference; the message is what().
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvo::sync {

class CConsistencyError : public std::runtime_error {
 public:
  CConsistencyError(const std::string& message, int64_t itemId, const std::string& text = std::string())
      : std::runtime_error(message), m_ItemId(itemId), m_Text(text) {}

  // The item the contradiction was found at.
  int64_t ItemId() const { return m_ItemId; }
  // A further detail (a name, a path); empty when none was given.
  const std::string& Text() const { return m_Text; }

 private:
  int64_t m_ItemId;
  std::string m_Text;
};

// An internal name clash: a catcher tells it apart from the other consistency errors.
class CFileExistsError : public CConsistencyError {
 public:
  using CConsistencyError::CConsistencyError;
};

}  // namespace tarvo::sync
