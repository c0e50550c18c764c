#ifndef TESSELA_TEXTFILEWRITING_H
#define TESSELA_TEXTFILEWRITING_H

// A buffered text file that remembers whether any write failed, for the text writers
// (vtkTextPolyDataWriter and its subclasses).

#include <cstddef>
#include <cstdio>
#include <string>

class vtkPolyData;

namespace tessela
{

namespace TextFileWriting
{
// A text file opened for writing (truncating). Every write goes through Print or Write; Close
// reports whether everything reached the file.
class OutputFile
{
public:
  explicit OutputFile(const std::string& fileName);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return this->File != nullptr; }
  // printf-style output; a failure is remembered.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Raw bytes, for the binary sections some formats put after a text header; a failure is
  // remembered.
  void Write(const void* bytes, std::size_t count);
  // Closes the file; false when any write or the close itself failed.
  bool Close();

private:
  std::FILE* File = nullptr;
  bool Failed = false;
};
}

}

#endif
