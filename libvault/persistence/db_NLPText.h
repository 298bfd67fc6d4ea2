#pragma once

#include <QString>

namespace cdb {
class inst;
}

// The text that NLP expressions make for one instance, bounded. Label and
// format texts come from files: a bus range repeats its alternative once per
// bit and every expression may repeat a long property value, so a few bytes of
// text could otherwise ask for gigabytes.
class nlpText {
public:
    // Far beyond any label or netlist line of one instance.
    static constexpr qsizetype maxChars = qsizetype(1) << 24;

    // Appends s; false, with nothing appended now or later, once the text
    // would pass the bound.
    bool add(const QString& s)
    {
        if (m_full || s.size() > maxChars - m_text.size()) {
            m_full = true;
            return false;
        }
        m_text += s;
        return true;
    }
    bool full() const { return m_full; }
    QString& text() { return m_text; }

    // The finished text; empty, reported as an error naming the instance, when
    // it passed the bound.
    QString finish(const cdb::inst* inst);

private:
    QString m_text;
    bool m_full = false;
};
