/*
 * Lets a writer issue many prints in a row and learn of a failure once, from Close. The first
 * failed write sets a flag that turns later writes into no-ops. A file that never opened behaves
 * alike: writes do nothing and Close returns false.
 */
#include "io/TextFileWriting.h"

#include <cstdarg>

namespace tessela
{

namespace TextFileWriting
{
OutputFile::OutputFile(const std::string& fileName) : File(std::fopen(fileName.c_str(), "w")) {}

OutputFile::~OutputFile()
{
  this->Close();
}

void OutputFile::Print(const char* format, ...)
{
  if (!this->File || this->Failed)
  {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  if (std::vfprintf(this->File, format, arguments) < 0)
  {
    this->Failed = true;
  }
  va_end(arguments);
}

void OutputFile::Write(const void* bytes, std::size_t count)
{
  if (!this->File || this->Failed)
  {
    return;
  }
  if (std::fwrite(bytes, 1, count, this->File) != count)
  {
    this->Failed = true;
  }
}

bool OutputFile::Close()
{
  if (!this->File)
  {
    return false;
  }
  // Buffered data may fail only when flushed, so the close counts as a write.
  const bool flushed = std::ferror(this->File) == 0 && std::fflush(this->File) == 0;
  // Runs even after a failed flush, so the handle is released either way.
  const bool closed = std::fclose(this->File) == 0;
  // Makes a second Close, such as the destructor's, return false instead of closing the handle
  // twice.
  this->File = nullptr;
  return flushed && closed && !this->Failed;
}
}

}
