#ifndef TESSELA_READERSUPPORT_H
#define TESSELA_READERSUPPORT_H

// Fixtures for the tests of the file readers: reading a text written to a fresh file, and
// comparing a 3-component array with its expected tuples.

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <string>
#include <vector>

class vtkDataArray;

namespace tessela
{

namespace TestSupport
{
// What a reader made of a file: its output and the toolkit messages it raised meanwhile.
struct ReaderRun
{
  vtkSmartPointer<vtkPolyData> Output;
  std::string Errors;
};

// Writes text to a file called fileName in a fresh temporary folder and lets reader read it.
template <typename Reader>
ReaderRun ReadText(Reader* reader, const std::string& fileName, const std::string& text)
{
  TemporaryDirectory folder;
  const std::string name = folder.File(fileName);
  WriteTextFile(name, text);
  ToolkitMessages messages;
  reader->SetFileName(name.c_str());
  reader->Update();
  return { reader->GetOutput(), messages.Text() };
}

// Expects array to hold exactly the expected tuples, each component within tolerance.
void ExpectTriples(vtkDataArray* array,
  const std::vector<std::array<double, 3>>& expected,
  double tolerance);
}

}

#endif
