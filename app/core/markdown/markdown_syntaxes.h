#pragma once
// The chat's inline syntaxes (mentions, slash commands, back-quoted commands, bare web
// addresses) that run on Markdown text outside code and links, and the one-line preview
// flattening of Markdown.
//
//   std::vector<std::unique_ptr<InlineSyntax>> syntaxes;
//   syntaxes.push_back(std::make_unique<UrlAutolinkSyntax>());
//   auto nodes = applyInlineSyntaxes(u"see https://a.b/c."_s, syntaxes); // "see ", link, "."

#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct Message;

// Plain text (href empty) or a link with one text child.
struct MdInline {
    QString text;
    QString href;

    bool isLink() const { return !href.isEmpty(); }
    bool operator==(const MdInline&) const = default;
};

class InlineSyntax {
public:
    virtual ~InlineSyntax() = default;
    virtual const QRegularExpression& pattern() const = 0;
    // Appends the nodes for a match found in source; the whole match is consumed.
    virtual void onMatch(const QString& source, const QRegularExpressionMatch& match,
                         std::vector<MdInline>& out) const = 0;
    // Whether a code span "`...`" is offered to this syntax whole (md4c takes back quotes first).
    virtual bool claimsCodeSpans() const { return false; }
};

using InlineSyntaxList = std::vector<std::unique_ptr<InlineSyntax>>;

class MentionSyntax : public InlineSyntax {
public:
    // Nothing when the message mentions no one by a display name.
    static std::unique_ptr<MentionSyntax> forMessage(const Message& message);
    // Display name -> link target; exposed for callers that build mentions without a message.
    static std::unique_ptr<MentionSyntax> forNames(const std::vector<std::pair<QString, QString>>& nameTargets);

    const QRegularExpression& pattern() const override { return pattern_; }
    void onMatch(const QString& source, const QRegularExpressionMatch& match,
                 std::vector<MdInline>& out) const override;

private:
    QRegularExpression pattern_;
    std::vector<std::pair<QString, QString>> targets_;
};

class SlashCommandSyntax : public InlineSyntax {
public:
    const QRegularExpression& pattern() const override;
    void onMatch(const QString& source, const QRegularExpressionMatch& match,
                 std::vector<MdInline>& out) const override;
};

class BacktickCommandSyntax : public InlineSyntax {
public:
    const QRegularExpression& pattern() const override;
    bool claimsCodeSpans() const override { return true; }
    void onMatch(const QString& source, const QRegularExpressionMatch& match,
                 std::vector<MdInline>& out) const override;
};

class UrlAutolinkSyntax : public InlineSyntax {
public:
    const QRegularExpression& pattern() const override;
    void onMatch(const QString& source, const QRegularExpressionMatch& match,
                 std::vector<MdInline>& out) const override;
    // The first web address anywhere in the text.
    static std::optional<QString> firstUrlIn(const QString& text);
    // A matched address without an unbalanced closing parenthesis (and the punctuation it hid)
    // at its end; empty when nothing of an address is left.
    static QString trimmedAddress(const QString& matched);
};

bool isMentionHref(const std::optional<QString>& href);

// Runs the syntaxes over text: at each position the earliest match wins, ties go to the
// syntax registered first; text between matches stays plain. Adjacent plain runs are merged.
std::vector<MdInline> applyInlineSyntaxes(const QString& text, const InlineSyntaxList& syntaxes);

// The chat bubble's set, in its order: address, mention (when given), commands for others' messages.
InlineSyntaxList chatInlineSyntaxes(std::unique_ptr<MentionSyntax> mention, bool fromOthers);

QString flattenMarkdownForPreview(const QString& text);
