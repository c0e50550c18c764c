/*
 * Runs each path of one table through four file-name functions and compares the results with the
 * expected texts in its row, so covering another kind of path takes only a new row.
 */
#include "common/FileNames.h"

#include <gtest/gtest.h>

namespace tessela
{

namespace
{
struct NameCase
{
  const char* Path;
  // Lower-cased text after the last dot, even a dot in a folder name: "a.b/c" gives "b/c".
  const char* Extension;
  const char* Directory;
  const char* Stripped;
  // Still "c" for "a.b/c", where Stripped is just "a", so it is not simply Stripped without
  // Directory.
  const char* ShortName;
};

// Separators of either kind, dots in folder names, upper-case extensions, names without a dot.
const NameCase Cases[] = {
  { "C:/data/scan.ply", "ply", "C:/data/", "C:/data/scan", "scan" },
  { "C:/data\\sub\\scan.PLY", "ply", "C:/data\\sub\\", "C:/data\\sub\\scan", "scan" },
  { "scan.ply", "ply", "", "scan", "scan" },
  { "a.b/c", "b/c", "a.b/", "a", "c" },
  { "C:/x\\y.z.ply", "ply", "C:/x\\", "C:/x\\y.z", "y.z" },
  { "out", "", "", "out", "out" },
  { "field.nii.gz", "gz", "", "field.nii", "field.nii" },
  { "dir/", "", "dir/", "dir/", "" },
};
}

TEST(FileNames, SplitsPathsOfEveryKind)
{
  for (const NameCase& c : Cases)
  {
    // Failed checks don't end the loop, so each failure has to name its path.
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(GetExtension(c.Path), c.Extension);
    EXPECT_EQ(GetDirectory(c.Path), c.Directory);
    EXPECT_EQ(StripExtension(c.Path), c.Stripped);
    EXPECT_EQ(GetShortName(c.Path), c.ShortName);
  }
}

}
