/*
 * Copies selected polygons ring by ring: an outer ring decides whether its polygon is kept, and
 * the holes that follow obey that decision through m_keeping. The input must therefore deliver
 * each outer ring before its own holes, with no other outer ring between.
 */
#include "textReporter.h"

#include <cstring>

#include "db_KdTree.h"
#include "db_Label.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Utils.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {

constexpr int kTextLabelType = 6;

void copyRing(geom_EdgeLayer* out, int part, const int* x, const int* y, unsigned n)
{
    out->StartPoly(part);
    for (unsigned i = 0; i < n; ++i)
        out->AddPoint(x[i], y[i]);
}

} // namespace

textReporter::textReporter(geom_EdgeLayer* in, geom_EdgeLayer* out, cdb::lpp* labels, const char* text)
    : m_labels(labels), m_in(in), m_out(out), m_text(text)
{
    if (!labels)
        return;
    cdb::kdtree::iterator it(labels->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        // The type is tested first because the static cast below checks nothing.
        if (obj->objType() != kTextLabelType)
            continue;
        auto* label = static_cast<cdb::label*>(obj);
        const char* t = label->theLabel();
        // The flag keeps a label with null text from matching a requested empty text.
        m_found.push_back({label->origin(), t ? t : "", t != nullptr});
    }
}

void textReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (isHole) {
        // m_nextPart has already moved on, so the hole joins the part just written: with
        // m_nextPart = 3, part 2.
        if (m_keeping)
            copyRing(m_out, int(m_nextPart) - 1, x, y, n);
        return;
    }
    m_keeping = false;
    for (const labelAt& label : m_found) {
        if (m_text && (!label.hasText || label.text != m_text))
            continue;
        if (cdb::ptInPoly(x, y, n, label.origin.x, label.origin.y) == 0)
            continue;
        copyRing(m_out, int(m_nextPart), x, y, n);
        ++m_nextPart;
        m_keeping = true;
        // The first match ends the search, so a polygon holding several labels is copied once.
        return;
    }
}

netReporter::netReporter(geom_EdgeLayer* in, geom_EdgeLayer* out, cdb::net* net) : m_net(net), m_in(in), m_out(out)
{
}

void netReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net* net)
{
    if (isHole) {
        if (m_keeping)
            copyRing(m_out, int(m_nextPart) - 1, x, y, n);
        return;
    }
    m_keeping = false;
    // Nets match by name, not by object; a ring without a named net is dropped, and its holes with
    // it.
    if (!net || !net->name || !m_net->name() || std::strcmp(net->name, m_net->name()) != 0)
        return;
    const int part = int(m_nextPart);
    copyRing(m_out, part, x, y, n);
    m_out->addPartToNet(part, net);
    net->addPart(part);
    ++m_nextPart;
    m_keeping = true;
}
