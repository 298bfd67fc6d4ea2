#include "rtFreeLater.h"

#include <exception>
#include <thread>

#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtRouteDB.h"

namespace {

// Made on the first hand-over, after the registry's counter, so that it is
// destroyed before the statics that a freeing thread may still use.
struct freeLaterExitWait {
    ~freeLaterExitWait() { db::waitBackgroundFrees(); }
};

void freeBoth(rtDetailRouter* router, rtRouteDB* routeDb)
{
    delete router;
    delete routeDb;
}

} // namespace

void freeLater(std::unique_ptr<rtDetailRouter> router, std::unique_ptr<rtRouteDB> routeDb)
{
    if (router) {
        router->m_options.progress = nullptr;
        router->m_options.status = nullptr;
        router->m_tick = nullptr;
        router->m_flowHook = nullptr;
    }
    std::atomic<int>& pending = db::backgroundFrees();
    static freeLaterExitWait s_exitWait;
    rtDetailRouter* r = router.release();
    rtRouteDB* d = routeDb.release();
    pending.fetch_add(1);
    try {
        std::thread([r, d, &pending] {
            freeBoth(r, d);
            pending.fetch_sub(1);
        }).detach();
    } catch (const std::exception&) {
        // No thread to be had: free here, as the thread would have.
        pending.fetch_sub(1);
        freeBoth(r, d);
    }
}
