#pragma once
// The standard blocks of loading, empty and failed views, the pulsing placeholder, the
// transfer progress bar, and AsyncValueView, which turns an asynchronous value into one of
// them, keeping the last data on screen through a reload or a failed one.
//
//   auto* view = new AsyncValueView<QList<Chat>>(value, {.data = [](const QList<Chat>& c) { return new ChatList(c); },
//                                                        .onRetry = [=] { reload(); }});
//   view->setValue(AsyncValue<QList<Chat>>::loading(previous));

#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "platform/state/async_value.h"

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(QIcon icon, QString title, std::optional<QString> actionLabel = std::nullopt,
               std::function<void()> onAction = {}, QWidget* parent = nullptr);
    AppButton* actionButton() const { return action_; }

private:
    AppButton* action_ = nullptr;
};

class ErrorState : public QWidget {
    Q_OBJECT
public:
    // Without a message: the catalogue's "Couldn't load".
    ErrorState(std::function<void()> onRetry = {}, std::optional<QString> message = std::nullopt, QIcon icon = {},
               QWidget* parent = nullptr);
    QString message() const { return message_->text(); }
    AppButton* retryButton() const { return retry_; }

private:
    QLabel* message_;
    AppButton* retry_ = nullptr;
};

// A box pulsing between the muted fill and the skeleton highlight, 1200 ms each way.
class SkeletonBox : public QWidget {
    Q_OBJECT
public:
    SkeletonBox(std::optional<int> width, int height, int borderRadius = 6, QWidget* parent = nullptr);
    QColor currentColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void pulse();

    int radius_;
    KitTween pulse_;
};

// A transfer's bar and, 8 to its right, the rounded percentage; no text while the size is unknown.
class FileTransferProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit FileTransferProgressBar(std::optional<double> progress = std::nullopt, QWidget* parent = nullptr);
    void setProgress(std::optional<double> progress);
    QString label() const { return label_->text(); }
    KitProgressBar* bar() const { return bar_; }
    // 0.125 -> "13%", 0.004 -> "0%", none -> "".
    static QString percentText(std::optional<double> progress);

private:
    KitProgressBar* bar_;
    QLabel* label_;
};

class AsyncValueViewBase : public QWidget {
    Q_OBJECT
public:
    enum class Shown { data, empty, loading, error };
    Shown shown() const { return shown_; }
    QWidget* current() const { return current_; }

protected:
    AsyncValueViewBase(bool fillViewport, int topInset, QWidget* parent);
    // Shows w; the viewport rule applies to everything but the data view.
    void showView(QWidget* w, Shown shown);

private:
    bool fillViewport_;
    int topInset_;
    QWidget* current_ = nullptr;
    Shown shown_ = Shown::loading;
};

template <typename T> struct AsyncValueViewOptions {
    std::function<QWidget*(const T&)> data;
    std::function<bool(const T&)> isEmpty;
    std::function<QWidget*()> empty;
    bool fillViewport = false;
    std::function<void()> onRetry;
    std::function<QWidget*()> loading;
    int topInset = 0;
};

template <typename T> class AsyncValueView : public AsyncValueViewBase {
public:
    AsyncValueView(AsyncValue<T> value, AsyncValueViewOptions<T> options, QWidget* parent = nullptr)
        : AsyncValueViewBase(options.fillViewport, options.topInset, parent), value_(std::move(value)), options_(std::move(options))
    {
        rebuild();
    }

    void setValue(AsyncValue<T> value)
    {
        value_ = std::move(value);
        rebuild();
    }

private:
    void rebuild()
    {
        if (const T* data = value_.valueOrNull()) {
            if (options_.isEmpty && options_.empty && options_.isEmpty(*data)) showView(options_.empty(), Shown::empty);
            else showView(options_.data(*data), Shown::data);
        } else if (value_.hasError()) {
            showView(new ErrorState(options_.onRetry), Shown::error);
        } else {
            showView(options_.loading ? options_.loading() : new AppLoadingView(24), Shown::loading);
        }
    }

    AsyncValue<T> value_;
    AsyncValueViewOptions<T> options_;
};
