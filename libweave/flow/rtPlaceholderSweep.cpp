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
    // The warning goes through the host's log too, which may throw again.
    try {
        sweep();
    } catch (kivException* e) {
        try {
            rtWarn("Route: the router's net-less metal could not be deleted: %s\n", e->what());
        } catch (...) {
        }
        delete e;
    } catch (const std::exception& e) {
        try {
            rtWarn("Route: the router's net-less metal could not be deleted: %s\n", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            rtWarn("Route: the router's net-less metal could not be deleted\n");
        } catch (...) {
        }
    }
}
