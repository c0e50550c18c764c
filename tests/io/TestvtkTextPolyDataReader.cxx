// What every text reader shares: each case runs once for every reader built on
// vtkTextPolyDataReader.

#include "io/vtk3DMDTxtReader.h"
#include "io/vtkARANZReader.h"
#include "io/vtkPolyDataTextReader.h"
#include "io/vtkTextPolyDataReader.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkExecutive.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tessela
{

namespace
{
// One row for each concrete reader; the tests loop over the rows, so a new reader is covered by
// adding a row.
struct Reader
{
  const char* Name;
  vtkSmartPointer<vtkTextPolyDataReader> (*Make)();
  const char* FileNameLabel; // as PrintSelf writes it
};

// The return converts to the base pointer, which compiles only if Concrete derives from
// vtkTextPolyDataReader. Each call makes a new reader, so no state passes between cases.
template <typename Concrete>
vtkSmartPointer<vtkTextPolyDataReader> Make()
{
  return vtkSmartPointer<Concrete>::New();
}

const Reader Readers[] = {
  { "vtkARANZReader", Make<vtkARANZReader>, "File Name: " },
  { "vtk3DMDTxtReader", Make<vtk3DMDTxtReader>, "FileName: " },
  { "vtkPolyDataTextReader", Make<vtkPolyDataTextReader>, "FileName: " },
};
}

TEST(vtkTextPolyDataReader, FailsWithoutAFileNameOrAFileItCanOpen)
{
  TestSupport::TemporaryDirectory folder;
  // The folder "missing" is not created either, so the open must fail.
  const std::string missing = folder.File("missing/scan.txt");
  struct Case
  {
    const char* What;
    std::string FileName; // empty: none set
    std::string Message;
  };
  const Case cases[] = {
    { "no file name", "", "A FileName must be specified." },
    { "no such file", missing, "File " + missing + " not found" },
  };
  for (const Reader& kind : Readers)
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(kind.Name) + ", " + c.What);
      TestSupport::ToolkitMessages messages;
      vtkSmartPointer<vtkTextPolyDataReader> reader = kind.Make();
      reader->SetFileName(c.FileName.empty() ? nullptr : c.FileName.c_str());
      // Goes through the executive because its Update returns a status, while the reader's own
      // Update returns nothing.
      EXPECT_EQ(reader->GetExecutive()->Update(), 0);
      EXPECT_TRUE(messages.Contains(c.Message)) << messages.Text();
      // After a failure the output can still be asked for, and has no points.
      EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 0);
    }
  }
}

// Print calls PrintSelf, which must cope with a null name and write "(none)". The line end in the
// searched text makes sure that nothing follows the name.
TEST(vtkTextPolyDataReader, PrintsTheFileName)
{
  for (const Reader& kind : Readers)
  {
    SCOPED_TRACE(kind.Name);
    vtkSmartPointer<vtkTextPolyDataReader> reader = kind.Make();
    std::ostringstream unnamed;
    reader->Print(unnamed);
    EXPECT_NE(unnamed.str().find(std::string(kind.FileNameLabel) + "(none)\n"), std::string::npos)
      << unnamed.str();
    reader->SetFileName("scan.txt");
    std::ostringstream named;
    reader->Print(named);
    EXPECT_NE(named.str().find(std::string(kind.FileNameLabel) + "scan.txt\n"), std::string::npos)
      << named.str();
  }
}

}
