#pragma once

#include <shared_mutex>

#include "rtDetailThreadLocals.h"

// Scoped reader of the design. While threaded clip work runs, its workers
// read the cell view only under the shared side of the runner's lock
// (t_DbLock); the finishing thread writes under the exclusive side. Nested
// readers on one thread take the lock once, and threads outside those
// runners (t_DbLock null) never lock. Not copyable: it owns a lock.
struct DbRead {
  std::shared_mutex* lock = nullptr;
  bool locked = false;
  bool marked = false;

  DbRead() {
    if (t_DbLock && !t_DbHeld) {
      lock = t_DbLock;
      lock->lock_shared();
      locked = true;
      marked = true;
      t_DbHeld = true;
    }
  }
  ~DbRead() {
    if (marked) t_DbHeld = false;
    if (locked) lock->unlock_shared();
  }
  DbRead(const DbRead&) = delete;
  DbRead& operator=(const DbRead&) = delete;
};
