// The queue's look-up tables beside its lists: queued jobs by job file name
// and by user and URL, and the job files that were not taken in.
//
// The tables only narrow a search; every answer is checked against the job
// itself and ordered as a walk of the lists would order it. A job is in the
// tables exactly while it is in a list, and its names do not change while it
// is queued. Guarded by QueueMutex.
//
// Texts are hashed as CompareNoCase compares them (code page 866 letters
// folded, trailing NULs not counted), so texts it finds equal hash alike. The
// tables hold only hashes and jobs, no copies of the texts: a directory scan
// looks up every job file name at every cycle without making a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daemon/queue/job_file_read.h"
#include "daemon/queue/queshed.h"
#include "daemon/queue/undeleted_files.h"
#include "platform/files.h"

// Case folded as CompareNoCase compares: equal keys for texts it finds equal.
std::string FoldCase(std::string_view text);
// A hash of the folded text: equal for texts that CompareNoCase finds equal.
uint64_t FoldedHash(std::string_view text);
// CompareNoCase(a, b) == 0, without a call per byte.
bool FoldedEqual(std::string_view a, std::string_view b);

// Jobs by a 64-bit hash: open addressing, linear probing, no tombstones,
// filled to at most 4/5. A slot is the hash's low 32 bits (its tag; 0 marks
// a free slot) in one array and the job in another, 12 bytes in all: a
// probe walks the tags, four bytes each, and reads a job only where its tag
// matches. Jobs whose hashes share a tag are told apart by the caller, as
// jobs whose texts share a hash are.
class JobHashTable {
 public:
  void insert(uint64_t hash, Job* job);
  void erase(uint64_t hash, const Job* job);
  // Asks the memory for the slot where `hash` is looked up first.
  void prefetch(uint64_t hash) const {
    if (tags_.empty()) return;
    const size_t i = Tag(hash) & mask();
    __builtin_prefetch(&tags_[i]);
    __builtin_prefetch(&jobs_[i]);
  }
  // The first job stored under `hash`, or null.
  Job* first(uint64_t hash) const {
    Job* found = nullptr;
    any(hash, [&](Job* job) {
      found = job;
      return true;
    });
    return found;
  }
  // Calls `visit` for every job stored under `hash`; stops when it answers true.
  template <typename Visit>
  bool any(uint64_t hash, Visit visit) const {
    if (tags_.empty()) return false;
    const uint32_t tag = Tag(hash);
    for (size_t i = tag & mask(); tags_[i] != 0; i = (i + 1) & mask()) {
      if (tags_[i] == tag && visit(jobs_[i])) return true;
    }
    return false;
  }

 private:
  // A hash whose low 32 bits are 0 takes the tag with only bit 31 set: the
  // same home in any table of fewer than 2^31 slots.
  static uint32_t Tag(uint64_t hash) {
    const auto tag = static_cast<uint32_t>(hash);
    return tag != 0 ? tag : 0x80000000u;
  }
  size_t mask() const { return tags_.size() - 1; }
  void grow();
  void place(uint32_t tag, Job* job);

  std::vector<uint32_t> tags_;  // 0: free
  std::vector<Job*> jobs_;
  size_t used_ = 0;
};

struct JobQueue::Index {
  explicit Index(Logger& log) : log(log), undeleted(log) {}

  // A job file that was not taken in: why (0 when it was read and refused
  // for what it says) and the file as it was then.
  struct Refused {
    std::string path;
    ApiRet rc = NO_ERROR;
    FileFacts facts;
  };
  // Refused files by their path, looked up without making a folded copy.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return static_cast<size_t>(FoldedHash(path)); }
  };
  struct PathEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return FoldedEqual(a, b); }
  };

  void add(Job& job);
  void remove(Job& job);
  bool holdsFile(const std::string& path) const;
  // Moves the paths of `paths` that no queued job was taken in from to the
  // front, in their order; answers how many there are.
  size_t keepUnqueued(std::vector<std::string>& paths, size_t count) const;

  // Whether a job file read for intake (and not queued) is to be taken
  // in: not the file of a job that has left the queue, nor the very file
  // refused before (it is looked at, not read, until it changes), nor one
  // that could not be read (a link, a FIFO, larger than kMaxJobFileBytes:
  // reported once while it stays so).
  bool admits(const JobFileRead& file);
  void refuse(const std::string& path, const FileFacts& facts);
  void accept(const std::string& path) {
    if (refused.empty()) return;
    auto it = refused.find(std::string_view(path));
    if (it != refused.end()) refused.erase(it);
  }
  // A file that the HookOnAddJob hook kept out; true the first time for the
  // file as it is, so that it is counted once however often it is offered.
  bool firstIgnore(const std::string& path, const FileFacts& facts);
  // The regular pass's looks at the files remembered here, taken without
  // the queue's lock: copied under it (rememberedFiles), looked at without
  // it (LookAt), and settled under it again (settle): refused and ignored
  // files that are gone are forgotten, so that a new file of the same name
  // is reported again, and the undeleted files are deleted at last. An entry
  // remembered anew meanwhile waits for the next pass.
  struct FileLooks {
    struct Seen {
      std::string path;
      FileFacts facts;
      bool gone = false;
    };
    std::vector<Seen> refused, ignored;
    std::vector<UndeletedFiles::Retry> undeleted;
  };
  FileLooks rememberedFiles() const;
  static void LookAt(FileLooks& looks);
  void settle(const FileLooks& looks);

  // Calls `visit` for every queued job whose user and URL may fold to these
  // (the caller checks each one).
  template <typename Visit>
  void forEachNamed(const std::string& user, const std::string& url, Visit visit) const {
    byUserUrl.any(UserUrlHash(user, url), [&](Job* job) {
      visit(job);
      return false;
    });
  }

  static uint64_t UserUrlHash(std::string_view user, std::string_view url);

  Logger& log;
  JobHashTable byUserUrl;
  JobHashTable files;  // by job file name
  std::unordered_map<std::string, Refused, PathHash, PathEqual> refused;  // by path
  UndeletedFiles undeleted;  // files of jobs that left the queue
  std::unordered_map<std::string, FileFacts, PathHash, PathEqual> ignored;  // by path
};
