// Watches that the request stream and its consumer group are still the ones
// the feeder fed from. A Redis server that restarts without its data, or from
// an older copy, comes back without the group or with the group's position
// (its last delivered id) behind what the feeders saw; recreating the group
// then would hand out every entry again. So the highest position seen is
// kept twice: in a file of the feeder's own (QarvelFeed.seen in StateDir) and
// in the server (the key "<Stream>:seen:<Group>", for a feeder whose own file
// is new). A group that is missing or behind raises an alarm and the feeding
// stops until an operator sets the group right (see the scale-out guide).
// A group is created only when nobody has seen one. One thread uses a watch.
#pragma once

#include <string>

#include "feeder/stream_client.h"

class GroupWatch {
 public:
  GroupWatch(std::string stream, std::string group, std::string stateFile);

  // Reads the feeder's own file (a missing one holds nothing).
  [[nodiscard]] ApiRet load();
  // Looks at the group: empty `alarm` when it is fine (created when nobody
  // has seen it), else the reason why the feeding must stop.
  [[nodiscard]] ApiRet check(StreamClient& client, std::string& alarm);
  // The group's position as the server just told it (from a check or a
  // look of the caller's own); kept when it is higher than what was seen.
  [[nodiscard]] ApiRet saw(StreamClient& client, const GroupInfo& info, std::string& alarm);

  // New entries were just read, the first and the last of them given. One
  // at or below the position seen before was handed out again: the group
  // went back between two looks (`alarm` says so).
  void read(const std::string& first, const std::string& last, std::string& alarm);

  const std::string& seen() const { return seen_; }
  std::string seenKey() const { return stream_ + ":seen:" + group_; }

 private:
  std::string stream_;
  std::string group_;
  std::string stateFile_;
  std::string seen_;  // the highest last delivered id seen; empty: none
  std::string stored_;  // what the feeder's own file holds
};
