#include <gtest/gtest.h>

#include <future>
#include <shared_mutex>

#include "rtDbRead.h"

namespace {

// Whether another thread could take the design's exclusive side now.
bool writerCouldEnter(std::shared_mutex& m) {
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         }).get();
}

}  // namespace

TEST(DbRead, nestedReadersHoldTheSharedSideOnceAndOnlyUnderARunner) {
  std::shared_mutex design;
  {
    DbRead outsideRunner;  // no runner lock on this thread: takes nothing
    EXPECT_FALSE(outsideRunner.locked);
    EXPECT_TRUE(writerCouldEnter(design));
  }

  t_DbLock = &design;
  {
    DbRead outer;
    EXPECT_TRUE(outer.locked);
    EXPECT_TRUE(t_DbHeld);
    EXPECT_FALSE(writerCouldEnter(design));
    {
      DbRead inner;
      EXPECT_FALSE(inner.locked);
      EXPECT_FALSE(inner.marked);
    }
    // The inner reader's end must not release the outer reader's hold.
    EXPECT_TRUE(t_DbHeld);
    EXPECT_FALSE(writerCouldEnter(design));
  }
  EXPECT_FALSE(t_DbHeld);
  EXPECT_TRUE(writerCouldEnter(design));
  t_DbLock = nullptr;
}
