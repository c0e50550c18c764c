/*
 * Checks how landmark files in XML are read into a CLandmarkCollection and what the collection
 * gives back. ReadLandmarks writes the text to a temporary marks.pp, runs Read on it and can hand
 * back what went to stderr; LandmarkFile builds inputs from a list of active flags. The tests then
 * look at ids, poly data, the indices active in two collections, and the one-line errors of failed
 * reads.
 */
#include "io/CLandmarkCollection.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
bool ReadLandmarks(CLandmarkCollection& landmarks,
  const std::string& text,
  std::string* errors = nullptr)
{
  TemporaryDirectory folder;
  const std::string name = folder.File("marks.pp");
  TestSupport::WriteTextFile(name, text);
  // The toolkit's own parse errors go to its log, apart from the reader's one line.
  TestSupport::ToolkitMessages messages;
  // googletest allows one stderr capture at a time, so each has to be ended by GetCapturedStderr
  // before the next one starts. Without an errors argument the text is dropped.
  testing::internal::CaptureStderr();
  const bool success = landmarks.Read(name);
  const std::string err = testing::internal::GetCapturedStderr();
  if (errors)
  {
    *errors = err;
  }
  return success;
}

// n landmarks whose active flags are given.
std::string LandmarkFile(const std::vector<int>& active)
{
  std::string text = "<!DOCTYPE PickedPoints>\n<PickedPoints>\n <DocumentData/>\n";
  for (std::size_t i = 0; i < active.size(); ++i)
  {
    text += " <point x=\"" + std::to_string(i) + "\" y=\"0.5\" z=\"-1e-3\" active=\"" +
            std::to_string(active[i]) + "\" name=\"L" + std::to_string(i) + "\"/>\n";
  }
  return text + "</PickedPoints>\n";
}
}

TEST(CLandmarkCollection, ReadsPointsInOrderWithIds)
{
  CLandmarkCollection landmarks;
  ASSERT_TRUE(ReadLandmarks(landmarks,
    "<PickedPoints><point x=\"1.5\" y=\"2\" z=\"-3\" active=\"1\" name=\"nose\"/>"
    "<other x=\"9\"/><point x=\"0\" y=\"0\" z=\"1e2\" active=\"0\"/></PickedPoints>"));
  // The other element is skipped although it has an x, and it uses up no id: the next point gets
  // id 2.
  ASSERT_EQ(landmarks.GetNumberOfLandmarks(), 2);
  const CLandmark nose = landmarks.GetLandmark(0);
  EXPECT_EQ(nose.Id, 1);
  EXPECT_EQ(nose.Name, "nose");
  EXPECT_EQ(nose.Position[0], 1.5);
  EXPECT_EQ(nose.Position[2], -3.0);
  EXPECT_EQ(nose.Active, 1);
  const CLandmark second = landmarks.GetLandmark(1);
  EXPECT_EQ(second.Id, 2);
  EXPECT_EQ(second.Name, "");
  EXPECT_EQ(second.Position[2], 100.0);
  EXPECT_EQ(second.Active, 0);
  // Index 2 is past the end. The result is an inactive placeholder, and its id of -1 tells it from
  // real landmarks, whose ids start at 1.
  const CLandmark outside = landmarks.GetLandmark(2);
  EXPECT_EQ(outside.Id, -1);
  EXPECT_EQ(outside.Active, 0);
  EXPECT_EQ(outside.Position[0], 0.0);
}

TEST(CLandmarkCollection, InactiveLandmarksStayInThePolyDataAndLeaveCommonIndices)
{
  CLandmarkCollection five;
  ASSERT_TRUE(ReadLandmarks(five, LandmarkFile({ 1, 0, 1, 1, 1 })));
  CLandmarkCollection three;
  ASSERT_TRUE(ReadLandmarks(three, LandmarkFile({ 1, 1, 1 })));
  // Only indices below the shorter length count; index 1 is inactive in the first.
  EXPECT_EQ(five.CommonActiveIndices(three), (std::vector<int>{ 0, 2 }));
  EXPECT_EQ(three.CommonActiveIndices(five), (std::vector<int>{ 0, 2 }));

  vtkSmartPointer<vtkPolyData> points = five.ToPolyData();
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->GetNumberOfPoints(), 5);
  EXPECT_EQ(points->GetNumberOfVerts(), 5);
  vtkDataArray* active = points->GetPointData()->GetScalars();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetComponent(1, 0), 0.0);
  EXPECT_EQ(active->GetComponent(4, 0), 1.0);
  // Landmark i has x = i, so x = 3 at point 3 proves that the inactive landmark 1 was not dropped;
  // otherwise landmark 4 would be here.
  EXPECT_EQ(points->GetPoint(3)[0], 3.0);
  // Exact equality needs points stored in double precision, as a float would round 0.001.
  EXPECT_EQ(points->GetPoint(3)[2], -1e-3);

  CLandmarkCollection empty;
  ASSERT_TRUE(ReadLandmarks(empty, "<PickedPoints/>"));
  EXPECT_EQ(empty.ToPolyData(), nullptr);
  EXPECT_TRUE(empty.CommonActiveIndices(five).empty());
}

TEST(CLandmarkCollection, ReportsFaultsAndKeepsWhatWasRead)
{
  struct Case
  {
    const char* What;
    const char* Point; // the second landmark's element
    const char* Error;
  };
  // The landmark before the faulty one is valid, so one landmark has to remain in each case. 1e999
  // exceeds the range of a double and counts as a fault, not as infinity.
  const Case cases[] = {
    { "missing x", "<point y=\"1\" z=\"1\" active=\"1\"/>", "problem parsing x coord\n" },
    { "non-numeric y", "<point x=\"1\" y=\"abc\" z=\"1\" active=\"1\"/>",
      "problem parsing y coord\n" },
    { "z out of range", "<point x=\"1\" y=\"1\" z=\"1e999\" active=\"1\"/>",
      "problem parsing z coord\n" },
    { "missing active", "<point x=\"1\" y=\"1\" z=\"1\"/>", "problem parsing active attribute\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    CLandmarkCollection landmarks;
    std::string errors;
    EXPECT_FALSE(ReadLandmarks(landmarks,
      std::string("<P><point x=\"0\" y=\"0\" z=\"0\" active=\"1\"/>") + c.Point + "</P>", &errors));
    EXPECT_EQ(errors, c.Error);
    EXPECT_EQ(landmarks.GetNumberOfLandmarks(), 1);
  }
  CLandmarkCollection landmarks;
  std::string errors;
  EXPECT_FALSE(ReadLandmarks(landmarks, "<P><point", &errors));
  // With a start of 0, rfind can match only at the beginning. The folder's path is not fixed, so
  // just the beginning and the end of the line are compared.
  EXPECT_EQ(errors.rfind("problem parsing /", 0), 0u) << errors;
  EXPECT_NE(errors.find("marks.pp\n"), std::string::npos) << errors;
}

}
