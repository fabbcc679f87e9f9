#pragma once
// What the app pushes to the overlay with "configure": its 18 texts (built-in Chinese ones
// where the app sends none) and its directives, named shortcuts that hand a capture to an agent.

#include <QList>
#include <QString>
#include <QVariant>

struct ScreenshotLabels {
    QString labelPen = QStringLiteral("画笔");
    QString labelRect = QStringLiteral("画框");
    QString labelArrow = QStringLiteral("箭头");
    QString labelPenRed = QStringLiteral("画笔");
    QString labelPenWhite = QStringLiteral("浅色画笔");
    QString labelPenMask = QStringLiteral("涂抹遮盖");
    QString labelUndo = QStringLiteral("撤销");
    QString labelCopy = QStringLiteral("复制");
    QString labelSave = QStringLiteral("保存");
    QString labelSendTo = QStringLiteral("发送给…");
    QString labelSendToCurrent = QStringLiteral("放进当前会话");
    QString labelCancel = QStringLiteral("取消");
    QString labelMore = QStringLiteral("更多");
    QString labelManage = QStringLiteral("管理截图指令…");
    QString labelAddDirective = QStringLiteral("＋ 添加截图指令");
    QString labelSendPrefix = QStringLiteral("发给");
    QString labelSelfHint = QStringLiteral("已隐藏 · 点这里放回画面");
    QString labelSelfHintKey = QStringLiteral("或按 空格 随时切换");

    bool operator==(const ScreenshotLabels&) const = default;
};

struct ScreenshotDirective {
    QString id; // never empty in a stored entry
    QString name;
    QString agent;
    QString caption;

    bool operator==(const ScreenshotDirective&) const = default;
};

// A complete label set: every label the arguments do not carry as a non-empty text keeps its
// built-in text, also one an earlier call had set.
ScreenshotLabels readScreenshotLabels(const QVariant& args);
// The maps of "directives" that carry an id, in the order received.
QList<ScreenshotDirective> readScreenshotDirectives(const QVariant& args);
