// Shared pieces of the configuration tests: a temporary folder of their own,
// files written into it, and the lines of a log file read back.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class ConfigTempDir {
 public:
  ConfigTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qarvel-config-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ConfigTempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ConfigTempDir(const ConfigTempDir&) = delete;
  ConfigTempDir& operator=(const ConfigTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct LoggedLine {
  uint32_t code;
  std::string text;
};

// The coded lines of a log (" 07 Mar 14:05:09 [000] text" CR LF); the empty
// lines that follow a system message text are left out.
inline std::vector<LoggedLine> ReadLogLines(const std::string& path) {
  // " dd Mon hh:mm:ss [" is 18 characters; the code runs to "] ".
  auto parse = [](const std::string& line, LoggedLine& out) {
    const std::string shape = " 99 AAA 99:99:99 [";  // 9 a digit, A a letter
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      char c = line[i];
      bool fits = shape[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                  : shape[i] == 'A' ? std::isalpha(static_cast<unsigned char>(c)) != 0
                                    : c == shape[i];
      if (!fits) return false;
    }
    size_t close = line.find("] ", shape.size());
    if (close == std::string::npos || close - shape.size() < 3) return false;
    std::string code = line.substr(shape.size(), close - shape.size());
    if (code.find_first_not_of("0123456789") != std::string::npos) return false;
    out = {static_cast<uint32_t>(std::stoul(code)), line.substr(close + 2)};
    return true;
  };
  std::vector<LoggedLine> lines;
  std::string text = ReadTextFile(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    LoggedLine line;
    if (parse(text.substr(start, end - start), line)) lines.push_back(line);
    start = end + 2;
  }
  return lines;
}
