/*
 * Parses HTML with Gumbo and turns the tree under one chosen root into text blocks separated by
 * blank lines. extractReadable picks the title and the root, then hands the root's children to
 * PageExtractorWalk, whose emit methods append to one shared block list in document order.
 * Elements with block children are descended into, while those with only inline content are
 * flattened to a single line that keeps its links. Strings are copied out of the tree, so it can
 * be freed before the result is returned.
 */
#include "app/features/local_agents/logic/eyes/page_extractor.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gumbo.h>

namespace {

// The block walk and the inline flattening drop these elements with their whole subtree.
// pageExtractorAllText doesn't consult the set, so text in a figure inside a link still reaches
// the link's label.
const QSet<QString>& pageExtractorSkipped()
{
    static const QSet<QString> tags = {"script", "style",  "noscript", "template", "svg",    "canvas",   "nav",
                                       "footer", "aside",  "header",   "form",     "iframe", "button",   "input",
                                       "select", "textarea", "label",  "figure",   "figcaption"};
    return tags;
}

// Tags that make their parent a container rather than a line of text. Headings and li are absent
// because hasBlockChild tests for them separately.
const QSet<QString>& pageExtractorBlocks()
{
    static const QSet<QString> tags = {"p",     "div",     "section", "article", "main",  "ul",    "ol",
                                       "blockquote", "table", "tr",   "pre",     "dl",    "dd",    "dt",
                                       "address", "details", "summary", "tbody", "thead", "tfoot", "td", "th"};
    return tags;
}

int pageExtractorHeadingLevel(const QString& tag)
{
    if (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') && tag[1] <= QLatin1Char('6'))
        return tag[1].unicode() - '0';
    return 0;
}

// Gives an empty string for text, comment and document nodes, so callers can compare tags without
// checking the node type first. A tag Gumbo has no constant for is taken from the source text,
// where gumbo_tag_from_original_text narrows the piece to the bare name: a My-Card start tag with
// attributes becomes my-card.
QString pageExtractorTag(const GumboNode* node)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN) return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

bool pageExtractorIsText(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

QString pageExtractorOneLine(const QString& text)
{
    return text.simplified();
}

// The node must be an element, since its attribute list is read without a type check. A missing
// attribute gives a null string, which callers treat like an empty one.
QString pageExtractorAttribute(const GumboNode* node, const char* name)
{
    const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

void pageExtractorAllText(const GumboNode* node, QString& out)
{
    if (pageExtractorIsText(node)) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) pageExtractorAllText(static_cast<const GumboNode*>(children.data[i]), out);
}

// Searches depth first in document order and returns the first match, or null. The document node
// is never passed to the matcher, because it fills v.document while the matchers read v.element.
template <typename Fn> const GumboNode* pageExtractorFirst(const GumboNode* node, Fn matches)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_TEMPLATE)
        return nullptr;
    if (node->type != GUMBO_NODE_DOCUMENT && matches(node)) return node;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (const GumboNode* found = pageExtractorFirst(static_cast<const GumboNode*>(children.data[i]), matches))
            return found;
    return nullptr;
}

class PageExtractorWalk {
public:
    explicit PageExtractorWalk(const QUrl& base) : base_(base) {}

    QStringList blocks;

    void emitChildren(const GumboNode* element)
    {
        const GumboVector& children = element->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) emitNode(static_cast<const GumboNode*>(children.data[i]));
    }

    // A link without visible text gives an empty string and leaves no trace in the output. A
    // missing, fragment or script target leaves the bare label. Other targets are resolved against
    // the page address: on a page at /docs/a, the href "b" becomes the full address of /docs/b.
    QString anchor(const GumboNode* node) const
    {
        QString all;
        pageExtractorAllText(node, all);
        const QString label = pageExtractorOneLine(all);
        const QString target = pageExtractorAttribute(node, "href").trimmed();
        if (target.isEmpty() || target.startsWith(QLatin1Char('#')) ||
            target.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
            return label;
        if (label.isEmpty()) return {};
        const QUrl relative(target);
        const QString resolved = relative.isValid() ? base_.resolved(relative).toString() : target;
        return QLatin1Char('[') + label + QStringLiteral("](") + resolved + QLatin1Char(')');
    }

    // Appends text with its whitespace untouched, and inlineText collapses it once at the end.
    // Trimming each piece here would glue words together, as with "one " followed by a bold "two".
    void inlineInto(const GumboNode* element, QString& out) const
    {
        const GumboVector& children = element->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (pageExtractorIsText(child)) {
                out += QString::fromUtf8(child->v.text.text);
                continue;
            }
            if (child->type != GUMBO_NODE_ELEMENT) continue;
            const QString tag = pageExtractorTag(child);
            if (pageExtractorSkipped().contains(tag) || tag == QLatin1String("img")) continue;
            if (tag == QLatin1String("br")) {
                out += QLatin1Char(' ');
                continue;
            }
            if (tag == QLatin1String("a")) {
                out += anchor(child);
                continue;
            }
            inlineInto(child, out);
        }
    }

    QString inlineText(const GumboNode* element) const
    {
        QString out;
        inlineInto(element, out);
        return pageExtractorOneLine(out);
    }

    // Looks at direct children only, so a div wrapped in a span doesn't make the outer element a
    // container; its text is flattened into the line.
    static bool hasBlockChild(const GumboNode* element)
    {
        const GumboVector& children = element->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT) continue;
            const QString tag = pageExtractorTag(child);
            if (pageExtractorHeadingLevel(tag) > 0 || pageExtractorBlocks().contains(tag) || tag == QLatin1String("li"))
                return true;
        }
        return false;
    }

    // Cells are gathered into one line until a cell with block content interrupts it. Cells A, B,
    // a cell holding a paragraph C, then D give the blocks "A | B", "C" and "D", which keeps the
    // reading order. Empty cells are left out, so positions in the line don't map to columns.
    void emitRow(const GumboNode* row)
    {
        QStringList cells;
        const GumboVector& children = row->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* cell = static_cast<const GumboNode*>(children.data[i]);
            const QString tag = pageExtractorTag(cell);
            if (tag != QLatin1String("td") && tag != QLatin1String("th")) continue;
            if (hasBlockChild(cell)) {
                if (!cells.isEmpty()) blocks << cells.join(QStringLiteral(" | "));
                cells.clear();
                emitChildren(cell);
                continue;
            }
            const QString text = inlineText(cell);
            if (!text.isEmpty()) cells << text;
        }
        if (!cells.isEmpty()) blocks << cells.join(QStringLiteral(" | "));
    }

    // The order of the cases matters: skipped tags go first so that nothing descends into them,
    // and rows, headings, list items and links come before the general container test, which would
    // lose their separator, marker or target.
    void emitNode(const GumboNode* node)
    {
        if (pageExtractorIsText(node)) {
            const QString text = pageExtractorOneLine(QString::fromUtf8(node->v.text.text));
            if (!text.isEmpty()) blocks << text;
            return;
        }
        if (node->type != GUMBO_NODE_ELEMENT) return;
        const QString tag = pageExtractorTag(node);
        if (pageExtractorSkipped().contains(tag) || tag == QLatin1String("br") || tag == QLatin1String("hr")) return;
        if (tag == QLatin1String("tr")) {
            emitRow(node);
            return;
        }
        if (const int level = pageExtractorHeadingLevel(tag)) {
            const QString text = inlineText(node);
            if (!text.isEmpty()) blocks << QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text;
            return;
        }
        if (tag == QLatin1String("li")) {
            const QString text = inlineText(node);
            if (!text.isEmpty()) blocks << QStringLiteral("- ") + text;
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(children.data[i]);
                const QString childTag = pageExtractorTag(child);
                if (childTag == QLatin1String("ul") || childTag == QLatin1String("ol")) emitNode(child);
            }
            return;
        }
        if (tag == QLatin1String("a")) {
            const QString text = anchor(node);
            if (!text.isEmpty()) blocks << text;
            return;
        }
        // In a container, loose text and inline elements become blocks of their own beside the
        // block children.
        if (hasBlockChild(node)) {
            emitChildren(node);
            return;
        }
        const QString text = inlineText(node);
        if (!text.isEmpty()) blocks << text;
    }

private:
    QUrl base_;
};

// Prefers the og:title property and falls back to the title element when that property is missing
// or blank. Without either the title is empty, which formatPageContent shows as "(untitled)".
QString pageExtractorTitle(const GumboNode* root)
{
    const GumboNode* meta = pageExtractorFirst(root, [](const GumboNode* n) {
        return pageExtractorTag(n) == QLatin1String("meta") && pageExtractorAttribute(n, "property") == QLatin1String("og:title");
    });
    if (meta) {
        const QString content = pageExtractorAttribute(meta, "content").trimmed();
        if (!content.isEmpty()) return content;
    }
    const GumboNode* title =
        pageExtractorFirst(root, [](const GumboNode* n) { return pageExtractorTag(n) == QLatin1String("title"); });
    if (!title) return {};
    QString text;
    pageExtractorAllText(title, text);
    return text.simplified();
}

} // namespace

ExtractedPage extractReadable(const QString& html, const QUrl& baseUri)
{
    // Has to outlive the parse tree: Gumbo keeps pointers into this buffer, and pageExtractorTag
    // reads unknown tag names through them.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    ExtractedPage page;
    page.title = pageExtractorTitle(output->document);
    const GumboNode* root = nullptr;
    // The order is a preference, not a position in the page: an article wins over the main element
    // around it. With several articles, only the first in document order becomes the root.
    for (const char* name : {"article", "main", "body", "html"}) {
        const QString wanted = QString::fromLatin1(name);
        root = pageExtractorFirst(output->document, [&wanted](const GumboNode* n) { return pageExtractorTag(n) == wanted; });
        if (root) break;
    }
    if (root) {
        PageExtractorWalk walk(baseUri);
        walk.emitChildren(root);
        static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
        page.text = walk.blocks.join(QStringLiteral("\n\n")).replace(manyBreaks, QStringLiteral("\n\n")).trimmed();
    }
    // The title and the blocks are copies by now, so nothing in the result points into the tree.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return page;
}

int readableContentLength(const QString& text)
{
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]*)\\]\\(([^)]*)\\)"));
    QString plain = text;
    // Only labels count, so long addresses can't make a thin page look full: "[Home](/start) ok"
    // becomes "Home ok" and counts as 7.
    plain.replace(link, QStringLiteral("\\1"));
    return int(plain.trimmed().size());
}
