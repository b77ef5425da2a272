// QarvelWeb's accounts: the users file and the checks of passwords and API
// tokens against it. The file holds one line per user,
//
//   NAME ROLE PASSWORD-HASH [TOKEN-HASH ...]
//
// ROLE is "user" or "operator", PASSWORD-HASH an argon2id string of
// libsodium's crypto_pwhash_str, each TOKEN-HASH the BLAKE2b-256 of a token
// in hexadecimal (a token itself is never stored). ";" starts a comment.
// The file is looked at again at each question, so a user added or removed
// takes effect without a restart. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

struct WebUser {
  std::string name;
  bool isOperator = false;
  std::string passwordHash;
  std::vector<std::string> tokenHashes;
};

// The users of a file's text (lines that are not a user are skipped), and back.
std::vector<WebUser> ParseUsers(std::string_view text);
std::string FormatUsers(const std::vector<WebUser>& users);

// Starts libsodium; false when it cannot work on this machine.
bool StartCrypto();
// An argon2id hash of the password; empty when memory runs out.
std::string HashPassword(std::string_view password);
bool PasswordMatches(std::string_view hash, std::string_view password);
// A new API token ("qw_" and 64 hexadecimal digits) and the hash to keep of it.
std::string NewToken();
std::string TokenHash(std::string_view token);
// 32 random bytes in hexadecimal, for session ids and CSRF tokens.
std::string RandomSecret();
// Compares in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

class UserBook {
 public:
  explicit UserBook(std::string path) : path_(std::move(path)) {}

  std::optional<WebUser> find(std::string_view name);
  std::optional<WebUser> findByToken(std::string_view token);
  // The password of a user who exists matches; an unknown name costs the
  // same time as a wrong password.
  std::optional<WebUser> checkPassword(std::string_view name, std::string_view password);

 private:
  void refresh();  // with mutex_ held

  std::string path_;
  std::mutex mutex_;
  bool read_ = false;
  FileFacts facts_;
  std::vector<WebUser> users_;
};

// The users file changed by the command line (written whole to a new file
// that replaces it, mode 0600). ERROR_FILE_NOT_FOUND: no such user
// (removing, adding a token).
[[nodiscard]] ApiRet SaveUser(const std::string& path, const WebUser& user);
[[nodiscard]] ApiRet RemoveUser(const std::string& path, std::string_view name);
[[nodiscard]] ApiRet AddToken(const std::string& path, std::string_view name, std::string& token);
