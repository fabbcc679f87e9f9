#pragma once
// The product's identity and its explanatory blocks: the app icon and the login window's
// identity block, themed SVG illustrations (strokes in the accent, the neutral placeholder in
// the palette's illustration colour), and the education layout (an illustration, a title, a
// body and a list of beats) with its two instances for the mini-app and local-agents tabs.
//
//   column->addWidget(new LocalAgentsEducation);

#include <QByteArray>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>

class AppPalette;

class AppBrandIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRadiusFactor = 0.225;
    explicit AppBrandIcon(double size = 64, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The icon at size x size, clipped to its rounded square (no shadows).
    static QImage render(double size, qreal dpr = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
};

// The icon at 76, the product name and a subtitle.
class AppIdentityBlock : public QWidget {
    Q_OBJECT
public:
    explicit AppIdentityBlock(QString subtitle, QWidget* parent = nullptr);
};

class ThemedSvgIllustration : public QWidget {
    Q_OBJECT
public:
    ThemedSvgIllustration(QString assetPath, double width = 208, QWidget* parent = nullptr);
    // The drawing's text themed for a palette: currentColor is the accent, the neutral
    // placeholder the illustration colour.
    static QByteArray themedSvg(const QByteArray& svg, const AppPalette& palette);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray svg_;
    double width_;
    double aspect_ = 1.0;
};

class ZandelGrowthIllustration : public ThemedSvgIllustration {
    Q_OBJECT
public:
    explicit ZandelGrowthIllustration(double size = 208, QWidget* parent = nullptr);
};

class LocalAgentsHeroIllustration : public ThemedSvgIllustration {
    Q_OBJECT
public:
    explicit LocalAgentsHeroIllustration(double size = 208, QWidget* parent = nullptr);
};

enum class EducationGlyph { chatBubble, trendingUp, code, hub, download };

// A label whose text colour follows a palette role of its window.
class EducationText : public QLabel {
    Q_OBJECT
public:
    EducationText(const QString& text, QColor (*role)(const AppPalette&), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor (*role_)(const AppPalette&);
};

class EducationBeat : public QWidget {
    Q_OBJECT
public:
    EducationBeat(EducationGlyph icon, QString title, QString body, QWidget* parent = nullptr);
    EducationGlyph icon() const { return icon_; }

private:
    EducationGlyph icon_;
};

class EducationBlock : public QWidget {
    Q_OBJECT
public:
    struct Beat {
        EducationGlyph icon;
        QString title;
        QString body;
    };
    EducationBlock(QWidget* illustration, QString title, QString body, QList<Beat> beats, QWidget* parent = nullptr);
    QList<EducationBeat*> beats() const { return beats_; }

private:
    QList<EducationBeat*> beats_;
};

class ZandelEducation : public EducationBlock {
    Q_OBJECT
public:
    explicit ZandelEducation(QWidget* parent = nullptr);
};

class LocalAgentsEducation : public EducationBlock {
    Q_OBJECT
public:
    explicit LocalAgentsEducation(QWidget* parent = nullptr);
};
