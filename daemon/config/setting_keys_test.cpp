// The configuration reference's key list (docs/configuration.md) against the
// table of setting keys: the same keys, each with the value type, default and
// further page that the table gives it.
#include "daemon/config/setting_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The docs folder of the tree this test was built from.
const fs::path kDocs = fs::path(__FILE__).parent_path().parent_path().parent_path() / "docs";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DocRow {
  std::string value;
  std::string byDefault;
};

// The rows of the table under "## Keys": key name to its Value and Default cells.
std::map<std::string, DocRow> DocumentedKeys() {
  std::map<std::string, DocRow> keys;
  std::istringstream lines(ReadText(kDocs / "configuration.md"));
  std::string line;
  bool inKeys = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) inKeys = line == "## Keys";
    if (!inKeys || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; cells.size() < 3 && std::getline(row, cell, '|');) {
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    if (cells.size() == 3) keys[cells[0].substr(1, cells[0].size() - 2)] = {cells[1], cells[2]};
  }
  return keys;
}

// The word of the Value column for a type.
std::string ValueWord(SettingType type) {
  switch (type) {
    case SettingType::kDirectory:
    case SettingType::kPath: return "path";
    case SettingType::kNumber: return "number";
    case SettingType::kWord: return "word";
    case SettingType::kRestOfLine: return "rest of line";
    case SettingType::kMode: return "octal";
    case SettingType::kVariable: break;
  }
  return "";
}

TEST(SettingKeysDocsTest, TheKeyListNamesEveryKeyAsTheTableDoes) {
  std::map<std::string, DocRow> documented = DocumentedKeys();
  ASSERT_FALSE(documented.empty()) << kDocs;
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (row.type == SettingType::kVariable) {
      EXPECT_EQ(documented.count(row.name), 0u) << row.name << " is no key";
      continue;
    }
    auto found = documented.find(row.name);
    if (found == documented.end()) {
      ADD_FAILURE() << row.name << " is missing from the key list of configuration.md";
      continue;
    }
    const DocRow& doc = found->second;
    EXPECT_EQ(doc.value, ValueWord(row.type)) << row.name;
    EXPECT_EQ(doc.byDefault == "required", row.required) << row.name << ": " << doc.byDefault;
    if (row.type == SettingType::kNumber) {
      const std::string number = std::to_string(row.byDefault);
      // "10", or "none (0)" and "0: off" for a key that is off by default.
      if (row.byDefault != 0) {
        EXPECT_EQ(doc.byDefault.rfind(number, 0), 0u) << row.name << ": " << doc.byDefault;
      } else {
        EXPECT_NE(doc.byDefault.find('0'), std::string::npos) << row.name << ": " << doc.byDefault;
      }
    }
    documented.erase(found);
  }
  for (const auto& [name, doc] : documented) ADD_FAILURE() << name << " is documented but is no key";
}

TEST(SettingKeysDocsTest, EachKeysFurtherPageTellsOfIt) {
  for (const SettingKeyRow& row : SettingKeyRows()) {
    ASSERT_NE(row.page, nullptr) << row.name;
    const std::string page = ReadText(kDocs / row.page);
    EXPECT_NE(page.find(row.name), std::string::npos) << row.name << " in " << row.page;
  }
}

}  // namespace
