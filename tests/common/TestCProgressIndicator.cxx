#include "common/CProgressIndicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace tessela
{

TEST(CProgressIndicator, QuickStepsStayQuiet)
{
  std::ostringstream out;
  {
    CProgressIndicator progress("Sweeps", 10, out);
    for (long i = 1; i <= 10; ++i)
    {
      progress.Update(i);
    }
    EXPECT_FALSE(progress.HasPrinted());
  }
  EXPECT_EQ(out.str(), "");
}

TEST(CProgressIndicator, LongStepsRewriteOneLineAndEndIt)
{
  std::ostringstream out;
  CProgressIndicator progress("Sweeps", 40, out);
  progress.Update(1);
  EXPECT_EQ(out.str(), "");
  std::this_thread::sleep_for(
    std::chrono::duration<double>(CProgressIndicator::DelaySeconds + 0.05));
  progress.Update(10);
  // A second update right away is not printed: at most one line per interval.
  progress.Update(11);
  progress.Finish();
  progress.Finish(); // the line is ended once
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\rSweeps: 10/40 (25%, ", 0), 0u) << text;
  EXPECT_EQ(text.find("11/40"), std::string::npos);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  progress.Update(40);
  EXPECT_EQ(out.str(), text); // nothing after Finish
}

}
