/*
 * Parses a page with Gumbo and copies its title, meta and link tags into plain Qt values. read
 * walks the parse tree once in document order, calling a visitor for each element, and frees the
 * tree before returning. The lookups then work on the copied lists, where that order decides which
 * of several matches wins.
 */
#include "app/core/network/html_head_tags.h"

#include <QRegularExpression>

#include <gumbo.h>

namespace {

std::optional<QString> headTagAttribute(const GumboNode* node, const char* name)
{
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    // A missing attribute stays distinct from one that is present but empty.
    if (!a) return std::nullopt;
    return QString::fromUtf8(a->value);
}

// Appends the text of the node and its descendants in order; comments add nothing.
void headTagText(const GumboNode* node, QString& out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) headTagText(static_cast<const GumboNode*>(children.data[i]), out);
}

template <typename Fn> void headTagWalk(const GumboNode* node, bool intoTemplates, Fn& visit)
{
    // A template has its own node type, so by default the walk stops there and its contents go
    // unseen. When included, its children are walked but the template element itself is not passed
    // to visit.
    const bool descend = node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_DOCUMENT ||
                         (intoTemplates && node->type == GUMBO_NODE_TEMPLATE);
    if (!descend) return;
    if (node->type == GUMBO_NODE_ELEMENT) visit(node);
    // The node's data is a union, so the type has to choose which member is read.
    const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        headTagWalk(static_cast<const GumboNode*>(children.data[i]), intoTemplates, visit);
}

} // namespace

HtmlHeadTags HtmlHeadTags::read(const QString& html, Templates templates)
{
    const QByteArray bytes = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
    HtmlHeadTags tags;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    auto visit = [&tags](const GumboNode* node) {
        switch (node->v.element.tag) {
        case GUMBO_TAG_META:
            tags.metas_.append(MetaTag{headTagAttribute(node, "property"), headTagAttribute(node, "name"),
                                       headTagAttribute(node, "content")});
            break;
        case GUMBO_TAG_LINK:
            tags.links_.append(HtmlLinkTag{headTagAttribute(node, "rel").value_or(QString()).toLower().split(spaces, Qt::SkipEmptyParts),
                                           headTagAttribute(node, "href").value_or(QString()).trimmed()});
            break;
        case GUMBO_TAG_TITLE:
            // The first title wins even when its text is empty, because title_ then holds an empty
            // string rather than nullopt.
            if (!tags.title_) {
                QString text;
                headTagText(node, text);
                tags.title_ = text.trimmed();
            }
            break;
        default:
            break;
        }
    };
    headTagWalk(output->document, templates == Templates::include, visit);
    // The tree can go now: fromUtf8 copied the strings, so tags holds no pointer into it.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return tags;
}

std::optional<QString> HtmlHeadTags::meta(const QString& key) const
{
    const MetaTag* found = nullptr;
    // Two full passes: a property match late in the page beats a name match near its start.
    for (auto attribute : {&MetaTag::property, &MetaTag::name}) {
        for (const MetaTag& tag : metas_)
            if (tag.*attribute == key) {
                found = &tag;
                break;
            }
        if (found) break;
    }
    // The first match is final. If its content is missing or blank, later tags with the same key
    // are not tried.
    if (!found || !found->content) return std::nullopt;
    const QString value = found->content->trimmed();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

std::optional<QString> HtmlHeadTags::firstLinkHref(const QStringList& rels) const
{
    for (const HtmlLinkTag& link : links_) {
        if (link.href.isEmpty()) continue;
        // The order of rels gives no preference, since the earliest matching link wins. Tokens
        // were lower-cased on reading and contains is case-sensitive, so rels must be lower-case.
        for (const QString& rel : rels)
            if (link.rel.contains(rel)) return link.href;
    }
    return std::nullopt;
}
