#pragma once
// One page per filter value under a strip of the filters' labels; swiping between pages (or
// tapping a label) selects the filter. The owner keeps the selected value and passes it back.
//
//   auto* v = new SwipeFilterView<FileKind>({.filters = kinds, .selected = k, .label = kindName,
//                                            .onSelect = pick, .page = buildPage});
//   v->setSelected(other);   // scrolls the label to the middle and slides the pages

#include "app/core/widgets/shared/kit_motion.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QLabel;

// The view working on positions; SwipeFilterView maps its values onto them.
class SwipeFilterCore : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSlideMs = 260;
    static constexpr int kStripScrollMs = 150;

    struct Inputs {
        QStringList labels;
        int selectedIndex = 0;
        std::vector<bool> keyed; // whether each label has a key to scroll it into view
        bool paged = true;
        bool swipeEnabled = true;
    };
    SwipeFilterCore(std::function<void(int)> onSelectIndex, std::function<QWidget*(int)> buildPage,
                    QWidget* parent = nullptr);

    // filtersChanged rebuilds labels and pages; selectionChanged scrolls and slides to the selection.
    void apply(Inputs inputs, bool filtersChanged, bool selectionChanged);
    int selectedIndex() const { return inputs_.selectedIndex; }
    // The page view's position in pages (fractional while sliding).
    double pagePosition() const { return position_.value(); }
    int currentPage() const;
    bool sliding() const { return position_.running(); }
    QWidget* strip() const { return stripBar_; }
    QList<QLabel*> labels() const { return labels_; }
    QScrollArea* stripScroll() const { return stripScroll_; }
    QWidget* pageAt(int index) const { return index >= 0 && index < pages_.size() ? pages_[index] : nullptr; }
    bool stripScrolling() const { return stripOffset_.running(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void rebuildStrip();
    void rebuildPages();
    void placePages();
    void styleLabels();
    void ensureSelectedVisible();
    void settleAfterSwipe();
    void reportPage(int page);

    std::function<void(int)> onSelectIndex_;
    std::function<QWidget*(int)> buildPage_;
    Inputs inputs_;
    QWidget* stripBar_ = nullptr;
    QScrollArea* stripScroll_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    QList<QLabel*> labels_;
    int hoveredLabel_ = -1;
    QWidget* viewport_ = nullptr;
    QList<QWidget*> pages_;
    KitTween position_;
    KitTween stripOffset_;
    int stripFrom_ = 0;
    int stripTo_ = 0;
    int lastReported_ = 0;
    bool built_ = false;
    TimerHandle afterFrame_;
    // Swipe tracking.
    bool dragging_ = false;
    double dragStartX_ = 0;
    double dragStartPosition_ = 0;
};

template <typename T> class SwipeFilterView : public SwipeFilterCore {
public:
    struct Options {
        QList<T> filters;
        T selected{};
        std::function<QString(const T&)> label;
        std::function<void(const T&)> onSelect;
        std::function<QWidget*(const T&)> page;
        bool paged = true;
        bool swipeEnabled = true;
    };
    explicit SwipeFilterView(Options options, QWidget* parent = nullptr)
        : SwipeFilterCore([this](int i) { if (i >= 0 && i < options_.filters.size() && options_.onSelect) options_.onSelect(options_.filters[i]); },
                          [this](int i) { return options_.page(options_.filters[i]); }, parent),
          options_(std::move(options)), keys_(options_.filters)
    {
        apply(inputs(), true, false);
    }
    const T& selected() const { return options_.selected; }
    void setSelected(const T& value)
    {
        if (value == options_.selected) return;
        options_.selected = value;
        apply(inputs(), false, true);
    }
    void setFilters(QList<T> filters)
    {
        const bool countChanged = filters.size() != options_.filters.size();
        options_.filters = std::move(filters);
        // Keys are made anew only when the number of filters changes.
        if (countChanged) keys_ = options_.filters;
        apply(inputs(), true, false);
    }

private:
    Inputs inputs() const
    {
        Inputs in;
        for (const T& f : options_.filters) {
            in.labels << options_.label(f);
            in.keyed.push_back(keys_.contains(f));
        }
        const qsizetype at = options_.filters.indexOf(options_.selected);
        in.selectedIndex = at < 0 ? 0 : int(at);
        in.paged = options_.paged;
        in.swipeEnabled = options_.swipeEnabled;
        return in;
    }

    Options options_;
    QList<T> keys_;
};
