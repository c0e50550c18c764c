/*
 * Compares an array with expected triples, giving up on a wrong shape but reporting each component
 * that is off.
 */
#include "support/ReaderSupport.h"

#include <vtkDataArray.h>

#include <gtest/gtest.h>

namespace tessela
{

namespace TestSupport
{
void ExpectTriples(vtkDataArray* array,
  const std::vector<std::array<double, 3>>& expected,
  double tolerance)
{
  // A failed ASSERT returns from this function only; the calling test carries on.
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->GetNumberOfComponents(), 3);
  ASSERT_EQ(array->GetNumberOfTuples(), static_cast<vtkIdType>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_NEAR(array->GetComponent(static_cast<vtkIdType>(i), c), expected[i][c], tolerance)
        << "tuple " << i << ", component " << c;
    }
  }
}
}

}
