// The outcome of an answer, from the catalog message that closes it: the
// answers carry no code of their own, so the closing text of this build's
// catalog is recognised (with its numbers and names as wildcards), and the
// same outcome comes out in every language.
#include <optional>
#include <string_view>
#include <vector>

#include "client/control_client.h"
#include "daemon/messages/message_catalog.h"

namespace {

enum class Closing {
  kDone,
  kEmptyQueue,  // done for a listing; no such job for a command on one job
  kNoSuchJob,
  kRefused,
  kReread,      // done, unless the add before it failed
};

struct ClosingMessage {
  uint32_t number;
  Closing outcome;
};

constexpr ClosingMessage kClosingMessages[] = {
    {63, Closing::kNoSuchJob}, {49, Closing::kRefused}, {61, Closing::kRefused}, {57, Closing::kRefused},
    {48, Closing::kEmptyQueue}, {53, Closing::kReread},  {50, Closing::kDone},    {51, Closing::kDone},
    {52, Closing::kDone},      {54, Closing::kDone},    {55, Closing::kDone},    {58, Closing::kDone},
    {59, Closing::kDone},      {60, Closing::kDone},    {62, Closing::kDone},    {96, Closing::kDone},
    {97, Closing::kDone},      {94, Closing::kDone},    {95, Closing::kDone},    {108, Closing::kDone},
    {109, Closing::kDone},
};
constexpr uint32_t kMsgCopyFailed = 67;

// Where a text made by catalog message `n` would begin if it ended at `end`
// of `answer`; none when it does not end there. A number in the format stands
// for one or more digits, a text for the fewest bytes that fit.
std::optional<size_t> MessageEndingAt(std::string_view answer, size_t end, uint32_t n) {
  std::string_view format = MessageText(n);
  if (!format.empty() && format.back() == '\x1b') format.remove_suffix(1);
  if (format.empty()) return std::nullopt;
  // Literal pieces and conversions, in order.
  struct Piece {
    std::string_view literal;
    char conversion;  // 0 for a literal, 'd' a number, 's' a text
  };
  std::vector<Piece> pieces;
  size_t start = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    size_t j = i + 1;
    while (j < format.size() && format[j] == 'l') ++j;
    if (j >= format.size()) break;
    if (format[j] == '%') continue;  // "%%" stays in the literal (rare enough)
    pieces.push_back({format.substr(start, i - start), 0});
    pieces.push_back({{}, format[j] == 's' ? 's' : 'd'});
    start = j + 1;
    i = j;
  }
  pieces.push_back({format.substr(start), 0});

  size_t at = end;
  for (size_t k = pieces.size(); k-- > 0;) {
    const Piece& piece = pieces[k];
    if (piece.conversion == 0) {
      if (piece.literal.size() > at || answer.substr(at - piece.literal.size(), piece.literal.size()) != piece.literal)
        return std::nullopt;
      at -= piece.literal.size();
    } else if (piece.conversion == 'd') {
      size_t digits = at;
      while (digits > 0 && answer[digits - 1] >= '0' && answer[digits - 1] <= '9') --digits;
      if (digits == at) return std::nullopt;
      at = digits;
    } else {
      // The text runs back to the nearest place where the literal before it ends.
      std::string_view before = k > 0 ? pieces[k - 1].literal : std::string_view();
      if (before.empty()) return 0;
      size_t found = answer.substr(0, at).rfind(before);
      if (found == std::string_view::npos) return std::nullopt;
      at = found + before.size();
    }
  }
  return at;
}

}  // namespace

ExitStatus OutcomeOfAnswer(const ClientCommand& command, std::string_view answer) {
  for (const ClosingMessage& closing : kClosingMessages) {
    std::optional<size_t> start = MessageEndingAt(answer, answer.size(), closing.number);
    if (!start) continue;
    switch (closing.outcome) {
      case Closing::kDone: return kExitDone;
      case Closing::kNoSuchJob: return kExitNoSuchJob;
      case Closing::kRefused: return kExitRefused;
      case Closing::kEmptyQueue:
        return command.parameter == ParameterKind::kText ? kExitNoSuchJob : kExitDone;
      case Closing::kReread:
        return MessageEndingAt(answer, *start, kMsgCopyFailed) ? kExitFailed : kExitDone;
    }
  }
  // The answers that are no catalog message: the version and the JSON listing.
  if (command.view != AnswerView::kText || std::string_view(command.name) == "version") return kExitDone;
  return kExitFailed;
}
