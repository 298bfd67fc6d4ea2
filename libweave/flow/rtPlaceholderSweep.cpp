#include "rtPlaceholderSweep.h"

#include <exception>

#include "kiv_exception.h"
#include "rtMessages.h"
#include "rtPlaceholderMetal.h"

int rtPlaceholderSweep::sweep()
{
    const int deleted = rtDeletePlaceholders(m_view);
    if (deleted > 0)
        rtNote("Route: %d net-less track-assignment objects of the router deleted\n", deleted);
    return deleted;
}

rtPlaceholderSweep::~rtPlaceholderSweep()
{
    // Also run while a throw unwinds the request: what fails here is said,
    // since a destructor must not throw on top of it.
    if (!m_armed)
        return;
    try {
        sweep();
    } catch (kivException* e) {
        rtWarn("Route: the router's net-less metal could not be deleted: %s", e->what());
        delete e;
    } catch (const std::exception& e) {
        rtWarn("Route: the router's net-less metal could not be deleted: %s\n", e.what());
    } catch (...) {
        rtWarn("Route: the router's net-less metal could not be deleted\n");
    }
}
