/*
 * Works in two passes: the first gathers the distinct targets behind each link label, the second
 * rebuilds each line and reduces control links and repeated targets to their bare label. The first
 * pass has to cover the whole text before the second starts, because a label is judged by its
 * total number of targets.
 */
#include "app/features/local_agents/logic/eyes/page_denoise.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

const QRegularExpression& pageDenoiseLink()
{
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]*)\\]\\(([^)]*)\\)"));
    return link;
}

} // namespace

QString denoiseLinks(const QString& text)
{
    if (text.isEmpty()) return text;
    QHash<QString, QSet<QString>> targetsByLabel;
    for (auto it = pageDenoiseLink().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString label = match.captured(1).trimmed();
        if (!label.isEmpty()) targetsByLabel[label].insert(match.captured(2));
    }
    QSet<QString> controlLabels;
    // Five distinct targets make a label a control: "Reply" leading to five comments qualifies,
    // while "Home" linked ten times to one page doesn't.
    for (auto it = targetsByLabel.cbegin(); it != targetsByLabel.cend(); ++it)
        if (it.value().size() >= 5) controlLabels.insert(it.key());

    QSet<QString> seen;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QList<QRegularExpressionMatch> matches;
        for (auto it = pageDenoiseLink().globalMatch(line); it.hasNext();) matches << it.next();
        if (matches.isEmpty()) continue;
        QString out;
        qsizetype at = 0;
        for (const QRegularExpressionMatch& match : matches) {
            out += line.mid(at, match.capturedStart() - at);
            at = match.capturedEnd();
            const QString label = match.captured(1).trimmed();
            const QString target = match.captured(2);
            if (target.isEmpty()) {
                out += match.captured(0);
            } else if (matches.size() >= 2 && controlLabels.contains(label)) {
                // A control's target isn't marked as seen, so a later link to it under another
                // label can still keep its target.
                out += label;
            } else if (seen.contains(target)) {
                out += label;
            } else {
                seen.insert(target);
                out += match.captured(0);
            }
        }
        out += line.mid(at);
        line = out;
    }
    return lines.join(QLatin1Char('\n'));
}
