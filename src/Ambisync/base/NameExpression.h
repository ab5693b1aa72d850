// The regular expressions that pick entries of a folder listing by name (ListFolderMatching): a small
// matcher of its own, for the few shapes the library uses ("^project_list_.*", "^[^.].*", ".*", an
// item id followed by "-"), with the meaning those have in ECMAScript syntax. The name is searched:
// the expression may match anywhere in it unless "^" or "$" anchor it. Bytes are characters. A search
// costs at most the name's length times the expression's, whatever repeats it holds (no backtracking).
//
// Understood: any byte for itself; "." for any byte but line feed and carriage return; "[...]" and
// "[^...]" with single bytes, ranges ("a-z") and the class escapes below ("[]" matches nothing, "[^]"
// any byte); "\d \D \w \W \s \S"; "\t \n \r \f \v"; "\" before any other byte that is neither a letter
// nor a digit for that byte; "^" and "$" for the start and the end of the name; "*", "+" and "?" after
// any of the above but "^" and "$", each optionally followed by "?" (a lazy repeat, which gives the
// same yes or no), and repeats of repeats ("a?+" is "a*"). "]" and "}" outside a class stand for
// themselves.
//
// Anything else (groups, "|", counted repeats "{n,m}", other escapes such as "\b" or "\x41", a repeat
// with nothing to repeat, a reversed range) refuses the expression: it matches no name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

class CNameExpression {
 public:
  explicit CNameExpression(const std::string& expression);

  // False when the expression uses anything the matcher does not understand.
  bool IsValid() const { return m_valid; }
  // Whether the expression matches the name somewhere; false for a refused expression.
  bool Search(const std::string& name) const;

 private:
  struct Atom {
    enum Kind { kByteSet, kStart, kEnd } kind = kByteSet;
    uint64_t set[4] = {0, 0, 0, 0};  // for kByteSet: bit b of the 256 for byte b
    bool optional = false;           // "?" or "*"
    bool repeated = false;           // "+" or "*"
    bool Has(unsigned char byte) const { return (set[byte >> 6] >> (byte & 63)) & 1; }
  };

  bool m_valid = false;
  std::vector<Atom> m_atoms;
};

}  // namespace tarvo
