// Outside text on its way to the operator's terminal: job names, users and
// URLs come from submitters, and an escape sequence among them would act on
// the terminal.
#include <cstdio>

#include "client/control_client.h"

namespace {

void AppendHex(std::string& out, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

// The length of the UTF-8 character at the start of `text`, 0 when the
// bytes there are none (a stray continuation, an overlong form, a surrogate,
// a cut-off sequence).
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
  if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text, TextForm form) {
  const bool lines = form != TextForm::kUtf8Field;
  const bool utf8 = form != TextForm::kCodePageLines;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t') {
      if (lines) out += static_cast<char>(c);
      else out += c == '\n' ? "\\n" : "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += lines ? "\\" : "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(out, c);
    } else if (c < 0x80 || !utf8) {
      out += static_cast<char>(c);
    } else if (size_t length = Utf8Length(text.substr(i)); length == 0) {
      AppendHex(out, c);
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // A C1 control (U+0080 to U+009F): some terminals act on these too.
      AppendHex(out, c);
      AppendHex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out.append(text.substr(i, length));
      i += length - 1;
    }
  }
  return out;
}
