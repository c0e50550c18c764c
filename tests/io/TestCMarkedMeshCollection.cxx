/*
 * Checks how an XML list of meshes is read into a CMarkedMeshCollection, including the texts it
 * prints. ReadCollection writes the given text to a temporary file, runs Read on it and returns
 * the success flag together with the captured stdout and stderr. The tests then query the
 * collection by index and compare both streams, because the mesh count and illegal indices are
 * reported on stdout and read faults on stderr.
 */
#include "io/CMarkedMeshCollection.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
struct ReadResult
{
  bool Success = false;
  std::string Out;
  std::string Err;
};

ReadResult ReadCollection(CMarkedMeshCollection& collection, const std::string& text)
{
  TemporaryDirectory folder;
  const std::string name = folder.File("collection.xml");
  TestSupport::WriteTextFile(name, text);
  // The toolkit's own parse errors go to its log, apart from the reader's one line.
  TestSupport::ToolkitMessages messages;
  // Both captures have to start before Read and be ended after it, since googletest refuses a
  // second capture of a stream that is still being captured.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReadResult result;
  result.Success = collection.Read(name);
  result.Out = testing::internal::GetCapturedStdout();
  result.Err = testing::internal::GetCapturedStderr();
  return result;
}
}

TEST(CMarkedMeshCollection, ReadsMeshesInFileOrder)
{
  CMarkedMeshCollection collection;
  const ReadResult result = ReadCollection(collection,
    "<?xml version=\"1.0\"?>\n"
    "<Collection>\n"
    "  <Mesh>\n"
    "    <files reference=\"1\" name=\"a.vtk\" landmarks=\"a.pp\" orgname=\"a_tex.obj\"/>\n"
    "    <MarkerValue value=\"3\"/>\n"
    "    <Comment text=\"ignored\"/>\n"
    "    <MarkerValue value=\"-7\"/>\n"
    "  </Mesh>\n"
    "  <Other/>\n"
    "  <Mesh>\n"
    "    <files reference=\"0\" name=\"b.vtk\"/>\n"
    "    <files reference=\"2\"/>\n"
    "  </Mesh>\n"
    "  <Mesh/>\n"
    "</Collection>\n");
  ASSERT_TRUE(result.Success) << result.Err;
  // The count includes the empty Mesh element but not Other.
  EXPECT_EQ(result.Out, "Read 3 mesh settings\n");
  ASSERT_EQ(collection.GetNumberOfMeshes(), 3);
  const CMarkedMesh first = collection.GetMesh(0);
  EXPECT_EQ(first.Name, "a.vtk");
  EXPECT_EQ(first.LandmarkFile, "a.pp");
  EXPECT_EQ(first.OrgName, "a_tex.obj");
  // Values collect over all MarkerValue elements of the mesh in file order, with the Comment
  // between them ignored.
  EXPECT_EQ(first.MarkerValues, (std::vector<int>{ 3, -7 }));
  EXPECT_EQ(first.Reference, 1);
  // A later "files" element overwrites only what it carries.
  const CMarkedMesh second = collection.GetMesh(1);
  EXPECT_EQ(second.Name, "b.vtk");
  EXPECT_EQ(second.Reference, 2);
  EXPECT_TRUE(second.MarkerValues.empty());
  const CMarkedMesh third = collection.GetMesh(2);
  // A mesh without a files element is valid and keeps the defaults, so its reference cannot be
  // told from a 0 given in the file.
  EXPECT_EQ(third.Reference, 0);
  EXPECT_EQ(third.Name, "");
}

TEST(CMarkedMeshCollection, EmptyCollectionAndIllegalIndices)
{
  CMarkedMeshCollection collection;
  const ReadResult result = ReadCollection(collection, "<Collection></Collection>");
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.Out, "Read 0 mesh settings\n");
  testing::internal::CaptureStdout();
  // An illegal index prints a message and returns a mesh with default values. Both calls run under
  // one capture, so their two lines arrive in one string.
  const CMarkedMesh none = collection.GetMesh(0);
  const CMarkedMesh negative = collection.GetMesh(-1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Illegal mesh number\nIllegal mesh number\n");
  EXPECT_EQ(none.Name, "");
  EXPECT_EQ(negative.Reference, 0);
}

TEST(CMarkedMeshCollection, ReportsFaults)
{
  struct Case
  {
    const char* What;
    const char* Text;
    const char* Error;
    int MeshesKept;
  };
  // A mesh with a fault is not added, while those finished before it stay: in the third case the
  // first mesh is kept and the second is not. Text that is not well-formed XML leaves no mesh,
  // even if a Mesh element was opened.
  const Case cases[] = {
    { "not XML", "Mesh files reference 1", "problem parsing ", 0 },
    { "unclosed element", "<Collection><Mesh>", "problem parsing ", 0 },
    { "files without reference",
      "<C><Mesh><files reference=\"1\"/></Mesh><Mesh><files name=\"x\"/></Mesh></C>",
      "problem parsing reference attribute\n", 1 },
    { "non-numeric reference", "<C><Mesh><files reference=\"one\"/></Mesh></C>",
      "problem parsing reference attribute\n", 0 },
    { "marker without value", "<C><Mesh><MarkerValue/></Mesh></C>",
      "problem parsing MarkerValue attribute\n", 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    CMarkedMeshCollection collection;
    const ReadResult result = ReadCollection(collection, c.Text);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Err.rfind(c.Error, 0), 0u) << result.Err;
    // Exactly one line break means that a fault is reported once, in a single line.
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_EQ(collection.GetNumberOfMeshes(), c.MeshesKept);
  }
  CMarkedMeshCollection collection;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(collection.Read("/nonexistent/collection.xml"));
  EXPECT_EQ(
    testing::internal::GetCapturedStderr(), "problem parsing /nonexistent/collection.xml\n");
}

}
