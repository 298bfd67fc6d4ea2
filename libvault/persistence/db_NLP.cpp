/*
 * Evaluates the bracketed expressions of label text against an instance and its master, and lists
 * the default properties a master's own labels declare. Both paths cut their text with
 * splitIntoExpressions and then split each expression at its colons. Label evaluation resolves
 * every name through getInstAttribute, collects the pieces in an nlpText with a length limit, and
 * passes one visibility flag from expression to expression. Terminal names are resolved
 * separately, through a process-wide callback that must be installed before the look-ups that rely
 * on it.
 */
#include "db_NLP.h"

#include <QRegularExpression>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Label.h"
#include "db_NLPText.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "kiv_strings.h"

namespace {

nlpPinNodeNameFn s_pinNodeNames = nullptr;
void* s_pinNodeData = nullptr;

// Labels on layers above this one carry NLP expressions.
constexpr short lastPlainLayer = 4055;
constexpr int nlpLabelType = 1;

// A property of obj rendered as text; found tells whether obj has one of that
// name (of any type: a list renders empty, as the string look-up skips it).
QString renderProp(const cdb::dbObj* obj, const QByteArray& name, bool& found)
{
    // The type look-up comes first because it tells a missing property from one whose text is
    // empty; callers go on to another object only for the missing one.
    const int type = obj->dbFindPropType(name.constData());
    found = type != cdb::pListItem::NotFound;
    switch (type) {
    case cdb::pListItem::Bool:
        return obj->dbGetBoolProp(name.constData()) ? QStringLiteral("true") : QStringLiteral("false");
    case cdb::pListItem::Int:
        return QString::number(obj->dbGetIntProp(name.constData()));
    case cdb::pListItem::Double:
        // Six significant digits, so 1234567.0 renders as "1.23457e+06" and the text may not read
        // back as the stored value.
        return QString::number(obj->dbGetFloatProp(name.constData()), 'g', 6);
    case cdb::pListItem::String:
        return QString::fromUtf8(obj->dbGetStringProp(name.constData()));
    default:
        return QString();
    }
}

QString stripLeadingSpace(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    return s.mid(i);
}

// A format ending in "\n": every "\n" pair removed and one newline appended.
QString withTrailingNewline(QString format)
{
    // Here "\n" is still the two characters backslash and n. "%um\n" becomes "%um" plus a real
    // newline; a pair in the middle goes too when the format ends in one, but stays when it does
    // not.
    if (format.endsWith(QLatin1String("\\n"))) {
        format.remove(QLatin1String("\\n"));
        format += QLatin1Char('\n');
    }
    return format;
}

} // namespace

QString nlpText::finish(const cdb::inst* inst)
{
    // A text over the limit is dropped whole, not cut short, so callers get an empty string and
    // one error message.
    if (!m_full)
        return m_text;
    db::error("NLP text of instance %s is longer than %lld characters!\n", inst && inst->name() ? inst->name() : "",
              static_cast<long long>(maxChars));
    return QString();
}

void setNLPPinNodeNames(nlpPinNodeNameFn callback, void* data)
{
    s_pinNodeNames = callback;
    s_pinNodeData = data;
}

QString getInstAttribute(cdb::inst* inst, QString name, bool* visible)
{
    if (!inst)
        return QString();
    // Built-in names are tested before any property, so an instance property called "instName"
    // cannot be reached from an expression.
    if (name == QLatin1String("instName"))
        return QString::fromUtf8(inst->name());
    if (name == QLatin1String("cellName"))
        return QString::fromUtf8(inst->cellName());
    if (name == QLatin1String("viewName"))
        return QString::fromUtf8(inst->viewName());
    if (name == QLatin1String("libName"))
        return QString::fromUtf8(inst->libName());
    cdb::cellView* master = inst->master();
    // An instance without a bound master gives empty text; "unknown" is kept for a master that
    // lacks the property. Neither case touches visible.
    if (name == QLatin1String("modelName")) {
        if (!master)
            return QString();
        const char* model = master->dbGetStringProp("modelName");
        if (!model)
            return QStringLiteral("unknown");
        if (visible)
            *visible = master->dbIsPropVisible("modelName");
        return QString::fromUtf8(model);
    }
    if (name == QLatin1String("elementNum")) {
        static const QRegularExpression s_leadingLetters(QStringLiteral("^[A-Za-z]+"));
        // Only the run of ASCII letters at the start goes: "XM12a" gives "12a", and a name of
        // letters alone gives empty text.
        return QString::fromUtf8(inst->name()).remove(s_leadingLetters);
    }
    const QByteArray key = name.toUtf8();
    bool found = false;
    QString value = renderProp(inst, key, found);
    // Tests found, not the text: a property on the instance hides the master's one of the same
    // name even when it renders empty.
    if (found) {
        if (visible)
            *visible = inst->dbIsPropVisible(key.constData());
        return value;
    }
    if (!master)
        return QString();
    value = renderProp(master, key, found);
    if (found && visible)
        *visible = master->dbIsPropVisible(key.constData());
    return value;
}

QString getCellAttribute(cdb::cellView* cv, QString name, bool* visible)
{
    if (!cv)
        return QString();
    const QByteArray key = name.toUtf8();
    const char* value = cv->dbGetStringProp(key.constData());
    if (!value)
        return QString();
    if (visible)
        *visible = cv->dbIsPropVisible(key.constData());
    return QString::fromUtf8(value);
}

QString getInstPinName(cdb::inst* inst, QString terminal)
{
    if (!inst)
        return QString();
    // The UTF-8 temporary lives until the end of this statement, so its pointer is valid for the
    // look-up only.
    cdb::instPin* pin = inst->dbFindInstPinByName(terminal.toUtf8().constData());
    if (!pin)
        return QString();
    if (s_pinNodeNames) {
        QString node = s_pinNodeNames(pin, s_pinNodeData);
        if (!node.isEmpty())
            return node;
    }
    cdb::net* n = pin->getNet();
    return n ? QString::fromUtf8(n->name()) : QString();
}

QStringList splitIntoExpressions(QString const& text)
{
    QStringList expressions;
    QString current;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i++];
        current += c;
        // White space ends an expression only after a "]", so blanks inside brackets, or ahead of
        // them, stay in it. "[@a]um [@b]" gives "[@a]um" and "[@b]", while "[@a][@b]" stays in one
        // piece.
        if (c != QLatin1Char(']'))
            continue;
        current = stripLeadingSpace(current);
        while (i < n && !text[i].isSpace())
            current += text[i++];
        expressions << current;
        current.clear();
        if (i < n)
            ++i; // the white space that ended it
    }
    // Text after the last cut becomes an expression of its own; if it is only white space, that
    // expression is empty.
    if (!current.isEmpty())
        expressions << stripLeadingSpace(current);
    return expressions;
}

QString parseNLPLabel(cdb::inst* inst, QString& text, bool* visible)
{
    if (visible)
        *visible = true;
    // Without a flag every value counts as visible.
    auto shown = [visible] { return !visible || *visible; };
    // Null once the flag is false, so a look-up made through it can hide the label but cannot show
    // it again.
    auto flag = [visible] { return visible && *visible ? visible : nullptr; };

    text.replace(QLatin1String("\\s"), QString(QChar(0xA0)));
    nlpText result;
    for (QString expr : splitIntoExpressions(text)) {
        if (result.full())
            break;
        expr.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        // A newline between values is written "[\n]": without brackets the pair would be joined to
        // the expression that follows it.
        if (!expr.startsWith(QLatin1Char('@'))) {
            // Literal text of a label lives inside the formats.
            if (expr == QLatin1String("\\n"))
                result.add(QStringLiteral("\n"));
            continue;
        }
        expr.remove(QLatin1Char('@'));
        if (!expr.contains(QLatin1Char(':'))) {
            result.add(getInstAttribute(inst, expr, flag()));
            continue;
        }
        const QStringList parts = expr.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        const QString& name = parts[0];
        const QString format = withTrailingNewline(parts[1]);
        // With no "%" the text is no format, and the whole "name:text" string is looked up as one
        // attribute name.
        if (!format.contains(QLatin1Char('%'))) {
            result.add(getInstAttribute(inst, expr, flag()));
            continue;
        }
        const QStringList pieces = format.split(QLatin1Char('%'), Qt::KeepEmptyParts);
        // Exactly one "%" is accepted; a format with two adds nothing, not even its alternative.
        if (pieces.size() != 2)
            continue;
        // The value's own property decides whether it is shown.
        getInstAttribute(inst, name, visible);
        // With "[@w:W=%um:W=1]", a w of 2 gives "W=2um" and an empty w gives "W=1". A hidden value
        // that is not empty takes neither branch below, so the alternative does not replace it.
        // The look-up above writes the flag directly, so a visible property here can set it back
        // to true.
        const QString value = getInstAttribute(inst, name, flag());
        if (!value.isEmpty()) {
            if (shown())
                result.add(pieces[0] + getInstAttribute(inst, name, visible) + pieces[1]);
        } else if (shown() && parts.size() > 2) {
            result.add(withTrailingNewline(parts[2]));
        }
    }
    QString shownText = result.finish(inst);
    // Turns the protected blanks back; a no-break space that came in with a property value becomes
    // a plain blank as well.
    shownText.replace(QChar(0xA0), QLatin1Char(' '));
    return shownText;
}

namespace cdb {

// Builds a new linked list from the labels' third parts, or null when there are none. The items
// and their strings are allocated here and handed to the caller. A name used in two labels appears
// twice.
pListItem* cellView::dbGetNLPPropList()
{
    pListItem* head = nullptr;
    pListItem* tail = nullptr;
    auto append = [&](pListItem* item) {
        (tail ? tail->m_next : head) = item;
        tail = item;
    };
    auto addLabel = [&](const label* l) {
        const QString text = QString::fromUtf8(l->theLabel());
        for (QString expr : splitIntoExpressions(text)) {
            if (!expr.contains(QLatin1Char(':')))
                continue;
            expr.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            if (!expr.startsWith(QLatin1Char('@')))
                continue;
            expr.remove(QLatin1Char('@'));
            const QStringList parts = expr.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            // Without a third part there is no default to offer, so the expression declares no
            // property.
            if (parts.size() < 3)
                continue;
            auto* item = new pListItem;
            // UTF-8, as property names are everywhere else: a Latin-1 copy
            // would name another property, or none.
            item->m_name = kivStrdup(parts[0].toUtf8().constData());
            QString defaultText = parts[2];
            // The pair is dropped, not turned into a newline, so that "w=2\n" still converts to a
            // number.
            if (defaultText.endsWith(QLatin1String("\\n")))
                defaultText.remove(QLatin1String("\\n"));
            // The value is what follows a single "="; with none, or with two, the item keeps the
            // type and value it was constructed with.
            const QStringList pair = defaultText.split(QLatin1Char('='), Qt::KeepEmptyParts);
            if (pair.size() == 2) {
                bool isInt = false, isNumber = false;
                const int i = pair[1].toInt(&isInt);
                const double d = pair[1].toDouble(&isNumber);
                // The integer test goes first because "2" converts to a double too. "2" gives Int,
                // "2.5" and "1e3" give Double, and "2u" stays a string.
                if (isInt) {
                    item->m_type = pListItem::Int;
                    item->m_value.i = i;
                } else if (isNumber) {
                    item->m_type = pListItem::Double;
                    item->m_value.d = d;
                } else {
                    item->m_value.s = kivStrdup(pair[1].toUtf8().constData());
                }
            }
            // The cell view's own property supplies only the callback and the two flags; the value
            // remains the label's. The callback is duplicated so that the item does not share the
            // property's string.
            if (const pListItem* own = dbGetProp(item->m_name)) {
                item->m_callback = own->m_callback ? kivStrdup(own->m_callback) : nullptr;
                item->m_visible = own->m_visible;
                item->m_editable = own->m_editable;
            }
            append(item);
        }
    };
    for (const auto& entry : m_lppMap) {
        lpp* container = entry.first;
        if (container->m_layer <= lastPlainLayer)
            continue;
        kdtree::iterator it(container->m_tree);
        while (dbObj* obj = it.next()) {
            // The type check is what makes the static_cast below valid, and dead objects can still
            // turn up in the tree.
            if (obj->isDead() || obj->objType() != 6)
                continue;
            const auto* l = static_cast<const label*>(obj);
            if (l->labelType() == nlpLabelType)
                addLabel(l);
        }
    }
    return head;
}

} // namespace cdb
