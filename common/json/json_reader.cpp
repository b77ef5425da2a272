/*
 * Reads JSON text into a tree of JsonValue by recursive descent, with one method for each kind of
 * value. ParseJson runs a Parser over the text; its methods share one position that only moves
 * forward, and the first false ends the whole parse, so a half-filled tree is never returned.
 * Numbers are only checked for form and kept as text; integer() converts them when asked.
 */
#include "common/json/json_reader.h"

#include <charconv>

namespace {

// Each nested array or object is another level of recursion, so this bounds the stack that a
// document can use.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool document(JsonValue& value) {
    if (!parse(value, 0)) return false;
    skipBlanks();
    // Anything left after the value, as in "[1] x", makes the document invalid.
    return at_ == text_.size();
  }

 private:
  bool parse(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    skipBlanks();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return object(value, depth);
      case '[': return array(value, depth);
      case '"':
        value.type = JsonValue::Type::kString;
        return string(value.text);
      case 't': return word("true", value, JsonValue::Type::kBoolean, true);
      case 'f': return word("false", value, JsonValue::Type::kBoolean, false);
      case 'n': return word("null", value, JsonValue::Type::kNull, false);
      // Any other character is tried as a number, which fails when no digit is found.
      default: return number(value);
    }
  }

  bool object(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kObject;
    ++at_;
    skipBlanks();
    if (take('}')) return true;
    for (;;) {
      skipBlanks();
      JsonMember member;
      // A name is required after each comma too, so an object with a trailing comma is refused.
      if (at_ >= text_.size() || text_[at_] != '"' || !string(member.name)) return false;
      skipBlanks();
      if (!take(':') || !parse(member.value, depth + 1)) return false;
      // Repeated names are all kept, in order; find returns the first.
      value.members.push_back(std::move(member));
      skipBlanks();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool array(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kArray;
    ++at_;
    skipBlanks();
    if (take(']')) return true;
    for (;;) {
      value.items.emplace_back();
      // Parsed in place. The reference stays good because deeper levels add to the new element's
      // own lists, not to this one. In "[1,]" the bracket is no value, so this fails.
      if (!parse(value.items.back(), depth + 1)) return false;
      skipBlanks();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicodeEscape(out)) return false;
          break;
        default: return false;
      }
    }
    return false;
  }

  bool hex4(uint32_t& c) {
    // The position never passes the end, so the subtraction cannot wrap.
    if (text_.size() - at_ < 4) return false;
    auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, c, 16);
    // from_chars stops at the first character that is no hex digit, so all four must have been
    // used.
    if (ec != std::errc() || end != text_.data() + at_ + 4) return false;
    at_ += 4;
    return true;
  }

  bool unicodeEscape(std::string& out) {
    uint32_t c;
    if (!hex4(c)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low;
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A low half without a high one before it stands for no character.
      return false;
    }
    // UTF-8 in one to four bytes by size: 0x430 becomes D0 B0.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
  }

  bool number(JsonValue& value) {
    size_t start = at_;
    take('-');
    if (!digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    value.type = JsonValue::Type::kNumber;
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  bool digits() {
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool word(std::string_view w, JsonValue& value, JsonValue::Type type, bool boolean) {
    // substr stops at the end of the text, so a cut "tru" is merely unequal.
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    value.type = type;
    value.boolean = boolean;
    return true;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// Returns a pointer into this tree, good only while the value lives unchanged. Other types have no
// members and give null.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members)
    if (member.name == key) return &member.value;
  return nullptr;
}

std::optional<int64_t> JsonValue::integer() const {
  if (type != Type::kNumber) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // "-1.5e3" stops at the point and gives none, as does a number outside 64 signed bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<JsonValue> ParseJson(std::string_view text) {
  JsonValue value;
  Parser parser(text);
  if (!parser.document(value)) return std::nullopt;
  return value;
}
