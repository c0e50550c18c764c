// The failures every text writer shares: each case runs once for every writer built on
// vtkTextPolyDataWriter, and checks the return of Write, the error code, the message and that no
// file is left behind.

#include "io/vtkARANZWriter.h"
#include "io/vtkRawPolyWriter.h"
#include "io/vtkTextPolyDataWriter.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkErrorCode.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
struct Writer
{
  const char* Name;
  vtkSmartPointer<vtkTextPolyDataWriter> (*Make)();
};

template <typename Concrete>
vtkSmartPointer<vtkTextPolyDataWriter> Make()
{
  return vtkSmartPointer<Concrete>::New();
}

const Writer Writers[] = {
  { "vtkARANZWriter", Make<vtkARANZWriter> },
  { "vtkRawPolyWriter", Make<vtkRawPolyWriter> },
};
}

TEST(vtkTextPolyDataWriter, FailuresSetTheErrorCodeSayWhyAndLeaveNoFile)
{
  TemporaryDirectory folder;
  const vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(10, 1.0, 0.0, 1);
  vtkNew<vtkPolyData> empty;
  struct Case
  {
    const char* What;
    vtkPolyData* Input;
    std::string FileName; // empty: none set
    unsigned long ErrorCode;
    std::string Message;
  };
  const std::string missingFolder = folder.File("no/such/folder.txt");
  const Case cases[] = {
    { "no points", empty, folder.File("empty.txt"), vtkErrorCode::UnknownError,
      "No data to write!" },
    { "no file name", cloud, "", vtkErrorCode::NoFileNameError,
      "Please specify FileName to write" },
    { "no folder", cloud, missingFolder, vtkErrorCode::CannotOpenFileError,
      "Couldn't open file: " + missingFolder },
  };
  for (const Writer& kind : Writers)
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(kind.Name) + ", " + c.What);
      TestSupport::ToolkitMessages messages;
      vtkSmartPointer<vtkTextPolyDataWriter> writer = kind.Make();
      writer->SetInputData(c.Input);
      writer->SetFileName(c.FileName.empty() ? nullptr : c.FileName.c_str());
      EXPECT_EQ(writer->Write(), 0);
      EXPECT_EQ(writer->GetErrorCode(), c.ErrorCode);
      EXPECT_TRUE(messages.Contains(c.Message)) << messages.Text();
      if (!c.FileName.empty())
      {
        EXPECT_FALSE(TestSupport::FileExists(c.FileName));
      }
    }
  }
}

TEST(vtkTextPolyDataWriter, DeletesTheFileWhenTheDiskIsFull)
{
  // /dev/full accepts the open and fails every write, the way a full disk does; the writer
  // then removes what it names, so a copy of the device node is used (needs root for mknod,
  // skipped otherwise).
  TemporaryDirectory folder;
  const vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(10, 1.0, 0.0, 1);
  for (const Writer& kind : Writers)
  {
    SCOPED_TRACE(kind.Name);
    const std::string full = folder.File(std::string(kind.Name) + ".txt");
    if (std::system(("mknod " + full + " c 1 7 2>/dev/null").c_str()) != 0)
    {
      GTEST_SKIP() << "cannot make a full device here";
    }
    TestSupport::ToolkitMessages messages;
    vtkSmartPointer<vtkTextPolyDataWriter> writer = kind.Make();
    writer->SetInputData(cloud);
    writer->SetFileName(full.c_str());
    EXPECT_EQ(writer->Write(), 0);
    EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::OutOfDiskSpaceError);
    EXPECT_TRUE(messages.Contains("Ran out of disk space; deleting file: " + full));
    EXPECT_FALSE(TestSupport::FileExists(full));
  }
}

}
