/*
 * Cuts path strings at their last separator or last dot without touching the disk; only SameFile
 * asks the file system. GetDirectory and GetShortName share one separator search, while
 * GetExtension and StripExtension look for the dot in the whole path.
 */
#include "common/FileNames.h"

#include <filesystem>

#include <cctype>

namespace tessela
{

namespace
{
std::string::size_type LastSeparator(const std::string& path)
{
  const auto slash = path.rfind('/');
  const auto backslash = path.rfind('\\');
  if (slash == std::string::npos)
  {
    return backslash;
  }
  if (backslash == std::string::npos)
  {
    return slash;
  }
  // With both kinds present the later one wins: in "a/b\c" the backslash at 3 beats the slash at
  // 1, leaving "c" as the short name.
  return slash > backslash ? slash : backslash;
}
}

std::string GetExtension(const std::string& path)
{
  const auto dot = path.rfind('.');
  if (dot == std::string::npos)
  {
    return std::string();
  }
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
  {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}

std::string GetDirectory(const std::string& path)
{
  const auto separator = LastSeparator(path);
  if (separator == std::string::npos)
  {
    return std::string();
  }
  return path.substr(0, separator + 1);
}

std::string StripExtension(const std::string& path)
{
  const auto dot = path.rfind('.');
  if (dot == std::string::npos)
  {
    return path;
  }
  return path.substr(0, dot);
}

std::string GetShortName(const std::string& path)
{
  const auto separator = LastSeparator(path);
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  // Searched after the directory is cut off, so "a.b/c" gives "c" and "a/b.tar.gz" gives "b.tar".
  const auto dot = name.rfind('.');
  if (dot != std::string::npos)
  {
    name.erase(dot);
  }
  return name;
}

bool SameFile(const std::string& first, const std::string& second)
{
  std::error_code error;
  return std::filesystem::equivalent(first, second, error) && !error;
}

}
