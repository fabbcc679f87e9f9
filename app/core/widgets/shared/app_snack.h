#pragma once
// The one transient notice: a full-width bar at the bottom of the nearest page's snack host,
// coloured by its type, gone after its duration. A new notice replaces the shown one at once;
// without a host nothing is shown.
//
//   showAppSnack(this, l10n.copyFailedClipboardBusy(), AppSnackType::error);

#include <QString>
#include <QWidget>

#include <optional>

enum class AppSnackType { success, error, info, warning };

QString kitEnumName(AppSnackType type);
int appSnackDefaultDurationMs(AppSnackType type);

void showAppSnack(const QWidget* context, const QString& message, AppSnackType type = AppSnackType::info,
                  std::optional<int> durationMs = std::nullopt);

// The bar itself (for the host, tests and the gallery).
class AppSnackBar : public QWidget {
    Q_OBJECT
public:
    AppSnackBar(const QWidget* context, QString message, AppSnackType type, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    AppSnackType type() const { return type_; }
    QColor background() const { return background_; }
    QColor foreground() const { return foreground_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect(int width) const;

    QString message_;
    AppSnackType type_;
    QColor background_;
    QColor foreground_;
};
