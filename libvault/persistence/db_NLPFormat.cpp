#include <QRegularExpression>

#include <memory>

#include "db_Inst.h"
#include "db_NLP.h"
#include "db_NLPText.h"

// Netlist formats: "[@...]" attribute pieces and "[|...]" terminal pieces
// between literal text; each expression of the format ends in one blank.

namespace {

// Stand-ins for escaped characters while a format is evaluated: Unicode
// noncharacters, which no interchanged text holds (U+FFFD, by contrast, is
// what every invalid byte of a label decodes to).
const QChar escapedBlank(0xFDD0);
const QChar escapedOpen(0xFDD1);
const QChar escapedClose(0xFDD2);

struct busRange {
    QString base;
    int from = 0;
    int to = 0;
    int step = 1;
};

busRange busRangeOf(const QString& name)
{
    short from = 0, to = 0, step = 1;
    const std::unique_ptr<char[]> base(cdb::busbits(name.toUtf8().constData(), from, to, step));
    // A step of 0 (or one that wrapped negative) would never reach the end of
    // the range: it counts as 1, as it does for the bus width.
    return {QString::fromUtf8(base.get()), from, to, step < 1 ? 1 : int(step)};
}

// Calls f for every bit of the range, from its first bound to its second,
// while f gives true.
template <class F>
void forEachBit(const busRange& r, F f)
{
    if (r.from <= r.to) {
        for (int bit = r.from; bit <= r.to; bit += r.step)
            if (!f(bit))
                return;
    } else {
        for (int bit = r.from; bit >= r.to; bit -= r.step)
            if (!f(bit))
                return;
    }
}

int countPercentPieces(const QString& format)
{
    return int(format.split(QLatin1Char('%'), Qt::SkipEmptyParts).size());
}

QString attributePiece(cdb::inst* inst, QString piece, const QString& expression)
{
    piece.remove(QLatin1Char('@'));
    if (!expression.contains(QLatin1Char(':')) || !piece.contains(QLatin1Char(':')))
        return getInstAttribute(inst, piece, nullptr);
    const QStringList parts = piece.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    const QString& format = parts[1];
    if (!format.contains(QLatin1Char('%')))
        return getInstAttribute(inst, piece, nullptr);
    const QStringList around = format.split(QLatin1Char('%'), Qt::KeepEmptyParts);
    if (around.size() != 2)
        return QString();
    const QString value = getInstAttribute(inst, parts[0], nullptr);
    if (!value.isEmpty())
        return around[0] + value + around[1];
    return parts.size() > 2 ? parts[2] : QString();
}

// Appends the node names of a terminal piece to out.
void terminalPiece(cdb::inst* inst, QString piece, nlpText& out)
{
    piece.remove(QLatin1Char('|'));
    auto node = [inst](const QString& terminal) { return getInstPinName(inst, terminal); };

    if (!piece.contains(QLatin1Char('<'))) {
        if (!piece.contains(QLatin1Char(':'))) {
            out.add(node(piece));
            return;
        }
        const QStringList parts = piece.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        const QString& format = parts[1];
        if (!format.contains(QLatin1Char('%'))) {
            out.add(node(piece));
            return;
        }
        const QString value = node(parts[0]);
        out.add(countPercentPieces(format) >= 2 && value.isEmpty() ? format : value);
        return;
    }

    // A bus terminal: its name up to the first ">", the format after it.
    const qsizetype close = piece.indexOf(QLatin1Char('>'));
    const QString busName = close < 0 ? piece : piece.left(close + 1);
    const QString tail = close < 0 ? piece : piece.mid(close + 1);
    const QStringList tailParts = tail.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (tailParts.size() < 2 || !tailParts[1].contains(QLatin1Char('%'))) {
        out.add(node(tail));
        return;
    }
    const QString& format = tailParts[1];
    const int pieces = countPercentPieces(format);
    const QString value = node(busName);
    if (value.isEmpty() && tail.count(QLatin1Char(':')) >= 2) {
        // Unconnected: the alternative once for every bit of the terminal.
        const QString alternative = tail.mid(tail.lastIndexOf(QLatin1Char(':')) + 1) + QLatin1Char(' ');
        forEachBit(busRangeOf(busName), [&](int) { return out.add(alternative); });
        return;
    }
    const busRange range = busRangeOf(value);
    if (range.from == range.to) {
        out.add(pieces >= 2 && value.isEmpty() ? format : value);
        return;
    }
    forEachBit(range, [&](int bit) { return out.add(QStringLiteral("%1<%2> ").arg(range.base).arg(bit)); });
}

} // namespace

QString parseNLPFormatString(cdb::inst* inst, QString& format)
{
    static const QRegularExpression s_brackets(QStringLiteral("[\\[\\]]"));
    nlpText result;
    for (QString expr : splitIntoExpressions(format)) {
        if (result.full())
            break;
        expr.replace(QLatin1String("\\n"), QLatin1String("\n"));
        expr.replace(QLatin1String("\\["), QString(escapedOpen));
        expr.replace(QLatin1String("\\]"), QString(escapedClose));
        expr.replace(QLatin1String("\\s"), QString(escapedBlank));
        if (!expr.contains(QLatin1Char('[')) || !expr.contains(QLatin1Char(']'))) {
            result.add(expr);
        } else {
            for (const QString& piece : expr.split(s_brackets, Qt::SkipEmptyParts)) {
                if (piece.startsWith(QLatin1Char('@')))
                    result.add(attributePiece(inst, piece, expr));
                else if (piece.startsWith(QLatin1Char('|')))
                    terminalPiece(inst, piece, result);
                else
                    result.add(piece);
            }
        }
        result.add(QStringLiteral(" "));
    }
    QString line = result.finish(inst);
    line.replace(escapedOpen, QLatin1Char('['));
    line.replace(escapedClose, QLatin1Char(']'));
    line.replace(escapedBlank, QLatin1Char(' '));
    return line;
}
