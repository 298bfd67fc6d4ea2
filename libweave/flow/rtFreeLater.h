#pragma once

#include <memory>

class rtDetailRouter;
class rtRouteDB;

// Hands the detail router and the route database of a finished request to a
// detached thread that deletes the router and then the database, so that the
// request returns without waiting for their destructors. Either may be
// empty. The host's callbacks in the router's options and its run hooks are
// cleared first, here on the calling thread: what they hold belongs to the
// host's thread. The thread counts itself in db::backgroundFrees while it
// runs, so the registry's end and the process's end wait for it. When no
// thread can be started both are deleted here.
void freeLater(std::unique_ptr<rtDetailRouter> router, std::unique_ptr<rtRouteDB> routeDb);
