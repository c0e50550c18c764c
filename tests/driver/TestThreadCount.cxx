// Whole runs on one and on several threads: the parallel stages split their work so that the
// arithmetic does not depend on the split, so every written file must be the same, byte for
// byte. Also the --threads and --timings options themselves.

#include "io/GeometryFiles.h"
#include "support/TestSupport.h"

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
// Every regular file of a folder by name, with its content.
std::map<std::string, std::string> ReadFolder(const std::string& folder)
{
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    if (entry.is_regular_file())
    {
      files[entry.path().filename().string()] = TestSupport::ReadTextFile(entry.path().string());
    }
  }
  return files;
}
}

TEST(ThreadCount, OneAndManyThreadsWriteTheSameFiles)
{
  // An open cap with noise: cropping, the banded levels and the remesher's boundary handling all
  // take part. Outputs: surface, full surface, oriented data, aggressive crop, distance field.
  TemporaryDirectory folder;
  const std::string input = folder.File("cap.ply");
  ASSERT_TRUE(WriteGeometry(input, TestSupport::MakeSphericalCapCloud(3000, 10.0, 1.2, 0.03, 5)));
  std::map<int, std::map<std::string, std::string>> outputs;
  for (const int threads : { 1, 3 })
  {
    const std::string out = folder.File("threads" + std::to_string(threads));
    std::filesystem::create_directory(out);
    const ProcessResult run =
      RunTessela({ "-i", input, "-o", out + "/Result.ply", "-f", "-d", "-g", "-F", "-s", "100000",
                   "--threads", std::to_string(threads) },
        folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    outputs[threads] = ReadFolder(out);
    // The distance levels use as many threads as asked for, the calling one among them.
    const bool banded =
      run.StandardOutput.find("Running banded distance computation using ") != std::string::npos;
    EXPECT_EQ(banded, threads > 1);
    if (threads > 1)
    {
      EXPECT_NE(run.StandardOutput.find("Running banded distance computation using " +
                                        std::to_string(threads) + " threads\n"),
        std::string::npos);
    }
  }
  const auto& one = outputs[1];
  const auto& many = outputs[3];
  ASSERT_GE(one.size(), 5u);
  ASSERT_EQ(one.size(), many.size());
  for (const auto& [name, content] : one)
  {
    SCOPED_TRACE(name);
    ASSERT_EQ(many.count(name), 1u);
    EXPECT_FALSE(content.empty());
    EXPECT_TRUE(content == many.at(name)); // not EXPECT_EQ: binary files make unreadable reports
  }
}

TEST(ThreadCount, TimingsTableAndThreadOption)
{
  TemporaryDirectory folder;
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(WriteGeometry(input, TestSupport::MakeSphereCloud(3000, 10.0, 0.02, 3)));
  {
    SCOPED_TRACE("--timings");
    const ProcessResult run = RunTessela(
      { "-i", input, "-o", folder.File("r.ply"), "-s", "100000", "--timings", "--threads", "2" },
      folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    const std::string& out = run.StandardOutput;
    const auto table = out.find("Stage timings (wall clock; a stage includes the steps timed "
                                "inside it; cores: CPU time over wall time)\nStage ");
    ASSERT_NE(table, std::string::npos);
    // The main stages appear after the heading, each with its runs, seconds and share.
    for (const char* stage :
      { "Estimating normals", "MRF Regularisation", "Marching cubes", "Remesh", "Crop surface",
        "Orienting surfaces", "Counting points left out", "Whole run" })
    {
      SCOPED_TRACE(stage);
      EXPECT_NE(out.find(std::string("\n") + stage + " ", table), std::string::npos);
    }
    EXPECT_NE(out.find("100.0%\n", table), std::string::npos);
  }
  {
    SCOPED_TRACE("no --timings");
    const ProcessResult run =
      RunTessela({ "-i", input, "-o", folder.File("q.ply"), "-s", "100000" }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    EXPECT_EQ(run.StandardOutput.find("Stage timings"), std::string::npos);
  }
  {
    SCOPED_TRACE("negative thread count");
    const ProcessResult run =
      RunTessela({ "-i", input, "-o", folder.File("n.ply"), "--threads", "-2" }, folder.Path());
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.StandardError, "The number of threads (--threads) must be 0 or more, not -2\n");
    EXPECT_FALSE(TestSupport::FileExists(folder.File("n.ply")));
  }
}

}
