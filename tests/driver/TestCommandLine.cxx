#include "driver/CommandLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Parses the arguments in-process, as the entry point does.
bool Parse(std::vector<std::string> arguments, RunOptions& options, bool& align, int& status)
{
  arguments.insert(arguments.begin(), "tessela");
  std::vector<char*> argv;
  for (std::string& argument : arguments)
  {
    argv.push_back(argument.data());
  }
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, align, status);
}
}

TEST(CommandLine, EveryOptionLandsInItsField)
{
  RunOptions options;
  bool align = false;
  int status = -1;
  ASSERT_TRUE(Parse({ "-i", "in.ply", "-o", "out.vtk", "-v", "cam.txt", "-t", "3", "-u", "-m",
                      "1000", "-n", "0", "-N", "12", "-c", "1", "-l", "-p", "1", "-D", "7", "-x",
                      "1.5", "-S", "3.25", "-b", "0.4", "-s", "2000", "-f", "-d", "-g", "-e", "-P",
                      "8", "-M", "2.5", "-F", "-E", "0.75", "-I", "0.125", "-a" },
    options, align, status));
  EXPECT_EQ(options.iname, "in.ply");
  EXPECT_EQ(options.output, "out.vtk");
  EXPECT_EQ(options.camera, "cam.txt");
  EXPECT_EQ(options.type, 3);
  EXPECT_EQ(options.SignedDistance, 0);
  EXPECT_EQ(options.maxN, 1000);
  EXPECT_EQ(options.estnorm, 0);
  EXPECT_EQ(options.NNormal, 12);
  EXPECT_EQ(options.concomp, 1);
  EXPECT_EQ(options.largest, 1);
  EXPECT_EQ(options.Polygoniser, 1);
  EXPECT_EQ(options.prior, 1);
  EXPECT_EQ(options.NDist, 7);
  EXPECT_DOUBLE_EQ(options.xtri, 1.5);
  EXPECT_DOUBLE_EQ(options.SampleFactor, 3.25);
  EXPECT_DOUBLE_EQ(options.Beta, 0.4);
  EXPECT_EQ(options.volsize, 2000);
  EXPECT_TRUE(options.full);
  EXPECT_TRUE(options.normaldata);
  EXPECT_TRUE(options.aggresive);
  EXPECT_TRUE(options.texture);
  EXPECT_EQ(options.Padvoxels, 8);
  EXPECT_DOUBLE_EQ(options.DistMaskValue, 2.5);
  EXPECT_TRUE(options.distancefield);
  EXPECT_DOUBLE_EQ(options.edgelength, 0.75);
  EXPECT_DOUBLE_EQ(options.isovalue, 0.125);
  EXPECT_TRUE(align);
}

TEST(CommandLine, AbsentOptionsKeepTheirDefaults)
{
  RunOptions options;
  bool align = true;
  int status = -1;
  ASSERT_TRUE(Parse({ "--iname", "in.ply", "--output", "out.ply" }, options, align, status));
  const RunOptions defaults;
  EXPECT_EQ(options.camera, "");
  EXPECT_EQ(options.type, defaults.type);
  EXPECT_EQ(options.SignedDistance, 1);
  EXPECT_EQ(options.maxN, -1);
  EXPECT_EQ(options.estnorm, -1);
  EXPECT_EQ(options.NNormal, -1);
  EXPECT_EQ(options.concomp, -1);
  EXPECT_EQ(options.largest, 0);
  EXPECT_EQ(options.NDist, 5);
  EXPECT_DOUBLE_EQ(options.xtri, 1.0);
  EXPECT_DOUBLE_EQ(options.SampleFactor, 2.0);
  EXPECT_DOUBLE_EQ(options.Beta, 0.9);
  EXPECT_EQ(options.volsize, 10000000);
  EXPECT_EQ(options.Padvoxels, 5);
  EXPECT_DOUBLE_EQ(options.DistMaskValue, -1.0);
  EXPECT_DOUBLE_EQ(options.edgelength, -1.0);
  EXPECT_DOUBLE_EQ(options.isovalue, 0.0);
  EXPECT_FALSE(options.full || options.normaldata || options.aggresive || options.texture ||
    options.distancefield);
  EXPECT_FALSE(align);
}

TEST(CommandLine, DispatchesOnTheLowerCasedExtension)
{
  struct DispatchCase
  {
    const char* Input;
    bool Align;
    RunKind Expected;
  };
  const DispatchCase cases[] = {
    { "scan.PLY", false, RunKind::SingleScan },
    { "field.NII", false, RunKind::DistanceFieldMeshing },
    { "field.mhd", false, RunKind::DistanceFieldMeshing },
    { "field.nii.gz", false, RunKind::SingleScan },
    { "list.txt", true, RunKind::MultiMerge },
    { "collection.XML", true, RunKind::Collection },
    { "collection.xml", false, RunKind::SingleScan },
    { "noextension", true, RunKind::MultiMerge },
  };
  for (const DispatchCase& c : cases)
  {
    SCOPED_TRACE(c.Input);
    EXPECT_EQ(ChooseRun(c.Align, c.Input), c.Expected);
  }
}

TEST(CommandLine, ToolkitLogGoesNextToTheInput)
{
  EXPECT_EQ(ToolkitLogPath("C:/data/scan.ply"), "C:/data//Tessela_VTKErrors.log");
  EXPECT_EQ(ToolkitLogPath("C:/data\\sub\\scan.ply"), "C:/data\\sub\\/Tessela_VTKErrors.log");
  // Without a folder the log stays in the current directory rather than at the root.
  EXPECT_EQ(ToolkitLogPath("scan.ply"), "Tessela_VTKErrors.log");
}

TEST(CommandLineProcess, VersionAndHelpEndWithZero)
{
  const TestSupport::ProcessResult version = TestSupport::RunTessela({ "--version" });
  EXPECT_EQ(version.ExitStatus, 0);
  EXPECT_NE(version.StandardOutput.find("3.9.6"), std::string::npos);

  const TestSupport::ProcessResult help = TestSupport::RunTessela({ "--help" });
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_NE(help.StandardOutput.find("Tessela Alignment and Reconstruction"), std::string::npos);
  for (const char* text : { "input filename", "Apply aggresive cropping", "Initial iso-value",
         "Pad voxels on the volume", "Unsigned distance field" })
  {
    SCOPED_TRACE(text);
    EXPECT_NE(help.StandardOutput.find(text), std::string::npos);
  }
}

TEST(CommandLineProcess, RejectedCommandLinesEndWithTwoAndAUsage)
{
  const std::vector<std::vector<std::string>> rejected = {
    { "-o", "out.ply" },                          // missing -i
    { "-i", "in.ply" },                           // missing -o
    { "-i", "in.ply", "-o", "out.ply", "-q" },    // unknown flag
    { "-i", "in.ply", "-o", "out.ply", "-t", "x" }, // not an int
    { "-i", "in.ply", "-o", "out.ply", "-b", "one" }, // not a double
    { "-i", "in.ply", "-o", "out.ply", "-t" },    // value flag without its value
    { "-i", "in.ply", "-o", "out.ply", "-t", "6" }, // no such input type
    { "-i", "in.ply", "-o", "out.ply", "-t", "-1" },
  };
  TestSupport::TemporaryDirectory folder;
  for (const auto& arguments : rejected)
  {
    SCOPED_TRACE(arguments.back());
    const TestSupport::ProcessResult result = TestSupport::RunTessela(arguments, folder.Path());
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_NE(result.StandardError.find("Brief USAGE"), std::string::npos);
  }
  // An unknown input type is named as such, in single-scan and alignment runs alike.
  for (const char* align : { "", "-a" })
  {
    std::vector<std::string> arguments = { "-i", "in.ply", "-o", "out.ply", "-t", "7" };
    if (*align)
    {
      arguments.push_back(align);
    }
    const TestSupport::ProcessResult result = TestSupport::RunTessela(arguments, folder.Path());
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_NE(result.StandardError.find("the input data type must be 0, 1, 2, 3, 4 or 5, not 7"),
      std::string::npos)
      << result.StandardError;
    EXPECT_EQ(result.StandardOutput.find("Reading input data"), std::string::npos);
  }
  // A rejected command line opens no toolkit log.
  EXPECT_FALSE(TestSupport::FileExists(folder.File("Tessela_VTKErrors.log")));
}

TEST(CommandLineProcess, UnreadableInputFailsWithZeroAndLogsToolkitErrors)
{
  TestSupport::TemporaryDirectory folder;
  const std::string input = folder.File("missing.vtk");
  const TestSupport::ProcessResult result =
    TestSupport::RunTessela({ "-i", input, "-o", folder.File("out.ply") }, folder.Path());
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_NE(result.StandardError.find("Could not read " + input), std::string::npos);
  EXPECT_FALSE(TestSupport::FileExists(folder.File("out.ply")));
  // The reader's own complaint goes to the log beside the input, not to the console.
  const std::string log = TestSupport::ReadTextFile(folder.Path() + "//Tessela_VTKErrors.log");
  EXPECT_NE(log.find("vtkPolyDataReader"), std::string::npos);
  EXPECT_EQ(result.StandardError.find("vtkPolyDataReader"), std::string::npos);
}
