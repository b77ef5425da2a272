/*
 * Parses a JSON text by recursive descent into a tree of JsonValue. ParseJson sets a Reader on the
 * text; its parse method chooses by the first byte, and object and array call parse again for each
 * value inside them. All methods share the position at_, which only moves forward, so nothing is
 * read twice. A false from any of them travels up to ParseJson, which drops the half-filled tree.
 */
#include "feeder/json_value.h"

#include <cstdint>

namespace {

// Bounds the recursion, and so the stack that a hostile or broken text can use. The outermost
// value has depth 0, so a value at depth 64 is still read and one at 65 is refused.
constexpr int kMaxDepth = 64;

// Holds a view, not a copy: the text must outlive the reader. One reader reads one document.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(JsonValue& value) {
    if (!parse(value, 0)) return false;
    // Blanks may follow the value but nothing else may: "1 2" stops at the 2 and is refused.
    skipBlanks();
    return at_ == text_.size();
  }

 private:
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                  text_[at_] == '\r'))
      ++at_;
  }
  // Blanks are skipped even when the character does not match; that costs nothing, as blanks are
  // allowed wherever this is called.
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool parse(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    skipBlanks();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return object(value, depth);
      case '[': return array(value, depth);
      case '"': value.type = JsonValue::Type::kString; return string(value.text);
      case 't': value.type = JsonValue::Type::kBoolean; value.boolean = true; return word("true");
      case 'f': value.type = JsonValue::Type::kBoolean; return word("false");
      case 'n': value.type = JsonValue::Type::kNull; return word("null");
      default: return number(value);
    }
  }

  bool object(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kObject;
    ++at_;
    // Only here may the bracket close without a member. After a comma the loop demands a name, so
    // {"a":1,} is refused.
    if (take('}')) return true;
    do {
      skipBlanks();
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(name) || !take(':')) return false;
      // The member is added first and filled in place. A repeated name is added again, and find
      // returns the first.
      value.members.emplace_back(std::move(name), JsonValue{});
      if (!parse(value.members.back().second, depth + 1)) return false;
    } while (take(','));
    return take('}');
  }

  bool array(JsonValue& value, int depth) {
    value.type = JsonValue::Type::kArray;
    ++at_;
    if (take(']')) return true;
    do {
      value.items.emplace_back();
      if (!parse(value.items.back(), depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  // Gets every byte that starts no other value, so a stray character ends at the digit check. The
  // text is kept, not converted: 1.50 stays "1.50".
  bool number(JsonValue& value) {
    value.type = JsonValue::Type::kNumber;
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    size_t digits = 0;
    auto run = [&] {
      size_t n = 0;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_, ++n;
      return n;
    };
    digits = run();
    if (digits == 0) return false;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (run() == 0) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (run() == 0) return false;
    }
    value.text.assign(text_.substr(start, at_ - start));
    return true;
  }

  bool hex4(uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Codes take one to four bytes by size. For 0xE9, the high bits give 0xC0 | 3 = 0xC3 and the low
  // six give 0x80 | 0x29 = 0xA9.
  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    switch (c) {
      case '"': case '\\': case '/': out += c; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t code;
    if (!hex4(code)) return false;
    // The second half must follow at once. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. Half a pair has no UTF-8 form, so it is refused.
    if (code >= 0xD800 && code < 0xDC00) {  // a surrogate pair
      uint32_t low;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    appendUtf8(out, code);
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
      // refused as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// The pointer leads into this value's own members, so it is good only while the value lives
// unchanged.
const JsonValue* JsonValue::find(std::string_view name) const {
  if (type != Type::kObject) return nullptr;
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text) {
  JsonValue value;
  Reader reader(text);
  if (!reader.document(value)) return std::nullopt;
  return value;
}
