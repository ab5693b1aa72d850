#include "base/NameExpression.h"

#include <algorithm>

namespace tarvo {

namespace {

using ByteSet = uint64_t[4];

void Add(ByteSet set, unsigned char byte) { set[byte >> 6] |= uint64_t{1} << (byte & 63); }

void AddRange(ByteSet set, unsigned char low, unsigned char high) {
  for (unsigned value = low; value <= high; ++value) Add(set, static_cast<unsigned char>(value));
}

void AddAll(ByteSet set, const ByteSet more) {
  for (int i = 0; i < 4; ++i) set[i] |= more[i];
}

void Invert(ByteSet set) {
  for (int i = 0; i < 4; ++i) set[i] = ~set[i];
}

bool IsLetterOrDigit(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The bytes of a class escape ("\d", "\w", "\s" and their upper-case complements); false for any other
// letter.
bool ClassEscape(unsigned char letter, ByteSet set) {
  ByteSet own = {0, 0, 0, 0};
  switch (letter | 0x20) {
    case 'd':
      AddRange(own, '0', '9');
      break;
    case 'w':
      AddRange(own, '0', '9');
      AddRange(own, 'A', 'Z');
      AddRange(own, 'a', 'z');
      Add(own, '_');
      break;
    case 's':
      for (unsigned char space : {' ', '\t', '\n', '\v', '\f', '\r'}) Add(own, space);
      break;
    default:
      return false;
  }
  if (letter < 'a') Invert(own);
  AddAll(set, own);
  return true;
}

// The byte a single-byte escape stands for ("\t" and the other control escapes, "\" before a byte that
// is neither letter nor digit), or -1.
int ByteEscape(unsigned char c) {
  switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return IsLetterOrDigit(c) ? -1 : c;
  }
}

}  // namespace

CNameExpression::CNameExpression(const std::string& expression) {
  const size_t n = expression.size();
  auto at = [&expression](size_t i) { return static_cast<unsigned char>(expression[i]); };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i++);
    Atom atom;
    switch (c) {
      case '^':
        atom.kind = Atom::kStart;
        break;
      case '$':
        atom.kind = Atom::kEnd;
        break;
      case '.':
        Invert(atom.set);
        atom.set['\n' >> 6] &= ~(uint64_t{1} << '\n');
        atom.set['\r' >> 6] &= ~(uint64_t{1} << '\r');
        break;
      case '(': case ')': case '|': case '{': case '*': case '+': case '?':
        return;  // groups, alternatives, counted repeats, a repeat of nothing
      case '\\': {
        if (i == n) return;
        const unsigned char escaped = at(i++);
        if (ClassEscape(escaped, atom.set)) break;
        const int byte = ByteEscape(escaped);
        if (byte < 0) return;
        Add(atom.set, static_cast<unsigned char>(byte));
        break;
      }
      case '[': {
        const bool negated = i < n && at(i) == '^';
        if (negated) ++i;
        bool closed = false;
        while (i < n && !closed) {
          unsigned char low = at(i++);
          if (low == ']') {
            closed = true;
            break;
          }
          if (low == '\\') {
            if (i == n) return;
            const unsigned char escaped = at(i++);
            if (ClassEscape(escaped, atom.set)) {
              if (i + 1 < n && at(i) == '-' && at(i + 1) != ']') return;  // a range from a class
              continue;
            }
            const int byte = ByteEscape(escaped);
            if (byte < 0) return;
            low = static_cast<unsigned char>(byte);
          }
          if (i + 1 < n && at(i) == '-' && at(i + 1) != ']') {
            unsigned char high = at(i + 1);
            i += 2;
            if (high == '\\') {
              if (i == n) return;
              const int byte = ByteEscape(at(i++));
              if (byte < 0) return;  // a class escape cannot end a range either
              high = static_cast<unsigned char>(byte);
            }
            if (high < low) return;
            AddRange(atom.set, low, high);
          } else {
            Add(atom.set, low);
          }
        }
        if (!closed) return;
        if (negated) Invert(atom.set);
        break;
      }
      default:
        Add(atom.set, c);
        break;
    }
    // A repeat of a repeat ("a**", "a?+") is taken as ECMAScript engines commonly take it, as the two
    // together: optional when either is, repeated when either is.
    while (i < n && (at(i) == '*' || at(i) == '+' || at(i) == '?')) {
      if (atom.kind != Atom::kByteSet) return;  // an anchor cannot repeat
      const unsigned char repeat = at(i++);
      atom.optional = atom.optional || repeat != '+';
      atom.repeated = atom.repeated || repeat != '?';
      if (i < n && at(i) == '?') ++i;  // lazy: the same answer for a search
    }
    m_atoms.push_back(atom);
  }
  m_valid = true;
}

bool CNameExpression::Search(const std::string& name) const {
  if (!m_valid) return false;
  // The expression is a chain of atoms, so the places it can be in after each byte of the name are a set
  // of atom indexes (index m_atoms.size(): matched), followed for all starts at once. Each byte costs at
  // most one look at every atom, however the repeats could be arranged: no backtracking.
  const size_t count = m_atoms.size();
  std::vector<char> now(count + 1, 0);
  std::vector<char> next(count + 1, 0);
  for (size_t pos = 0;; ++pos) {
    now[0] = 1;  // a match may start at every place
    // Steps that take no byte lead only forward, so one pass in order closes the set.
    for (size_t atom = 0; atom < count; ++atom) {
      if (!now[atom]) continue;
      const Atom& a = m_atoms[atom];
      const bool passes = a.kind == Atom::kStart   ? pos == 0
                          : a.kind == Atom::kEnd   ? pos == name.size()
                                                   : a.optional;
      if (passes) now[atom + 1] = 1;
    }
    if (now[count]) return true;
    if (pos == name.size()) return false;
    const unsigned char byte = static_cast<unsigned char>(name[pos]);
    std::fill(next.begin(), next.end(), 0);
    for (size_t atom = 0; atom < count; ++atom) {
      const Atom& a = m_atoms[atom];
      if (!now[atom] || a.kind != Atom::kByteSet || !a.Has(byte)) continue;
      next[atom + 1] = 1;
      if (a.repeated) next[atom] = 1;  // once taken, a repeat may take more
    }
    now.swap(next);
  }
}

}  // namespace tarvo
