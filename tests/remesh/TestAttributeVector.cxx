/*
 * Checks that a per-vertex attribute array grows when written past its end and is compacted
 * through an old-to-new id map.
 */
#include "remesh/AttributeVector.h"

#include "remesh/ItemID.h"

#include <gtest/gtest.h>

namespace tessela
{

using HMesh::VertexID;

TEST(AttributeVector, GrowsOnWriteAndReadsTheDefaultBeyondTheEnd)
{
  HMesh::AttributeVector<VertexID, double> values(0, -1.0);
  // Reading through a const reference picks the const operator[], so the size check below tests
  // the access that must not grow.
  const auto& constValues = values;
  EXPECT_EQ(constValues[VertexID(10)], -1.0);
  EXPECT_EQ(values.size(), 0u) << "a const read does not grow";
  values[VertexID(3)] = 2.5;
  EXPECT_EQ(values.size(), 4u);
  EXPECT_EQ(values[VertexID(0)], -1.0) << "growth fills with the default";
  EXPECT_EQ(values[VertexID(3)], 2.5);
}

TEST(AttributeVector, CleanupMovesEntriesToTheirNewIds)
{
  HMesh::AttributeVector<VertexID, int> values;
  for (int i = 0; i < 5; ++i)
  {
    values[VertexID(i)] = 10 * i;
  }
  // Old ids 1 and 3 are gone; 0, 2, 4 become 0, 1, 2.
  const std::vector<VertexID> map = { VertexID(0), VertexID(), VertexID(1), VertexID(),
    VertexID(2) };
  // The map is indexed by old id, and an invalid id drops that entry: old id 4, holding 40, lands
  // at 2 as the size falls from 5 to 3.
  values.cleanup(map, 3);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[VertexID(0)], 0);
  EXPECT_EQ(values[VertexID(1)], 20);
  EXPECT_EQ(values[VertexID(2)], 40);
}

}
