/*
 * Gathers an answer's bytes in a buffer and hands them to the callback in pieces; text too large
 * for the buffer goes out directly, after them.
 */
#include "daemon/control/answer_pieces.h"

#include <algorithm>

AnswerPieces::AnswerPieces(std::function<bool(std::string_view)> write)
    : bytes_(new char[kRoom]), write_(std::move(write)) {}

void AnswerPieces::append(std::string_view text) {
  if (char* at = room(text.size())) return wrote(std::copy(text.begin(), text.end(), at));
  if (flush() && !text.empty()) ok_ = write_(text);
}

bool AnswerPieces::flush() {
  if (ok_ && used_ > 0) ok_ = write_(std::string_view(bytes_.get(), used_));
  used_ = 0;
  return ok_;
}
