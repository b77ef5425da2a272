#include "daemon/queue/queue_index.h"

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "daemon/config/text_helpers.h"
#include "daemon/queue/intake.h"
#include "platform/files.h"

namespace {

// LowerCase866 of every byte, looked up rather than computed.
const std::array<unsigned char, 256>& FoldTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> folded{};
    for (size_t c = 0; c < folded.size(); ++c) folded[c] = LowerCase866(static_cast<unsigned char>(c));
    return folded;
  }();
  return table;
}

// CompareNoCase reads an ended text as NUL, so trailing NULs do not count.
std::string_view WithoutTrailingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// A table takes its slot from the low bits, while a multiplication carries only upward; the shifts
// bring the high bits down to where they count.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Folds and hashes eight bytes at a time.
uint64_t HashFolded(std::string_view text, uint64_t seed) {
  const auto& fold = FoldTable();
  uint64_t h = seed ^ (text.size() * 0x9E3779B97F4A7C15ULL);
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    for (size_t k = 0; k < 8; ++k) word |= uint64_t{fold[static_cast<unsigned char>(text[i + k])]} << (8 * k);
    h = Mix(h ^ word) * 0x9E3779B97F4A7C15ULL;
  }
  // The last 0 to 7 bytes, padded with zeros: of 11 bytes the loop above takes 8 and this word the
  // other 3.
  uint64_t word = 0;
  for (size_t k = 0; i + k < text.size(); ++k) word |= uint64_t{fold[static_cast<unsigned char>(text[i + k])]} << (8 * k);
  return Mix(h ^ word);
}

}  // namespace

std::string FoldCase(std::string_view text) {
  text = WithoutTrailingNuls(text);
  const auto& fold = FoldTable();
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
  return folded;
}

uint64_t FoldedHash(std::string_view text) { return HashFolded(WithoutTrailingNuls(text), 0); }

bool FoldedEqual(std::string_view a, std::string_view b) {
  a = WithoutTrailingNuls(a);
  b = WithoutTrailingNuls(b);
  if (a.size() != b.size()) return false;
  const auto& fold = FoldTable();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

void JobHashTable::insert(uint64_t hash, Job* job) {
  if ((used_ + 1) * 5 > tags_.size() * 4) grow();
  place(Tag(hash), job);
}

void JobHashTable::place(uint32_t tag, Job* job) {
  size_t i = tag & mask();
  while (tags_[i] != 0) i = (i + 1) & mask();
  tags_[i] = tag;
  jobs_[i] = job;
  ++used_;
}

void JobHashTable::erase(uint64_t hash, const Job* job) {
  if (tags_.empty()) return;
  const uint32_t tag = Tag(hash);
  size_t i = tag & mask();
  while (tags_[i] != tag || jobs_[i] != job) {
    if (tags_[i] == 0) return;  // not stored
    i = (i + 1) & mask();
  }
  // Close the gap: later slots of the run that could live here move up, so
  // no look-up ever stops early at a free slot.
  for (size_t gap = i, next = (i + 1) & mask();; next = (next + 1) & mask()) {
    if (tags_[next] == 0) {
      tags_[gap] = 0;
      jobs_[gap] = nullptr;
      break;
    }
    const size_t home = tags_[next] & mask();
    // `next` may move to `gap` when its home is not in the cyclic range (gap, next].
    if (((next - home) & mask()) >= ((next - gap) & mask())) {
      tags_[gap] = tags_[next];
      jobs_[gap] = jobs_[next];
      gap = next;
    }
  }
  --used_;
}

void JobHashTable::grow() {
  std::vector<uint32_t> oldTags = std::move(tags_);
  std::vector<Job*> oldJobs = std::move(jobs_);
  const size_t size = oldTags.empty() ? 64 : oldTags.size() * 2;
  tags_.assign(size, 0);
  jobs_.assign(size, nullptr);
  used_ = 0;
  for (size_t i = 0; i < oldTags.size(); ++i) {
    if (oldTags[i] != 0) place(oldTags[i], oldJobs[i]);
  }
}

uint64_t JobQueue::Index::UserUrlHash(std::string_view user, std::string_view url) {
  // The user's hash seeds the URL's, so the border between them counts: "ab" with "c" is not
  // hashed as "a" with "bc".
  return HashFolded(WithoutTrailingNuls(url), FoldedHash(user));
}

void JobQueue::Index::add(Job& job) {
  const JobSpec& jobSpec = job.jobSpec;
  if (jobSpec.FileJobName) files.insert(FoldedHash(*jobSpec.FileJobName), &job);
  if (jobSpec.User && jobSpec.URL) byUserUrl.insert(UserUrlHash(*jobSpec.User, *jobSpec.URL), &job);
}

void JobQueue::Index::remove(Job& job) {
  const JobSpec& jobSpec = job.jobSpec;
  if (jobSpec.FileJobName) files.erase(FoldedHash(*jobSpec.FileJobName), &job);
  if (jobSpec.User && jobSpec.URL) byUserUrl.erase(UserUrlHash(*jobSpec.User, *jobSpec.URL), &job);
}

bool JobQueue::Index::holdsFile(const std::string& path) const {
  return files.any(FoldedHash(path), [&](const Job* job) { return FoldedEqual(*job->jobSpec.FileJobName, path); });
}

size_t JobQueue::Index::keepUnqueued(std::vector<std::string>& paths, size_t count) const {
  // The look-ups of a batch go in steps, each asking the memory for what
  // the next needs (the slots, the jobs, their file names) for every path
  // before any is used, so that the waits for memory overlap.
  std::vector<uint64_t> hashes(count);
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = FoldedHash(paths[i]);
    files.prefetch(hashes[i]);
  }
  std::vector<const Job*> firsts(count);
  for (size_t i = 0; i < count; ++i) {
    firsts[i] = files.first(hashes[i]);
    if (firsts[i]) __builtin_prefetch(&firsts[i]->jobSpec.FileJobName);
  }
  for (const Job* job : firsts) {
    if (job) __builtin_prefetch(job->jobSpec.FileJobName->data());
  }
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool queued = firsts[i] && files.any(hashes[i], [&](const Job* job) {
      return FoldedEqual(*job->jobSpec.FileJobName, paths[i]);
    });
    if (!queued) std::swap(paths[kept++], paths[i]);
  }
  return kept;
}

bool JobQueue::Index::admits(const JobFileRead& file) {
  const std::string& path = file.path;
  auto it = refused.empty() ? refused.end() : refused.find(std::string_view(path));
  // The file of a job that has left the queue is never taken in again.
  if (undeleted.holds(path, file.facts)) return false;
  if (it != refused.end() && it->second.facts.sameFile(file.facts) &&
      (file.openRc == NO_ERROR || file.openRc == it->second.rc)) {
    return false;
  }
  // Gone since the folder was listed: a job that has just ended and been
  // deleted, or a file its owner took back. Nothing is there to take in or
  // to report.
  if (file.openRc == ERROR_FILE_NOT_FOUND) return false;
  if (file.rc != NO_ERROR) {
    // Another program may still be writing it: it is tried again later.
    ReportPlacedFileRefused(log, path, file.rc, file.facts, kMaxJobFileBytes);
    refused.insert_or_assign(path, Refused{path, file.rc, file.facts});
    return false;
  }
  return true;
}

void JobQueue::Index::refuse(const std::string& path, const FileFacts& facts) {
  refused.insert_or_assign(path, Refused{path, NO_ERROR, facts});
}

bool JobQueue::Index::firstIgnore(const std::string& path, const FileFacts& facts) {
  auto it = ignored.find(std::string_view(path));
  if (it != ignored.end() && it->second.sameFile(facts)) return false;
  ignored.insert_or_assign(path, facts);
  return true;
}

JobQueue::Index::FileLooks JobQueue::Index::rememberedFiles() const {
  FileLooks looks;
  looks.refused.reserve(refused.size());
  for (const auto& [key, file] : refused) looks.refused.push_back(FileLooks::Seen{file.path, file.facts});
  looks.ignored.reserve(ignored.size());
  for (const auto& [path, facts] : ignored) looks.ignored.push_back(FileLooks::Seen{path, facts});
  looks.undeleted = undeleted.remembered();
  return looks;
}

void JobQueue::Index::LookAt(FileLooks& looks) {
  for (auto* seen : {&looks.refused, &looks.ignored}) {
    for (FileLooks::Seen& file : *seen) file.gone = QueryPathExists(file.path) != NO_ERROR;
  }
  UndeletedFiles::TryAgain(looks.undeleted);
}

void JobQueue::Index::settle(const FileLooks& looks) {
  for (const FileLooks::Seen& file : looks.refused) {
    if (!file.gone) continue;
    auto it = refused.find(std::string_view(file.path));
    if (it != refused.end() && it->second.facts.sameFile(file.facts)) refused.erase(it);
  }
  for (const FileLooks::Seen& file : looks.ignored) {
    if (!file.gone) continue;
    auto it = ignored.find(std::string_view(file.path));
    if (it != ignored.end() && it->second.sameFile(file.facts)) ignored.erase(it);
  }
  undeleted.settle(looks.undeleted);
}
