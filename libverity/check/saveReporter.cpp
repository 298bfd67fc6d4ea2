#include "saveReporter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "db_View.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

QMutex saveReporter::m_mutex;

namespace {

bool abstractTarget(cdb::cellView* view)
{
    if (g_exViewName && std::strcmp(g_exViewName, "abstract") == 0)
        return true;
    return view->getView() && view->getView()->type() == abstract;
}

// The next "n<k>" name that no net of the view has: joining an existing net
// of that name would short the polygon to it.
cdb::net* freshNet(cdb::cellView* view)
{
    char name[32];
    for (;;) {
        std::snprintf(name, sizeof name, "n%d", g_netId++);
        if (!view->dbFindNetByName(name))
            return view->dbCreateNet(name);
    }
}

// The number of a generated name: "n" and up to nine decimal digits, no
// leading zero (so that two spellings never share a number); -1 otherwise.
int generatedNumber(const char* name)
{
    if (name[0] != 'n' || name[1] < '0' || name[1] > '9' || (name[1] == '0' && name[2]))
        return -1;
    int number = 0;
    int digits = 0;
    for (const char* c = name + 1; *c; ++c) {
        if (*c < '0' || *c > '9' || ++digits > 9)
            return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

} // namespace

polyHole::polyHole(unsigned n, const int* x, const int* y, cdb::polygon* owner)
    : m_x(new int[n]), m_y(new int[n]), m_n(n), m_owner(owner)
{
    std::copy(x, x + n, m_x);
    std::copy(y, y + n, m_y);
}

polyHole::~polyHole()
{
    delete[] m_x;
    delete[] m_y;
}

saveReporter::saveReporter(cdb::cellView* view, geom_EdgeLayer* source, short layerNum, const char* text)
    : m_view(view), m_source(source), m_layerNum(layerNum), m_xs(new int[1024]), m_ys(new int[1024]),
      m_text(text), m_sourceName("")
{
    if (source && source->layer >= 0 && view && view->lib() && view->lib()->tech())
        if (const char* name = view->lib()->tech()->getLayerName(source->layer, false))
            m_sourceName = name;
}

saveReporter::~saveReporter()
{
    delete[] m_xs;
    delete[] m_ys;
}

void saveReporter::checkBufSize(unsigned n)
{
    if (n < m_capacity)
        return;
    unsigned long long capacity = m_capacity;
    while (capacity <= n)
        capacity *= 2;
    delete[] m_xs;
    delete[] m_ys;
    m_xs = nullptr;
    m_ys = nullptr;
    m_capacity = unsigned(std::min<unsigned long long>(capacity, UINT_MAX));
    m_xs = new int[m_capacity];
    m_ys = new int[m_capacity];
}

void saveReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net* net)
{
    if (isHole) {
        m_holes.push_back(new polyHole(n, x, y, m_last));
        ++m_count;
        return;
    }
    // One name look-up per engine net, not per polygon; the name is
    // compared, as an engine net freed while the layer is fed may leave its
    // address to another. The remembered nets are this writer's own (one
    // thread feeds it), so they are read before the lock.
    cdb::net* target = nullptr;
    viewNet* known = nullptr;
    if (net && net->name && net->id >= 0 && net->id <= 2 * (m_count + 1024)) {
        // Kept by the engine net's id while ids stay near the count of
        // polygons written (a loaded layer numbers its nets from 0).
        if (m_viewNets.size() <= std::size_t(net->id))
            m_viewNets.resize(std::max<std::size_t>(std::size_t(net->id) + 1, 2 * m_viewNets.size()));
        known = &m_viewNets[std::size_t(net->id)];
        if (known->engine == net && known->view && sameName(*known, net->name))
            target = known->view;
    }
    // On a large view the net lies far from anything touched lately: it is
    // asked for ahead of the polygon's making. (Its list of figures may be
    // made by another writer under the lock, so it is not read here.)
    if (target)
        __builtin_prefetch(target);
    // The engine's points are its own: redundant vertices go from a copy,
    // kept per thread so that a polygon costs no allocation of its own.
    thread_local std::vector<int> xs, ys;
    xs.assign(x, x + n);
    ys.assign(y, y + n);
    cdb::compressPoints(xs.data(), ys.data(), n, true);
    {
        QMutexLocker hold(&m_mutex);
        cdb::shape* made = m_view->dbCreatePolygon(xs.data(), ys.data(), n, m_layerNum, true);
        m_last = dynamic_cast<cdb::polygon*>(made);
        if (made && !m_sized)
            sizeIndex();
        if (made) {
            // The whole text, however long: a rule text is the reason a
            // marker exists and is never cut.
            if (m_text)
                made->dbAddProp("drcWhy", m_text);
            if (net && net->name) {
                if (!target) {
                    target = viewNetNamed(net->name);
                    if (known)
                        remember(*known, net, target);
                }
                if (abstractTarget(m_view)) {
                    if (target->pins() && target->pins()->head())
                        target->pins()->head()->m_obj->addPort(made);
                }
                made->setNet(target, false);
            } else if (!abstractTarget(m_view)) {
                made->setNet(freshNet(m_view), false);
            }
        }
    }
    ++m_count;
}

// Each polygon waits in its layer's index until the next build: room for
// all the source's parts at once (holes wait apart, never in the index) is
// one mapping, where growing by doubling copied the queue and faulted its
// pages in again and again.
void saveReporter::sizeIndex()
{
    m_sized = true;
    cdb::lpp* container = m_view->getLpp(m_layerNum);
    if (container && container->m_tree && m_source)
        container->m_tree->sizeHint(std::size_t(container->m_count) + m_source->parts().size());
}

bool saveReporter::sameName(const viewNet& known, const char* name)
{
    if (known.name[0])
        return std::strcmp(known.name, name) == 0;
    return known.view->name() && std::strcmp(known.view->name(), name) == 0;
}

void saveReporter::remember(viewNet& known, const geom_Net* engine, cdb::net* view)
{
    known.engine = engine;
    known.view = view;
    known.name[0] = 0;
    // The view net carries the engine name it was found or made by (equal
    // names, or the one spelling of a generated number); the engine's copy
    // is at hand. Only a name too long to keep is read from the view net.
    const char* name = engine->name;
    if (name && std::strlen(name) < sizeof known.name)
        std::strcpy(known.name, name);
}

cdb::net* saveReporter::viewNetNamed(const char* name)
{
    const int number = m_numbers ? generatedNumber(name) : -1;
    if (number >= 0)
        if (cdb::net* known = m_numbers->find(number))
            return known;
    cdb::net* made = m_view->dbCreateNet(name);
    if (number >= 0 && made)
        m_numbers->add(number, made);
    return made;
}

void cutHoles(cdb::cellView* view, std::list<polyHole*>& holes, short layerNum)
{
    std::vector<cdb::cellView::holeSpec> specs;
    specs.reserve(holes.size());
    for (polyHole* h : holes) {
        cdb::cellView::holeSpec spec;
        spec.x.assign(h->m_x, h->m_x + h->m_n);
        spec.y.assign(h->m_y, h->m_y + h->m_n);
        spec.target = h->m_owner;
        specs.push_back(std::move(spec));
        delete h;
    }
    holes.clear();
    if (!specs.empty())
        view->dbCreateHoles(specs, layerNum);
}

bool compareHole(polyHole* a, polyHole* b)
{
    auto smallest = [](polyHole* h) {
        int mx = INT_MAX, my = INT_MAX;
        for (unsigned i = 0; i < h->m_n; ++i) {
            mx = std::min(mx, h->m_x[i]);
            my = std::min(my, h->m_y[i]);
        }
        return std::pair{mx, my};
    };
    return smallest(a) < smallest(b);
}
