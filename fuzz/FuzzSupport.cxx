/*
 * Silences toolkit and stream output for a fuzzing process and turns an input held in memory into
 * a file that a reader can open by name.
 */
#include "FuzzSupport.h"

#include <vtkLogger.h>
#include <vtkObject.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tessela
{

namespace FuzzSupport
{
void Quiet()
{
  vtkObject::GlobalWarningDisplayOff();
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
  // Static, because both streams keep writing into this buffer after the function has returned.
  static std::ostringstream discarded;
  std::cout.rdbuf(discarded.rdbuf());
  std::cerr.rdbuf(discarded.rdbuf());
}

std::string WriteInput(const std::uint8_t* data, std::size_t size, const std::string& extension)
{
  const std::filesystem::path folder =
    std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  const std::string name =
    (folder / ("tessela-fuzz-" + std::to_string(getpid()) + "." + extension)).string();
  // Truncating matters: later inputs of this process with the same extension reuse the name.
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return name;
}
}

}
