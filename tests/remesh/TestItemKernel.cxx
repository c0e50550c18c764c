/*
 * Checks how the item kernel hands out, retires and renumbers ids, using vertex records. Adding
 * appends a record, and removing marks it dead while its slot stays allocated, so live and
 * allocated counts drift apart. Cleanup then closes the gaps, which changes the ids of later
 * survivors; ids held from before must go through the cleanup map.
 */
#include "remesh/ItemKernel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

namespace tessela
{

using HMesh::Vertex;
using HMesh::VertexID;

namespace
{
// Keeps iteration order, so comparing the result with a list catches misordered or repeated ids as
// well as wrong membership.
std::vector<std::uint64_t> LiveIndices(const HMesh::ItemKernel<Vertex>& kernel)
{
  std::vector<std::uint64_t> indices;
  for (VertexID v : kernel.ids())
  {
    indices.push_back(v.index());
  }
  return indices;
}
}

TEST(ItemID, InvalidIdHasAllBitsSet)
{
  using Index = HMesh::ItemID<HMesh::Vertex>::IndexType;
  EXPECT_EQ(HMesh::InvalidVertexID.index(), ~Index(0));
  EXPECT_EQ(HMesh::InvalidFaceID.index(), ~Index(0));
  EXPECT_EQ(HMesh::InvalidHalfEdgeID.index(), ~Index(0));
  EXPECT_FALSE(VertexID().is_valid());
  // Index 0 is a real id; validity must not be tested as non-zero.
  EXPECT_TRUE(VertexID(0).is_valid());
}

TEST(ItemKernel, AddsFreshIdsAndRemovesByClearingTheBit)
{
  HMesh::ItemKernel<Vertex> kernel;
  for (std::uint64_t i = 0; i < 5; ++i)
  {
    const VertexID v = kernel.add();
    EXPECT_EQ(v.index(), i) << "a new id is the old array length";
    EXPECT_FALSE(kernel.get(v).out.is_valid()) << "new records hold invalid ids";
  }
  kernel.remove(VertexID(1));
  kernel.remove(VertexID(1));
  kernel.remove(VertexID(99));
  EXPECT_EQ(kernel.active_size(), 4u) << "removing twice or out of range is harmless";
  EXPECT_EQ(kernel.allocated_size(), 5u);
  EXPECT_FALSE(kernel.in_use(VertexID(1)));
  EXPECT_FALSE(kernel.in_use(HMesh::InvalidVertexID));
  EXPECT_EQ(kernel.add().index(), 5u) << "removed ids are not reused before cleanup";
  EXPECT_EQ(LiveIndices(kernel), (std::vector<std::uint64_t>{ 0, 2, 3, 4, 5 }));
}

TEST(ItemKernel, IteratesAcrossLongRunsOfRemovedIds)
{
  // Runs of dead ids longer than one 64-bit word, at the start, in the middle and at the end.
  HMesh::ItemKernel<Vertex> kernel;
  for (int i = 0; i < 300; ++i)
  {
    kernel.add();
  }
  // 127 and 128 sit on either side of a word boundary (2 * 64 = 128), so the iterator must step
  // between adjacent live bits in different words.
  const std::vector<std::uint64_t> keep = { 70, 71, 127, 128, 200 };
  for (std::uint64_t i = 0; i < 300; ++i)
  {
    if (std::find(keep.begin(), keep.end(), i) == keep.end())
    {
      kernel.remove(VertexID(i));
    }
  }
  EXPECT_EQ(LiveIndices(kernel), keep);
  for (std::uint64_t i : keep)
  {
    kernel.remove(VertexID(i));
  }
  // No cleanup has run, so iteration must cross 300 dead slots and still stop at the end.
  EXPECT_TRUE(LiveIndices(kernel).empty());
}

TEST(ItemKernel, CleanupCompactsInOrder)
{
  HMesh::ItemKernel<Vertex> kernel;
  for (int i = 0; i < 130; ++i)
  {
    kernel.get(kernel.add()).out = HMesh::HalfEdgeID(1000 + i);
  }
  // Removes 0, 3, ..., 129, which is 44 ids, leaving 130 - 44 = 86.
  for (std::uint64_t i = 0; i < 130; i += 3)
  {
    kernel.remove(VertexID(i));
  }
  const std::vector<VertexID> map = kernel.make_cleanup_map();
  EXPECT_FALSE(map[0].is_valid());
  EXPECT_EQ(map[1].index(), 0u);
  EXPECT_EQ(map[2].index(), 1u);
  // Old id 4 has two dead ids before it, 0 and 3, so it moves to 4 - 2 = 2.
  EXPECT_EQ(map[4].index(), 2u);
  kernel.cleanup();
  EXPECT_EQ(kernel.active_size(), 86u);
  EXPECT_EQ(kernel.allocated_size(), 86u);
  std::uint64_t expected = 0;
  for (VertexID v : kernel.ids())
  {
    EXPECT_EQ(v.index(), expected++);
  }
  // Catches a loop that stops early, which the checks inside it would miss.
  EXPECT_EQ(expected, 86u);
  // Record k after cleanup is the k-th survivor: old ids 1, 2, 4, 5, 7, ..., 127, 128.
  EXPECT_EQ(kernel.get(VertexID(0)).out.index(), 1001u);
  EXPECT_EQ(kernel.get(VertexID(2)).out.index(), 1004u);
  EXPECT_EQ(kernel.get(VertexID(85)).out.index(), 1128u);
  EXPECT_EQ(kernel.add().index(), 86u);
}

}
