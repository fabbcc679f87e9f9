#pragma once
// Turns a page's HTML into compact Markdown-like text (headings, list items, table rows,
// links) that keeps the article and drops navigation, forms and scripts.

#include <QString>
#include <QUrl>

struct ExtractedPage {
    QString title;
    QString text;
};

ExtractedPage extractReadable(const QString& html, const QUrl& baseUri);
// The length of the text with every Markdown link replaced by its label, trimmed.
int readableContentLength(const QString& text);
