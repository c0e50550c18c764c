#include "io/ScanList.h"

#include <fstream>
#include <iostream>

namespace tessela
{

namespace
{
// The line without the blanks, tabs and carriage returns around it; a list written on Windows
// ends its lines in CR LF.
std::string Trimmed(const std::string& line)
{
  const char* space = " \t\r\n\f\v";
  const std::string::size_type first = line.find_first_not_of(space);
  if (first == std::string::npos)
  {
    return std::string();
  }
  const std::string::size_type last = line.find_last_not_of(space);
  return line.substr(first, last - first + 1);
}
}

bool ReadScanList(const std::string& listFileName, std::vector<std::string>& names)
{
  names.clear();
  std::ifstream file(listFileName.c_str());
  if (!file)
  {
    std::cerr << "Could not open " << listFileName << " for reading" << std::endl;
    return false;
  }
  // getline also delivers a last line that has no line end.
  std::string line;
  while (std::getline(file, line))
  {
    const std::string name = Trimmed(line);
    if (!name.empty())
    {
      names.push_back(name);
    }
  }
  if (names.size() < 2)
  {
    std::cerr << "Less than 2 filenames read" << std::endl;
    return false;
  }
  std::cout << "Read " << names.size() << " surface names" << std::endl;
  return true;
}

}
