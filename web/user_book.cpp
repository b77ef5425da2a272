/*
 * Reads, checks and rewrites the file of web accounts. Lookups go through UserBook, which keeps
 * the parsed users in memory and reads the file again when its facts have changed. Changes bypass
 * that copy: they load the whole file, edit the list and replace the file, and a UserBook notices
 * at its next question. Passwords are kept as salted, deliberately slow hashes, tokens as plain
 * digests that can be compared directly.
 */
#include "web/user_book.h"

#include <sodium.h>

#include "daemon/config/text_helpers.h"
#include "daemon/queue/job_request.h"
#include "platform/accounts.h"

namespace {

constexpr size_t kMaxUsersFile = 4 * 1024 * 1024;
constexpr std::string_view kTokenPrefix = "qw_";

std::string Hex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex also writes a closing NUL, so 32 bytes need room for 65 characters; the NUL is
  // then dropped, leaving 64.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

// The users of the file now; none when it cannot be read (a missing file
// has no users).
std::optional<std::vector<WebUser>> LoadUsers(const std::string& path) {
  std::string text;
  FileFacts facts;
  ApiRet rc = ReadPlacedFile(path, kMaxUsersFile, text, facts);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::vector<WebUser>{};
  // Kept apart from an empty list, so that a caller does not replace a file it could not read with
  // one that holds only its own change.
  if (rc != NO_ERROR) return std::nullopt;
  return ParseUsers(text);
}

ApiRet StoreUsers(const std::string& path, const std::vector<WebUser>& users) {
  const std::string text = FormatUsers(users);
  // The new file lies beside the old one, so replacing it stays within one directory, and the
  // random part keeps two writers from sharing a name.
  const std::string fresh = path + "." + RandomHex64() + ".new";
  // The service reads the file as its own account: an administrator's
  // change (as root) leaves it with the owner and group it had.
  FileFacts before;
  File old;
  const bool existed = old.openPlaced(path, before) == NO_ERROR;
  old.close();
  File file;
  ApiRet rc = file.open(fresh, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc != NO_ERROR) return rc;
  // Mode and owner are settled before the first byte is written, so the hashes are never in the
  // file under wider rights.
  rc = SetFileMode(fresh, 0600);
  if (rc == NO_ERROR && existed && DaemonUserId() == 0) rc = file.giveTo(before.owner, before.group);
  if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
  // The data must be on disk before the file takes the old one's place, or a crash could leave the
  // users file empty or cut short.
  if (rc == NO_ERROR) rc = file.sync();
  file.close();
  if (rc == NO_ERROR) rc = ReplaceFile(fresh, path);
  // After a failure at any step the old users file is still in place and only the new one is
  // removed.
  if (rc != NO_ERROR) (void)DeleteFile(fresh);
  return rc;
}

}  // namespace

std::vector<WebUser> ParseUsers(std::string_view text) {
  std::vector<WebUser> users;
  std::string_view rest = text;
  std::string_view line;
  while (NextLine(rest, line, ";")) {
    std::string_view name, role, hash, token;
    // Words count from 1: in "nobody operator H T1 T2" the hash is word 3 and the tokens are words
    // 4 and 5. A line with fewer than three words is skipped.
    if (!NextWord(line, 1, name) || !NextWord(line, 2, role) || !NextWord(line, 3, hash)) continue;
    if (role != "user" && role != "operator") continue;
    WebUser user{std::string(name), role == "operator", std::string(hash), {}};
    for (int n = 4; NextWord(line, n, token); ++n) user.tokenHashes.emplace_back(token);
    users.push_back(std::move(user));
  }
  return users;
}

// Writes the word order that ParseUsers reads. Only parsed users come back out, so a rewrite drops
// other comments and lines that were skipped.
std::string FormatUsers(const std::vector<WebUser>& users) {
  std::string text = "; QarvelWeb users: NAME ROLE PASSWORD-HASH [TOKEN-HASH ...]\n";
  for (const WebUser& user : users) {
    text += user.name + (user.isOperator ? " operator " : " user ") + user.passwordHash;
    for (const std::string& token : user.tokenHashes) text += " " + token;
    text += "\n";
  }
  return text;
}

// sodium_init answers 0 the first time and 1 when it has already run; only a negative result is a
// failure.
bool StartCrypto() { return sodium_init() >= 0; }

std::string HashPassword(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  // The result string carries its own random salt and cost settings, so the same password hashes
  // differently each time and can only be checked with PasswordMatches.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return hash;
}

bool PasswordMatches(std::string_view hash, std::string_view password) {
  // crypto_pwhash_STRBYTES includes the closing NUL, so a genuine hash is always shorter. The copy
  // below supplies the NUL that a string_view need not have.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

std::string NewToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return std::string(kTokenPrefix) + Hex(bytes, sizeof bytes);
}

// No salt or key goes in, so a token always gives the same digest and can be found by it. A fast
// hash is enough because a token holds 32 random bytes, unlike a password.
std::string TokenHash(std::string_view token) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return Hex(digest, sizeof digest);
}

std::string RandomSecret() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

bool SameSecret(std::string_view a, std::string_view b) {
  // sodium_memcmp takes a single length, so the sizes must agree before it may run.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void UserBook::refresh() {
  FileFacts now;
  File file;
  ApiRet rc = file.openPlaced(path_, now);
  if (rc != NO_ERROR) {
    // Gone or unreadable: nobody may log in until it is back.
    users_.clear();
    read_ = false;
    return;
  }
  // Facts and text come from the same open file, so the facts kept always belong to the users
  // parsed with them. With read_ false the file is read even if its facts are unchanged.
  if (read_ && now.sameFile(facts_)) return;
  std::string text;
  if (file.readCapped(kMaxUsersFile, text) != NO_ERROR) {
    users_.clear();
    read_ = false;
    return;
  }
  users_ = ParseUsers(text);
  facts_ = now;
  read_ = true;
}

std::optional<WebUser> UserBook::find(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  for (const WebUser& user : users_)
    if (user.name == name) return user;
  return std::nullopt;
}

std::optional<WebUser> UserBook::findByToken(std::string_view token) {
  // Text without the prefix cannot be a token, which saves the hash and the look at the file.
  if (token.substr(0, kTokenPrefix.size()) != kTokenPrefix) return std::nullopt;
  const std::string hash = TokenHash(token);
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  for (const WebUser& user : users_)
    for (const std::string& kept : user.tokenHashes)
      if (SameSecret(kept, hash)) return user;
  return std::nullopt;
}

std::optional<WebUser> UserBook::checkPassword(std::string_view name, std::string_view password) {
  // A hash to check against when the name is unknown, made once.
  static const std::string decoy = HashPassword(RandomSecret());
  // find returns a copy and releases the mutex, so the slow password check does not hold up other
  // lookups.
  std::optional<WebUser> user = find(name);
  const bool matches = PasswordMatches(user ? user->passwordHash : decoy, password);
  if (!user || !matches) return std::nullopt;
  return user;
}

ApiRet SaveUser(const std::string& path, const WebUser& user) {
  std::optional<std::vector<WebUser>> users = LoadUsers(path);
  if (!users) return ERROR_ACCESS_DENIED;
  bool replaced = false;
  for (WebUser& kept : *users) {
    if (kept.name != user.name) continue;
    kept.isOperator = user.isOperator;
    kept.passwordHash = user.passwordHash;  // its tokens stay
    replaced = true;
  }
  // A new user is added whole, including any token hashes it brings; for a known name those are
  // ignored.
  if (!replaced) users->push_back(user);
  return StoreUsers(path, *users);
}

ApiRet RemoveUser(const std::string& path, std::string_view name) {
  std::optional<std::vector<WebUser>> users = LoadUsers(path);
  if (!users) return ERROR_ACCESS_DENIED;
  const size_t before = users->size();
  std::erase_if(*users, [&](const WebUser& user) { return user.name == name; });
  // An unchanged size means nobody had that name, and the file is left untouched.
  if (users->size() == before) return ERROR_FILE_NOT_FOUND;
  return StoreUsers(path, *users);
}

ApiRet AddToken(const std::string& path, std::string_view name, std::string& token) {
  std::optional<std::vector<WebUser>> users = LoadUsers(path);
  if (!users) return ERROR_ACCESS_DENIED;
  for (WebUser& user : *users) {
    if (user.name != name) continue;
    // The caller gets the token itself here and the file only its hash, so it cannot be shown
    // again later. It is valid only if the store below succeeds.
    token = NewToken();
    user.tokenHashes.push_back(TokenHash(token));
    return StoreUsers(path, *users);
  }
  return ERROR_FILE_NOT_FOUND;
}
