/*
 * Runs ReadScanList on small list files written to a temporary folder. The first table pairs texts
 * with the names they must give, the second pairs failing inputs with the exact message expected
 * on standard error. For the failing inputs the buffer of std::cerr is swapped for a string stream
 * while the function runs, so the whole message can be compared.
 */
#include "io/ScanList.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;
using TestSupport::WriteTextFile;

namespace
{
// Captures standard error while it lives.
class CapturedError
{
public:
  // Text is declared before Previous, so its buffer already exists when std::cerr receives it
  // here. The call returns the buffer used until then.
  CapturedError() : Previous(std::cerr.rdbuf(this->Text.rdbuf())) {}
  // The old buffer must go back before Text is destroyed, or std::cerr would write through a
  // dangling pointer.
  ~CapturedError() { std::cerr.rdbuf(this->Previous); }
  std::string Str() const { return this->Text.str(); }

private:
  std::ostringstream Text;
  std::streambuf* Previous;
};
}

TEST(ScanList, ReadsEveryListedName)
{
  struct Case
  {
    const char* Name;
    std::string Text;
    std::vector<std::string> Names;
  };
  const std::vector<std::string> three = { "a.ply", "dir/b.vtk", "c.obj" };
  const Case cases[] = {
    { "line ends", "a.ply\ndir/b.vtk\nc.obj\n", three },
    { "last name without line end", "a.ply\ndir/b.vtk\nc.obj", three },
    { "CRLF line ends", "a.ply\r\ndir/b.vtk\r\nc.obj\r\n", three },
    { "blank lines skipped", "\na.ply\n\n  \ndir/b.vtk\r\n\r\nc.obj\n\n", three },
    { "blanks around names", "  a.ply\t\ndir/b.vtk  \n\tc.obj", three },
    { "two names, the last without line end", "x.ply\ny.ply", { "x.ply", "y.ply" } },
    { "short names", "ab\ncd\n", { "ab", "cd" } },
    { "blanks inside a name", "my scan.ply\nother scan.ply\n",
      { "my scan.ply", "other scan.ply" } },
  };
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string list = folder.File("list.txt");
    WriteTextFile(list, c.Text);
    // The entry already present shows that the names replace earlier contents and are not appended
    // to them.
    std::vector<std::string> names = { "left over" };
    EXPECT_TRUE(ReadScanList(list, names));
    EXPECT_EQ(names, c.Names);
  }
}

TEST(ScanList, FailsWithOneClearLine)
{
  TemporaryDirectory folder;
  struct Case
  {
    const char* Name;
    const char* Text; // null: no file
    std::string Error;
  };
  const Case cases[] = {
    { "missing file", nullptr, "Could not open " + folder.File("list.txt") + " for reading\n" },
    { "empty file", "", "Less than 2 filenames read\n" },
    { "one name", "only.ply\n", "Less than 2 filenames read\n" },
    { "one name between blank lines", "\n\nonly.ply\r\n\r\n", "Less than 2 filenames read\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string list = folder.File("list.txt");
    // The folder is shared by the cases, so a list left by an earlier one is removed first. The
    // case with null text then finds no file wherever it stands in the table.
    std::remove(list.c_str());
    if (c.Text)
    {
      WriteTextFile(list, c.Text);
    }
    std::vector<std::string> names;
    CapturedError error;
    EXPECT_FALSE(ReadScanList(list, names));
    EXPECT_EQ(error.Str(), c.Error);
  }
}

}
