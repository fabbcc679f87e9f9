#pragma once
// The tags a page's head declares about itself (title, metas, links), read from one parse of
// the capped page, for link previews and mini-app names. Plain values: nothing of the parser
// outlives the read.
//
//   const HtmlHeadTags tags = HtmlHeadTags::read(page->html);
//   QString title = tags.meta("og:title").value_or(tags.title().value_or(QString()));

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct HtmlLinkTag {
    QStringList rel;   // lower-cased tokens
    QString href;      // trimmed
};

class HtmlHeadTags {
public:
    // Template contents are inert markup to a browser; readers that want them anyway say so.
    enum class Templates { skip, include };

    static HtmlHeadTags read(const QString& html, Templates templates = Templates::skip);

    // The first <title>'s text, trimmed; nullopt only when there is no such element.
    const std::optional<QString>& title() const { return title_; }

    // The content of the first meta whose property is `key`, else of the first whose name is;
    // trimmed, nullopt when missing or empty.
    std::optional<QString> meta(const QString& key) const;

    // Links in document order.
    const QList<HtmlLinkTag>& links() const { return links_; }

    // The href of the first link (in document order) that has one and carries any of `rels`.
    std::optional<QString> firstLinkHref(const QStringList& rels) const;

private:
    struct MetaTag {
        std::optional<QString> property;
        std::optional<QString> name;
        std::optional<QString> content;
    };

    std::optional<QString> title_;
    QList<MetaTag> metas_;
    QList<HtmlLinkTag> links_;
};
