#include "db_PyVariant.h"

#include <QString>

#include <cstring>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "kiv_hash.h"

// Names of PCell variants: the cell view of one set of parameter values is
// named after them.

namespace {

bool sameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

bool sameValue(const cdb::pListItem* a, const cdb::pListItem* b)
{
    if (a->m_type != b->m_type)
        return false;
    switch (a->m_type) {
    case cdb::pListItem::String:
        return sameText(a->m_value.s, b->m_value.s);
    case cdb::pListItem::List:
        return sameText(a->m_value.s, b->m_value.s) && sameText(a->m_choices, b->m_choices);
    case cdb::pListItem::Bool:
        return a->m_value.b == b->m_value.b;
    case cdb::pListItem::Int:
        return a->m_value.i == b->m_value.i;
    case cdb::pListItem::Double:
        // Bit for bit: the name rounds doubles to 3 digits, the geometry
        // does not.
        return std::memcmp(&a->m_value.d, &b->m_value.d, sizeof(double)) == 0;
    default:
        return true;
    }
}

// Whether the variant was made for exactly these values (it may hold more:
// the defaults its evaluation added).
bool madeFor(const cdb::cellView* variant, const char* pcell, const cdb::pListItem* params)
{
    if (!(variant->m_flags & cdb::cellView::flagVariant) || !sameText(variant->pcellName(), pcell))
        return false;
    for (const cdb::pListItem* p = params; p; p = p->m_next) {
        if (!p->m_name)
            continue;
        const cdb::pListItem* own = variant->dbGetProp(p->m_name);
        if (!own || !sameValue(own, p))
            return false;
    }
    return true;
}

} // namespace

std::pair<QByteArray, cdb::cellView*> pcellVariantFor(cdb::library* lib, const char* pcell, const char* view,
                                                      const cdb::pListItem* params)
{
    // Cell names are UTF-8 bytes, as the super master's own name is.
    const QString base = makePCellName(pcell, const_cast<cdb::pListItem*>(params));
    QByteArray name = base.toUtf8();
    for (unsigned n = 1;; ++n) {
        cdb::cellView* cv = lib->dbFindCellViewByName(name.constData(), view);
        if (cv ? madeFor(cv, pcell, params) : !lib->dbIsCellViewOnDisk(name.constData(), view))
            return {name, cv};
        // A file of that name that the library did not read (it failed to,
        // or it came later) holds values nobody checked: a new variant would
        // be written over it, and a failed one would delete it.
        name = (base + QLatin1Char('$') + QString::number(n)).toUtf8();
    }
}

QString makePCellName(const char* superMasterName, cdb::pListItem* params)
{
    QString text;
    for (const cdb::pListItem* p = params; p; p = p->m_next) {
        const QString name = QString::fromUtf8(p->m_name);
        QString value;
        switch (p->m_type) {
        case cdb::pListItem::String:
        case cdb::pListItem::List:
            value = QString::fromUtf8(p->m_value.s);
            break;
        case cdb::pListItem::Bool:
            value = p->m_value.b ? QStringLiteral("true") : QStringLiteral("false");
            break;
        case cdb::pListItem::Int:
            value = QString::number(p->m_value.i);
            break;
        case cdb::pListItem::Double:
            value = QString::number(p->m_value.d, 'g', 3);
            break;
        default:
            text += QLatin1Char('$');
            continue;
        }
        text += QStringLiteral("%1=%2$").arg(name, value);
    }
    const QByteArray bytes = text.toLatin1();
    const char* hashed = bytes.constData();
    return QString::fromUtf8(superMasterName ? superMasterName : "") + QStringLiteral("$$")
           + QString::number(kivXorHashString(hashed));
}

