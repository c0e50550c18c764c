/*
 * Tests the command line at two levels. In-process tests call ParseCommandLine, ChooseRun and
 * ToolkitLogPath directly, while the CommandLineProcess tests start the program through RunTessela
 * and examine its exit status, output streams and files. OptionTable drives the field tests:
 * ParseWith turns chosen rows into one parse, and ExpectFields then reads the field of each row,
 * given or not, so a value that lands in a wrong field shows up. The range tests come in pairs,
 * with the last accepted values in-process and the first refused ones in a real run.
 */
#include "driver/CommandLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// Parses the arguments in-process, as the entry point does.
bool Parse(std::vector<std::string> arguments, RunOptions& options, bool& align, int& status)
{
  // The parser takes the first entry as the program's name, so without this the first real
  // argument would be lost. The vector is a by-value parameter, which leaves the caller's list
  // unchanged.
  arguments.insert(arguments.begin(), "tessela");
  std::vector<char*> argv;
  // The loop must bind by reference and run after the insertion: argv stores pointers into these
  // strings, and a copy or a later reallocation would leave them dangling.
  for (std::string& argument : arguments)
  {
    argv.push_back(argument.data());
  }
  // The count includes the program name, so four arguments give 5.
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, align, status);
}
}

namespace
{
// The record a parse fills, with the alignment switch that is returned beside it.
struct ParseResult
{
  RunOptions Options;
  bool Align = false;
};

using TestSupport::AsText;

// One option: its arguments, the field it sets (read as text, so that one table holds fields of
// every type), the value it sets and the value without it.
struct OptionCase
{
  // Must not be empty, as the first entry labels the failure traces.
  std::vector<std::string> Arguments;
  // Takes the whole ParseResult rather than its RunOptions because -a lands in Align, outside the
  // record. The lambdas of the table capture nothing, so they convert to this plain function
  // pointer.
  std::string (*Read)(const ParseResult&);
  // Written exactly as AsText prints the field: a flag reads "1" or "0", and a real default of one
  // reads "1", not "1.0". Read returns a std::string, so the comparison is by content and not by
  // pointer.
  const char* Given;
  // Not necessarily zero or off: -u clears SignedDistance, so its row goes from "1" when absent to
  // "0" when given.
  const char* Absent;
};

// clang-format off
const OptionCase OptionTable[] = {
  { { "-v", "cam.txt" }, [](const ParseResult& r) { return r.Options.camera; }, "cam.txt", "" },
  { { "-t", "3" }, [](const ParseResult& r) { return AsText(r.Options.type); }, "3", "0" },
  { { "-u" }, [](const ParseResult& r) { return AsText(r.Options.SignedDistance); }, "0", "1" },
  { { "-m", "1000" }, [](const ParseResult& r) { return AsText(r.Options.maxN); }, "1000", "-1" },
  { { "-n", "0" }, [](const ParseResult& r) { return AsText(r.Options.estnorm); }, "0", "-1" },
  { { "-N", "12" }, [](const ParseResult& r) { return AsText(r.Options.NNormal); }, "12", "-1" },
  { { "-c", "1" }, [](const ParseResult& r) { return AsText(r.Options.concomp); }, "1", "-1" },
  { { "-l" }, [](const ParseResult& r) { return AsText(r.Options.largest); }, "1", "0" },
  { { "-p", "1" }, [](const ParseResult& r) { return AsText(r.Options.prior); }, "1", "0" },
  { { "-D", "7" }, [](const ParseResult& r) { return AsText(r.Options.NDist); }, "7", "5" },
  { { "-x", "1.5" }, [](const ParseResult& r) { return AsText(r.Options.xtri); }, "1.5", "1" },
  { { "-S", "3.25" }, [](const ParseResult& r) { return AsText(r.Options.SampleFactor); }, "3.25", "2" },
  { { "-b", "0.4" }, [](const ParseResult& r) { return AsText(r.Options.Beta); }, "0.4", "0.9" },
  { { "-s", "20000" }, [](const ParseResult& r) { return AsText(r.Options.volsize); }, "20000", "10000000" },
  { { "-f" }, [](const ParseResult& r) { return AsText(r.Options.full); }, "1", "0" },
  { { "-d" }, [](const ParseResult& r) { return AsText(r.Options.normaldata); }, "1", "0" },
  { { "-g" }, [](const ParseResult& r) { return AsText(r.Options.aggresive); }, "1", "0" },
  { { "-e" }, [](const ParseResult& r) { return AsText(r.Options.texture); }, "1", "0" },
  { { "-P", "8" }, [](const ParseResult& r) { return AsText(r.Options.Padvoxels); }, "8", "5" },
  { { "-M", "2.5" }, [](const ParseResult& r) { return AsText(r.Options.DistMaskValue); }, "2.5", "-1" },
  { { "-F" }, [](const ParseResult& r) { return AsText(r.Options.distancefield); }, "1", "0" },
  { { "-E", "0.75" }, [](const ParseResult& r) { return AsText(r.Options.edgelength); }, "0.75", "-1" },
  { { "-I", "0.125" }, [](const ParseResult& r) { return AsText(r.Options.isovalue); }, "0.125", "0" },
  { { "--threads", "3" }, [](const ParseResult& r) { return AsText(r.Options.threads); }, "3", "0" },
  { { "--timings" }, [](const ParseResult& r) { return AsText(r.Options.timings); }, "1", "0" },
  { { "--no-point-fit" }, [](const ParseResult& r) { return AsText(r.Options.NoPointFit); }, "1", "0" },
  { { "-a" }, [](const ParseResult& r) { return AsText(r.Align); }, "1", "0" },
};
// clang-format on

ParseResult ParseWith(const std::vector<const OptionCase*>& given)
{
  // Both required options go into each parse, since a command line without -i or -o is rejected
  // whatever else it holds.
  std::vector<std::string> arguments = { "-i", "in.ply", "-o", "out.vtk" };
  for (const OptionCase* option : given)
  {
    // A row adds one or two arguments: a flag stands alone, while a value option brings its value
    // right behind it.
    arguments.insert(arguments.end(), option->Arguments.begin(), option->Arguments.end());
  }
  ParseResult result;
  int status = -1;
  // Must be an EXPECT: the fatal ASSERT macros return without a value and do not compile in a
  // function that returns a ParseResult. After a failure the caller still gets the record and
  // reports its fields too.
  EXPECT_TRUE(Parse(arguments, result.Options, result.Align, status));
  return result;
}

// Every field of the table holds the option's value where the option was given and its default
// elsewhere.
void ExpectFields(const ParseResult& result, const std::vector<const OptionCase*>& given)
{
  // Walks the whole table and not just the given rows, which is how an option that also changes a
  // neighbouring field is caught.
  for (const OptionCase& field : OptionTable)
  {
    SCOPED_TRACE("field of " + field.Arguments.front());
    // Rows are matched by address, so the pointers in given must point into OptionTable itself; a
    // copied row would count as absent.
    const bool isGiven = std::find(given.begin(), given.end(), &field) != given.end();
    // With only "-D 7" given, NDist must read "7" while Padvoxels must still read its default "5".
    EXPECT_EQ(field.Read(result), isGiven ? field.Given : field.Absent);
  }
}
}

// Runs one parse per row and checks the full table after each. The "-t 3" row also shows that
// parsing applies no preset: estnorm and concomp must stay at "-1", and the type takes effect
// later, when the settings are made.
TEST(CommandLine, EachOptionLandsInItsOwnFieldAndNowhereElse)
{
  for (const OptionCase& option : OptionTable)
  {
    SCOPED_TRACE("given " + option.Arguments.front());
    const ParseResult result = ParseWith({ &option });
    EXPECT_EQ(result.Options.iname, "in.ply");
    EXPECT_EQ(result.Options.output, "out.vtk");
    // The same row is passed to the parse and to the check; a different list here would compare
    // against the wrong expectations.
    ExpectFields(result, { &option });
  }
}

// Complements the one-at-a-time test: an option that only disturbs another when both are present
// would pass there and fail here.
TEST(CommandLine, AllOptionsTogether)
{
  std::vector<const OptionCase*> all;
  for (const OptionCase& option : OptionTable)
  {
    // Pointers into the table stay valid for the whole test, as the table has static storage.
    all.push_back(&option);
  }
  ExpectFields(ParseWith(all), all);
  // No option sets the polygoniser.
  EXPECT_EQ(ParseWith(all).Options.Polygoniser, 1);
}

// Also covers the long spellings of the two required options; ParseWith uses the short ones.
TEST(CommandLine, AbsentOptionsKeepTheirDefaults)
{
  ParseResult result;
  int status = -1;
  // Starts at the opposite of the default, so the check passes only if the parse itself writes
  // false to the switch when -a is absent.
  result.Align = true;
  ASSERT_TRUE(
    Parse({ "--iname", "in.ply", "--output", "out.ply" }, result.Options, result.Align, status));
  EXPECT_EQ(result.Options.iname, "in.ply");
  EXPECT_EQ(result.Options.output, "out.ply");
  // With an empty list each row is compared with its Absent value.
  ExpectFields(result, {});
}

// Only the name and the alignment switch are passed to ChooseRun, and none of the inputs is
// created, so the choice rests on the text alone.
TEST(CommandLine, DispatchesOnTheLowerCasedExtension)
{
  struct DispatchCase
  {
    const char* Input;
    // The same extension can lead to different runs: collection.xml is a Collection with alignment
    // and a SingleScan without it.
    bool Align;
    RunKind Expected;
  };
  // The upper-case rows matter where the extension selects a special run, as with field.NII and
  // collection.XML. Only the part after the last dot counts, so field.nii.gz is seen as gz and
  // falls back to SingleScan. With alignment on, a text list and a name without an extension both
  // become a MultiMerge.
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
  // The folder part keeps its trailing separator and the log name is added with another slash,
  // hence the double slash: "C:/data/" plus "/Tessela_VTKErrors.log". The comparison is on exact
  // text, so tidying the path in ToolkitLogPath breaks it.
  EXPECT_EQ(ToolkitLogPath("C:/data/scan.ply"), "C:/data//Tessela_VTKErrors.log");
  // Both kinds of separator end a folder, and the last one of either kind decides where the file
  // name starts.
  EXPECT_EQ(ToolkitLogPath("C:/data\\sub\\scan.ply"), "C:/data\\sub\\/Tessela_VTKErrors.log");
  // Without a folder the log stays in the current directory rather than at the root.
  EXPECT_EQ(ToolkitLogPath("scan.ply"), "Tessela_VTKErrors.log");
}

TEST(CommandLineProcess, VersionAndHelpEndWithZero)
{
  const TestSupport::ProcessResult version = TestSupport::RunTessela({ "--version" });
  EXPECT_EQ(version.ExitStatus, 0);
  // The number is looked for anywhere in the output, so the surrounding wording is free, but this
  // text has to change together with the program's version.
  EXPECT_NE(version.StandardOutput.find("3.9.6"), std::string::npos);

  const TestSupport::ProcessResult help = TestSupport::RunTessela({ "--help" });
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_NE(help.StandardOutput.find("Tessela Alignment and Reconstruction"), std::string::npos);
  // Samples of the option descriptions. Each must appear unbroken in the output, because find does
  // not match a text that the help wraps over two lines.
  for (const char* text : { "input filename", "Apply aggresive cropping", "Initial iso-value",
         "Pad voxels on the volume", "Unsigned distance field" })
  {
    SCOPED_TRACE(text);
    EXPECT_NE(help.StandardOutput.find(text), std::string::npos);
  }
}

// Status 2 is kept for rejected command lines, apart from the 0 of --help and --version.
TEST(CommandLineProcess, RejectedCommandLinesEndWithTwoAndAUsage)
{
  // Each row breaks one rule and is otherwise complete, so the rejection can only come from that
  // rule. The rows without -i or -o carry nothing else for the same reason.
  const std::vector<std::vector<std::string>> rejected = {
    { "-o", "out.ply" },                              // missing -i
    { "-i", "in.ply" },                               // missing -o
    { "-i", "in.ply", "-o", "out.ply", "-q" },        // unknown flag
    { "-i", "in.ply", "-o", "out.ply", "-t", "x" },   // not an int
    { "-i", "in.ply", "-o", "out.ply", "-b", "one" }, // not a double
    { "-i", "in.ply", "-o", "out.ply", "-t" },        // value flag without its value
    { "-i", "in.ply", "-o", "out.ply", "-t", "6" },   // no such input type
    { "-i", "in.ply", "-o", "out.ply", "-t", "-1" },
  };
  TestSupport::TemporaryDirectory folder;
  for (const auto& arguments : rejected)
  {
    SCOPED_TRACE(arguments.back());
    const TestSupport::ProcessResult result = TestSupport::RunTessela(arguments, folder.Path());
    EXPECT_EQ(result.ExitStatus, 2);
    // Checked on the error stream: a rejected command line explains itself there, whereas --help
    // prints to standard output.
    EXPECT_NE(result.StandardError.find("Brief USAGE"), std::string::npos);
  }
  // An unknown input type is named as such, in single-scan and alignment runs alike.
  for (const char* align : { "", "-a" })
  {
    std::vector<std::string> arguments = { "-i", "in.ply", "-o", "out.ply", "-t", "7" };
    // Only a non-empty entry is added; otherwise the program would receive an empty argument of
    // its own and might reject the line for that instead of for the type.
    if (*align)
    {
      arguments.push_back(align);
    }
    const TestSupport::ProcessResult result = TestSupport::RunTessela(arguments, folder.Path());
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_NE(result.StandardError.find("the input data type must be 0, 1, 2, 3, 4 or 5, not 7"),
      std::string::npos)
      << result.StandardError;
    // This text would show that the run had got past the command line and begun its work.
    EXPECT_EQ(result.StandardOutput.find("Reading input data"), std::string::npos);
  }
  // A rejected command line opens no toolkit log.
  EXPECT_FALSE(TestSupport::FileExists(folder.File("Tessela_VTKErrors.log")));
}

// Values at the edges of every option's accepted range (and the values that mean "not set") are
// taken as given.
TEST(CommandLine, ValuesAtTheEdgesOfTheirRangesAreAccepted)
{
  struct EdgeCase
  {
    // Appended behind the required options, so a bound such as "-m -1" also shows that a value
    // with a leading minus sign is taken as a value and not as another flag.
    std::vector<std::string> Arguments;
    std::string (*Read)(const RunOptions&);
    // The text AsText prints, not the text typed: "1e-3" comes back as "0.001" and "1e-6" as
    // "1e-06".
    const char* Expected;
  };
  // clang-format off
  const EdgeCase cases[] = {
    { { "-m", "1" }, [](const RunOptions& o) { return AsText(o.maxN); }, "1" },
    { { "-m", "-1" }, [](const RunOptions& o) { return AsText(o.maxN); }, "-1" },
    { { "-N", "4" }, [](const RunOptions& o) { return AsText(o.NNormal); }, "4" },
    { { "-N", "-1" }, [](const RunOptions& o) { return AsText(o.NNormal); }, "-1" },
    { { "-D", "1" }, [](const RunOptions& o) { return AsText(o.NDist); }, "1" },
    { { "-D", "1000" }, [](const RunOptions& o) { return AsText(o.NDist); }, "1000" },
    { { "-c", "0" }, [](const RunOptions& o) { return AsText(o.concomp); }, "0" },
    { { "-n", "1" }, [](const RunOptions& o) { return AsText(o.estnorm); }, "1" },
    { { "-b", "0" }, [](const RunOptions& o) { return AsText(o.Beta); }, "0" },
    { { "-b", "1" }, [](const RunOptions& o) { return AsText(o.Beta); }, "1" },
    { { "-s", "6859" }, [](const RunOptions& o) { return AsText(o.volsize); }, "6859" },
    { { "-P", "0" }, [](const RunOptions& o) { return AsText(o.Padvoxels); }, "0" },
    { { "-p", "1" }, [](const RunOptions& o) { return AsText(o.prior); }, "1" },
    { { "-x", "1e-3" }, [](const RunOptions& o) { return AsText(o.xtri); }, "0.001" },
    { { "-S", "0.01" }, [](const RunOptions& o) { return AsText(o.SampleFactor); }, "0.01" },
    { { "-E", "-1" }, [](const RunOptions& o) { return AsText(o.edgelength); }, "-1" },
    { { "-E", "1e-6" }, [](const RunOptions& o) { return AsText(o.edgelength); }, "1e-06" },
    { { "-M", "-3.5" }, [](const RunOptions& o) { return AsText(o.DistMaskValue); }, "-3.5" },
    { { "-I", "-0.25" }, [](const RunOptions& o) { return AsText(o.isovalue); }, "-0.25" },
    { { "--threads", "0" }, [](const RunOptions& o) { return AsText(o.threads); }, "0" },
  };
  // clang-format on
  for (const EdgeCase& c : cases)
  {
    SCOPED_TRACE(c.Arguments.front() + " " + c.Arguments.back());
    std::vector<std::string> arguments = { "-i", "in.ply", "-o", "out.ply" };
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    // A fresh record for each row, so that no value of an earlier row can satisfy a later check.
    RunOptions options;
    bool align = false;
    int status = -1;
    // Fatal on purpose: a rejected row leaves no meaningful field to read. The rows after it are
    // then not tried, and the trace names the one that stopped the test.
    ASSERT_TRUE(Parse(arguments, options, align, status));
    EXPECT_EQ(c.Read(options), c.Expected);
  }
}

// Every option with a value the run cannot use ends the program with status 2 and one message
// that names the option, what it sets, the accepted range and the value, before anything is
// read: the input named does not exist, so any later check would fail differently.
TEST(CommandLineProcess, ValuesOutsideTheirRangesAreRefusedBeforeAnyFileIsRead)
{
  // Several rows sit one step outside a bound that the edge test accepts, for example 6858 against
  // 6859 for -s, 1001 against 1000 for -D and 3 against 4 for -N. When a limit moves, both tables
  // and the message texts move with it.
  struct RefusedCase
  {
    std::vector<std::string> Arguments;
    const char* Option; // TCLAP's name of the option in its report
    const char* Message;
  };
  // These names are compared character by character, including the two spaces after the comma.
  // Options with several rows share a constant here, and the others spell the name in their row.
  const char* const xtri = "-x <double>,  --xtri <double>";
  const char* const sampleFactor = "-S <double>,  --SampleFactor <double>";
  const char* const maxN = "-m <int>,  --maxN <int>";
  const char* const nNormal = "-N <int>,  --NNormal <int>";
  const char* const nDist = "-D <int>,  --NDist <int>";
  const char* const beta = "-b <double>,  --Beta <double>";
  const char* const edge = "-E <double>,  --edgelength <double>";
  // clang-format off
  const RefusedCase cases[] = {
    { { "-x", "0" }, xtri, "the triangle size factor must be greater than 0, not 0" },
    { { "-x", "-1" }, xtri, "the triangle size factor must be greater than 0, not -1" },
    { { "-S", "0" }, sampleFactor, "the sample factor must be greater than 0, not 0" },
    { { "-S", "-2.5" }, sampleFactor, "the sample factor must be greater than 0, not -2.5" },
    { { "-E", "0" }, edge,
      "the target edge length must be -1 (the mean edge length) or greater than 0, not 0" },
    { { "-E", "-0.5" }, edge,
      "the target edge length must be -1 (the mean edge length) or greater than 0, not -0.5" },
    { { "-m", "0" }, maxN, "the number of points to use must be -1 (all points) or at least 1, not 0" },
    { { "-m", "-2" }, maxN, "the number of points to use must be -1 (all points) or at least 1, not -2" },
    { { "-N", "1" }, nNormal,
      "the number of points per normal must be -1 (the preset's search) or at least 4, not 1" },
    { { "-N", "3" }, nNormal,
      "the number of points per normal must be -1 (the preset's search) or at least 4, not 3" },
    { { "-N", "0" }, nNormal,
      "the number of points per normal must be -1 (the preset's search) or at least 4, not 0" },
    { { "-D", "0" }, nDist, "the number of points per distance estimate must be from 1 to 1000, not 0" },
    { { "-D", "1001" }, nDist,
      "the number of points per distance estimate must be from 1 to 1000, not 1001" },
    { { "-P", "-3" }, "-P <int>,  --Padvoxels <int>", "the number of pad voxels must be 0 or more, not -3" },
    { { "-b", "5" }, beta, "the amount of smoothing must be from 0 to 1, not 5" },
    { { "-b", "-0.1" }, beta, "the amount of smoothing must be from 0 to 1, not -0.1" },
    { { "-s", "6858" }, "-s <int>,  --volsize <int>",
      "the volume size must be at least 6859 voxels (the coarsest grid of a run), not 6858" },
    { { "-p", "2" }, "-p <int>,  --prior <int>", "the prior energy type must be 0 or 1, not 2" },
    { { "-p", "-1" }, "-p <int>,  --prior <int>", "the prior energy type must be 0 or 1, not -1" },
    { { "-c", "2" }, "-c <int>,  --concomp <int>",
      "the connected component analysis must be -1 (as the input type presets), 0 or 1, not 2" },
    { { "-n", "-2" }, "-n <int>,  --estnorm <int>",
      "the normal estimation must be -1 (as the input type presets), 0 or 1, not -2" },
    { { "-t", "6" }, "-t <int>,  --type <int>", "the input data type must be 0, 1, 2, 3, 4 or 5, not 6" },
  };
  // clang-format on
  TestSupport::TemporaryDirectory folder;
  // Only the path is built and no file is created, which lets the last check expect an entirely
  // empty folder.
  const std::string input = folder.File("missing.ply");
  const std::string output = folder.File("out.ply");
  for (const RefusedCase& c : cases)
  {
    SCOPED_TRACE(c.Arguments.front() + " " + c.Arguments.back());
    std::vector<std::string> arguments = { "-i", input, "-o", output };
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TestSupport::ProcessResult result = TestSupport::RunTessela(arguments, folder.Path());
    EXPECT_EQ(result.ExitStatus, 2);
    // The expected report has two lines: the option's name after the prefix, then the message
    // indented by the width of "PARSE ERROR: ".
    const std::string report =
      std::string("PARSE ERROR: Argument: ") + c.Option + "\n" + "             " + c.Message + "\n";
    // Searching backwards from position 0 can only match at the very start, so this means "begins
    // with". It rules out any output before the report while allowing text such as the usage after
    // it.
    EXPECT_EQ(result.StandardError.rfind(report, 0), 0u) << result.StandardError;
    EXPECT_EQ(result.StandardOutput.find("Reading input data"), std::string::npos);
    // A missing input is reported in these words once the program tries to open it, so their
    // absence shows that the value was refused first.
    EXPECT_EQ(result.StandardError.find("Could not read"), std::string::npos);
  }
  // Nothing was written: no output, no toolkit log.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// Numbers that are not finite are refused for every option that takes a real number, in any of
// the spellings a user might type.
TEST(CommandLineProcess, NonFiniteNumbersAreRefusedForEveryRealOption)
{
  TestSupport::TemporaryDirectory folder;
  const std::string input = folder.File("missing.ply");
  // The six options whose values are read as double; a new real option belongs in this list. Six
  // options times six spellings make 36 runs.
  for (const char* option : { "-b", "-x", "-S", "-M", "-E", "-I" })
  {
    // The last two are ordinary decimal notation but lie beyond the range of a double, so they
    // cannot be stored as finite numbers.
    for (const char* value : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999" })
    {
      SCOPED_TRACE(std::string(option) + " " + value);
      const TestSupport::ProcessResult result = TestSupport::RunTessela(
        { "-i", input, "-o", folder.File("out.ply"), option, value }, folder.Path());
      EXPECT_EQ(result.ExitStatus, 2);
      // Compares only up to the short option name, since this test leaves the wording that follows
      // open.
      EXPECT_EQ(result.StandardError.rfind("PARSE ERROR: Argument: " + std::string(option), 0), 0u)
        << result.StandardError;
      // The value must be quoted as typed: "NaN" keeps its capitals and "1e999" is not turned into
      // "inf".
      EXPECT_NE(result.StandardError.find(value), std::string::npos) << result.StandardError;
      EXPECT_EQ(result.StandardOutput.find("Reading input data"), std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// Status 0 here means that the run failed: the successful runs in TestKeepScannedData.cxx end with
// 1, and a rejected command line ends with 2.
TEST(CommandLineProcess, UnreadableInputFailsWithZeroAndLogsToolkitErrors)
{
  TestSupport::TemporaryDirectory folder;
  // The .vtk extension matters, as it leads to the toolkit reader whose class name is searched for
  // in the log below.
  const std::string input = folder.File("missing.vtk");
  const TestSupport::ProcessResult result =
    TestSupport::RunTessela({ "-i", input, "-o", folder.File("out.ply") }, folder.Path());
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_NE(result.StandardError.find("Could not read " + input), std::string::npos);
  EXPECT_FALSE(TestSupport::FileExists(folder.File("out.ply")));
  // The reader's own complaint goes to the log beside the input, not to the console.
  const std::string log = TestSupport::ReadTextFile(folder.Path() + "//Tessela_VTKErrors.log");
  // Together with the next check this pins where the toolkit's message goes: it has to be in the
  // log and must not be on the error stream, where the program prints only its own line.
  EXPECT_NE(log.find("vtkPolyDataReader"), std::string::npos);
  EXPECT_EQ(result.StandardError.find("vtkPolyDataReader"), std::string::npos);
}

}
