// The page's files (web/page), built into the program. Read-only.
#pragma once

#include <span>
#include <string_view>

struct PageFile {
  const char* path;  // "/index.html"
  const char* contentType;
  std::string_view bytes;
};

std::span<const PageFile> PageFiles();
