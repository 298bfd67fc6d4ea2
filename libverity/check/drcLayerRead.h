#pragma once

// The state that shape conversion of layer input updates: the next part id,
// the nesting depth, the active duplicate filter and the point buffer. On
// the host's thread these are the session variables; a worker thread of
// geomGetShapes has its own context, found through t_flat, and queues its
// messages and the chord counts it would store for the host to apply.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Transform.h"

class geom_EdgeLayer;
class geom_ShapeDedup;
namespace cdb {
class ellipse;
}

struct drcFlatContext {
    geom_EdgeLayer* layer = nullptr;
    int id = 0;
    int hierLevel = 0;
    geom_ShapeDedup* dedup = nullptr;
    cdb::Point* points = nullptr;
    unsigned capacity = 0;
    std::vector<std::pair<bool, std::string>> messages;
    // The hash of each part's points, by part id (worker only), so that the
    // host tests a copied ring without hashing it again.
    std::vector<uint64_t> hashes;
    // Ellipses found with chord count 0: the host stores 256 into them.
    std::vector<cdb::ellipse*> chordless;
    std::exception_ptr error;
};

extern thread_local drcFlatContext* t_flat;

// Formats a message (cut at 1024 bytes); queued on a worker, else issued.
void flMsg(bool isError, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A point mapped by t, each coordinate truncated toward zero.
cdb::Point drcMap(const cdb::transform& t, int x, int y);
