/*
 * Builds a form from parsed JSON and keeps what the user chose apart from what the description
 * says. Controls send edits to report, which records them in local_ and starts the owner's task;
 * success marks the id settled, while failure puts the earlier value back through the row's show_
 * callback. generation_ lets a finished task tell whether its change is still the latest for that
 * id. A rebuild throws away the controls but not local_, so new rows take their values through
 * valueOf, where a local value beats the described one.
 */
#include "app/core/widgets/shared/manage_config_renderer.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// QSlider holds whole numbers only, so a continuous range is cut into this many positions: over
// 0..1 one tick is 0.001.
constexpr int kConfigContinuousTicks = 1000;
constexpr int kConfigActionBusyMs = 1000;

QString configText(const Json& item, const char* key)
{
    // A missing key and a value that is not a string both give empty text, so callers need only
    // test isEmpty.
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The text form of an option or a value.
QString configShown(const Json& v)
{
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    // Null becomes empty text here; the dump below would show the word null.
    if (v.is_null()) return {};
    // Numbers, booleans, arrays and objects appear as compact JSON, so 5 gives "5" and true gives
    // "true".
    return QString::fromStdString(v.dump());
}

QLabel* configLabel(const QString& s, const AppTextStyle& style, KitRole role, int weight = 0)
{
    auto* label = new QLabel(s);
    label->setFont(kitFont(style, weight));
    // Strings from the description are shown literally; with its automatic format QLabel would
    // render anything that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    kitTint(label, role);
    return label;
}

// Whether the renderer can show an item as its type: a text id and fields of the right JSON types.
bool configItemRenderable(const Json& item, const std::string& type)
{
    if (!item.is_object()) return false;
    // Only text rows may lack an id, since they report nothing; their value is then filed under
    // the empty id.
    if (type == "text" && !item.contains("id")) return true;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return false;
    if (item.contains("label") && !item["label"].is_string()) return false;
    // A key that is present with null fails this test, so a toggle with "value": null becomes an
    // unknown-type row. The contains test must come first, because a const Json may not be indexed
    // with a missing key.
    if (type == "toggle") return !item.contains("value") || item["value"].is_boolean();
    if (type == "select") return !item.contains("options") || item["options"].is_array();
    if (type == "slider") {
        // buildRow reads the bounds with item.value(key, number), which throws on a value of
        // another type, so strings and nulls are turned away here.
        for (const char* key : {"min", "max", "step", "value"})
            if (item.contains(key) && !item[key].is_number()) return false;
    }
    return true;
}

// A row that opens the choice menu on a press.
class ConfigSelectRow : public QWidget {
public:
    ConfigSelectRow(std::function<void(ConfigSelectRow*)> open) : open_(std::move(open)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must land inside the row, so dragging off before letting go cancels the
        // choice.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_(this);
    }

private:
    std::function<void(ConfigSelectRow*)> open_;
};

} // namespace

int ManageConfigRenderer::sliderDivisions(double min, double max, double step)
{
    // A reversed range counts as continuous here, although buildRow still swaps its bounds and
    // shows it.
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(step) || step <= 0 || min > max) return 0;
    // For 0..1 a step of 0.1 gives 10, a step of 0.4 gives 2.5 and so 3, and a step of 3 gives
    // 0.33 and so 0, which is continuous.
    const double n = std::round((max - min) / step); // std::round takes halves away from zero
    // The upper limit keeps the cast within int and also turns away an infinite quotient from a
    // tiny step.
    return n >= 1 && n <= 1e6 ? static_cast<int>(n) : 0;
}

ManageConfigRenderer::ManageConfigRenderer(QString configText, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged))
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // Must follow the creation of column_, which rebuild empties and fills.
    setConfig(configText);
}

// Tasks started by report hold a copy of alive_ and can finish after the form is gone. The flag
// falls before the members are destroyed, whereas a QPointer to the form is cleared only later, in
// the base class destructor.
ManageConfigRenderer::~ManageConfigRenderer()
{
    *alive_ = false;
}

void ManageConfigRenderer::setConfig(const QString& configText)
{
    // The same text is skipped only if it produced sections; empty or unusable text is parsed
    // again each time.
    if (configText == text_ && sectionCount_ > 0) return;
    text_ = configText;
    base_.clear();
    rebuild();
    // Runs after rebuild, which refills base_ for the comparison. It walks a copy because
    // dropIfCarried removes ids from settled_.
    for (const QString& id : QSet<QString>(settled_)) dropIfCarried(id);
}

// Lets go of a local value once it is no longer needed. If the user picks 5 while the description
// says 3, the 5 stays local after being stored; when a description carrying 5 arrives it is
// dropped, and a later description with 7 shows 7.
void ManageConfigRenderer::dropIfCarried(const QString& id)
{
    // Stored by the owner and now in the description: later changes there show again.
    if (!settled_.contains(id) || !base_.contains(id) || base_.value(id) != local_.value(id)) return;
    local_.remove(id);
    settled_.remove(id);
}

// The order is local value, then the item's own value, then the fallback; a null value in the item
// counts as absent.
Json ManageConfigRenderer::valueOf(const QString& id, const Json& item, const Json& fallback) const
{
    if (local_.contains(id)) return local_.value(id);
    const auto it = item.find("value");
    return it != item.end() && !it->is_null() ? *it : fallback;
}

void ManageConfigRenderer::rebuild()
{
    // takeAt hands over the layout item but not its widget, so both are deleted. Spacing items
    // have no widget, and deleting null does nothing.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The callbacks hold raw pointers to the controls just deleted, so none may survive into the
    // new rows.
    show_.clear();
    sectionCount_ = 0;
    // With exceptions switched off, bad JSON yields a discarded value, which the next test
    // catches; the form is then left empty with a section count of 0.
    const Json config = Json::parse(text_.toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object() || !config.contains("sections") || !config["sections"].is_array()) {
        return;
    }
    const AppPalette& p = AppPaletteContext::palette(this);
    for (const Json& section : config["sections"]) {
        if (!section.is_object()) continue;
        // A section counts even when it has neither title nor items; entries that are not objects
        // are passed over.
        ++sectionCount_;
        const QString title = configText(section, "title");
        if (!title.isEmpty()) {
            QLabel* label = configLabel(title, AppTextStyles::bodySmall(), KitRoles::textSecondary, 500);
            label->setObjectName("configSectionTitle");
            label->setContentsMargins(16, 0, 16, 8);
            column_->addWidget(label);
        }
        auto* block = new QWidget;
        block->setObjectName("configSection");
        block->setAutoFillBackground(true);
        QPalette pal = block->palette();
        pal.setColor(QPalette::Window, KitRoles::surface(p));
        block->setPalette(pal);
        auto* rows = new QVBoxLayout(block);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        bool first = true;
        if (section.contains("items") && section["items"].is_array()) {
            for (const Json& item : section["items"]) {
                // The divider goes before each item but the first, so none trails the last row.
                if (!first) {
                    auto* line = new QWidget;
                    line->setFixedHeight(1);
                    auto* lineRow = new QHBoxLayout(line);
                    lineRow->setContentsMargins(16, 0, 0, 0);
                    auto* stroke = new QWidget;
                    stroke->setAutoFillBackground(true);
                    QPalette lp = stroke->palette();
                    lp.setColor(QPalette::Window, KitRoles::divider(p));
                    stroke->setPalette(lp);
                    lineRow->addWidget(stroke);
                    rows->addWidget(line);
                }
                first = false;
                rows->addWidget(buildRow(item));
            }
        }
        // A section without rows still shows as a strip 8 pixels high.
        block->setMinimumHeight(rows->count() == 0 ? 8 : 0);
        column_->addWidget(block);
        column_->addSpacing(16);
    }
}

QWidget* ManageConfigRenderer::textRow(const QString& label, const QString& value)
{
    auto* row = new QWidget;
    row->setObjectName("configText");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->addWidget(configLabel(label, AppTextStyles::bodyMedium(), KitRoles::textPrimary));
    QLabel* shown = configLabel(value, AppTextStyles::bodyMedium(), KitRoles::textSecondary);
    shown->setObjectName("configValue");
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The ignored width hint keeps a long value from widening the form; it gets the space the
    // label leaves.
    shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(shown, 1);
    return row;
}

QWidget* ManageConfigRenderer::buildRow(const Json& item)
{
    // An object without a type is read as text. An item that is not an object, or whose type is
    // not a string, gets "?", which no known type matches.
    const std::string type = item.is_object() && item.contains("type") && item["type"].is_string() ? item["type"].get<std::string>()
                             : item.is_object() && !item.contains("type")                         ? std::string("text")
                                                                                                   : std::string("?");
    const bool known = type == "text" || type == "toggle" || type == "select" || type == "slider" || type == "input" || type == "action";
    const QString label = item.is_object() ? configText(item, "label") : QString();
    // Such an item still gets a row naming its type, so one bad entry does not stop the rest of
    // the form. It also gets no base_ or show_ entry.
    if (!known || !configItemRenderable(item, type)) {
        return textRow(label, appL10n().manageConfigUnknownType(QString::fromStdString(type)));
    }
    const QString id = configText(item, "id");
    QPointer<ManageConfigRenderer> self(this);
    // Remembers the described value, null if absent, for two uses: dropIfCarried compares against
    // it, and a failed first change returns to it.
    base_[id] = item.contains("value") ? item["value"] : Json();

    if (type == "text") return textRow(label, configShown(valueOf(id, item, "")));
    if (type == "toggle") {
        auto* row = new QWidget;
        row->setObjectName("configToggle");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 8, 16, 8);
        line->addWidget(configLabel(label, AppTextStyles::bodyMedium(), KitRoles::textPrimary), 1);
        // The type is tested before get, because a local value kept from an earlier description
        // may not be a boolean; anything else shows as off.
        auto* toggle = new AppSwitch(valueOf(id, item, false).is_boolean() && valueOf(id, item, false).get<bool>(), {});
        // The switch shows what its owner sets: the new position shows at once, then is reported.
        toggle->setOnChanged([self, id, toggle](bool on) {
            toggle->setValue(on);
            if (self) self->report(id, on);
        });
        line->addWidget(toggle);
        show_[id] = [toggle](const Json& v) { toggle->setValue(v.is_boolean() && v.get<bool>()); };
        return row;
    }
    if (type == "select") {
        // The opener needs the value label, which is made after the row. The row therefore holds
        // this shared slot, filled in further down, and ignores clicks while it is empty.
        auto open = std::make_shared<std::function<void(ConfigSelectRow*)>>();
        auto* row = new ConfigSelectRow([open](ConfigSelectRow* at) {
            if (*open) (*open)(at);
        });
        row->setObjectName("configSelect");
        QList<QString> options;
        if (item.contains("options"))
            for (const Json& o : item["options"]) options.append(configShown(o));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        auto* texts = new QVBoxLayout;
        texts->addWidget(configLabel(label, AppTextStyles::bodyMedium(), KitRoles::textPrimary));
        if (const QString d = configText(item, "description"); !d.isEmpty())
            texts->addWidget(configLabel(d, AppTextStyles::bodySmall(), KitRoles::textTertiary));
        line->addLayout(texts, 1);
        QLabel* shown = configLabel(configShown(valueOf(id, item, "")), AppTextStyles::bodyMedium(), KitRoles::textSecondary);
        shown->setObjectName("configValue");
        line->addWidget(shown);
        line->addWidget(configLabel(QStringLiteral("\u2304"), AppTextStyles::bodyMedium(), KitRoles::textTertiary));
        show_[id] = [shown](const Json& v) { shown->setText(configShown(v)); };
        *open = [self, id, options, shown](ConfigSelectRow* at) {
            QList<ContextMenuItem> items;
            for (const QString& option : options) {
                items.append({.label = option,
                              .onTap =
                                  [self, id, option, shown] {
                                      // Options are handled as text throughout, so choosing a
                                      // numeric option 2 reports the string "2". The check mark
                                      // compares with the label when the menu opens and so follows
                                      // the latest choice.
                                      shown->setText(option);
                                      if (self) self->report(id, option.toStdString());
                                  },
                              .checked = option == shown->text()});
            }
            fireAndForget("kit.configSelect", showDesktopContextMenu(at, desktopMenuAnchor(at), items));
        };
        return row;
    }
    if (type == "slider") {
        const double a = item.value("min", 0.0), b = item.value("max", 1.0), step = item.value("step", 0.1);
        // std::clamp needs ordered bounds, so min 10 and max 0 become 0..10. sliderDivisions sees
        // the original order and returns 0, giving 1000 ticks of 0.01 each.
        const double lo = std::min(a, b), hi = std::max(a, b);
        const int divisions = sliderDivisions(a, b, step);
        const int ticks = divisions > 0 ? divisions : kConfigContinuousTicks;
        auto* row = new QWidget;
        row->setObjectName("configSlider");
        auto* col = new QVBoxLayout(row);
        col->setContentsMargins(16, 10, 16, 10);
        auto* head = new QHBoxLayout;
        head->addWidget(configLabel(label, AppTextStyles::bodyMedium(), KitRoles::textPrimary), 1);
        const Json initial = valueOf(id, item, 0.0);
        // A value that is not a number counts as 0 and is then clamped, so a range of 5..10 would
        // start at 5.0.
        const double v = std::clamp(initial.is_number() ? initial.get<double>() : 0.0, lo, hi);
        QLabel* shown = configLabel(QString::number(v, 'f', 1), AppTextStyles::bodyMedium(), KitRoles::textSecondary);
        shown->setObjectName("configValue");
        head->addWidget(shown);
        col->addLayout(head);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName("configSliderControl");
        slider->setRange(0, ticks);
        slider->setProperty("divisions", divisions);
        // Maps a value to the nearest tick: in 0..2 with step 0.5 there are 4 ticks, and 1.5 gives
        // 0.75 * 4 = 3. Equal bounds would divide by zero, so they give tick 0.
        auto toTick = [lo, hi, ticks](double x) { return hi > lo ? int(std::lround((x - lo) / (hi - lo) * ticks)) : 0; };
        // Set before the signal is connected, so building the row does not report a change.
        slider->setValue(toTick(v));
        col->addWidget(slider);
        connect(slider, &QSlider::valueChanged, row, [self, id, lo, hi, ticks, shown](int t) {
            // The reverse of toTick: tick 3 of 4 in 0..2 gives 1.5. The label rounds to one
            // decimal, but the unrounded value is reported.
            const double x = lo + (hi - lo) * t / ticks;
            shown->setText(QString::number(x, 'f', 1));
            if (self) self->report(id, x);
        });
        show_[id] = [slider, shown, toTick, lo, hi](const Json& x) {
            const double d = std::clamp(x.is_number() ? x.get<double>() : 0.0, lo, hi);
            // Without the blocker, putting back a failed change would emit valueChanged and report
            // it as a new edit. The label is then set by hand because the slot does not run.
            const QSignalBlocker quiet(slider);
            slider->setValue(toTick(d));
            shown->setText(QString::number(d, 'f', 1));
        };
        return row;
    }
    if (type == "input") {
        auto* row = new QWidget;
        row->setObjectName("configInput");
        auto* col = new QVBoxLayout(row);
        col->setContentsMargins(16, 10, 16, 10);
        col->setSpacing(6);
        col->addWidget(configLabel(label, AppTextStyles::bodyMedium(), KitRoles::textPrimary));
        auto* field = new QLineEdit(configShown(valueOf(id, item, "")));
        field->setPlaceholderText(configText(item, "placeholder"));
        col->addWidget(field);
        // textEdited fires for the user's typing but not for setText, so the show_ callback below
        // reports nothing. Each edit is a separate report.
        connect(field, &QLineEdit::textEdited, row, [self, id](const QString& t) {
            if (self) self->report(id, t.toStdString());
        });
        show_[id] = [field](const Json& v) { field->setText(configShown(v)); };
        return row;
    }
    // "action"
    const QString style = configText(item, "style");
    const QString confirm = configText(item, "confirm");
    const bool warn = style == "warning" || style == "danger";
    // The click handler is created before the button it must reach, so it reads the pointer from
    // this holder. The QPointer turns null when a rebuild deletes the button.
    auto holder = std::make_shared<QPointer<AppButton>>();
    auto alive = alive_;
    auto* button = AppButton::secondary(label, [self, id, label, confirm, warn, holder, alive] {
        // State is passed as parameters because these are copied into the coroutine's frame;
        // captures would die with the temporary lambda at the first suspension.
        fireAndForget("kit.configAction", [](QPointer<ManageConfigRenderer> form, QString itemId, QString title, QString question,
                                             bool destructive, std::shared_ptr<QPointer<AppButton>> b) -> Task<void> {
            if (!question.isEmpty()) {
                const AppConfirmOptions options{.destructive = destructive};
                const bool ok = co_await showAppConfirmDialog(form, title, question, appL10n().commonOk(), options);
                // The form may have been destroyed while the dialog was open, so it is checked
                // again before use.
                if (!ok || !form) co_return;
            }
            if (*b) (*b)->setLoading(true);
            form->report(itemId, true);
            // The spinner runs for a fixed time and does not wait for the owner's task, whose
            // failure still shows as a snack.
            form->busyTimers_[itemId] = Clock::current().schedule(kConfigActionBusyMs, [b] {
                if (*b) (*b)->setLoading(false);
            });
        }(self, id, label, confirm, warn, holder));
    }, {.size = AppButtonSize::medium});
    if (warn) button->setKind(AppButtonKind::dangerTinted);
    *holder = button;
    button->setObjectName("configAction");
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    line->addWidget(button, 1);
    return row;
}

// Records the change at once, then lets the owner store it in the background. The earlier value is
// read before it is overwritten, and had tells "no local value" apart from a local null.
void ManageConfigRenderer::report(const QString& id, Json value)
{
    const bool had = local_.contains(id);
    const Json earlier = local_.value(id);
    local_[id] = value;
    // The new value is not stored yet, so a description that happens to match must not drop it.
    settled_.remove(id);
    // If changes 1 and 2 of one id are both under way and 1 fails, its number no longer matches
    // the current 2, so the row keeps change 2.
    const quint64 mine = ++generation_[id];
    // Without a callback the value simply stays local and is never settled.
    if (!onChanged_) return;
    fireAndForget("kit.configChange", [](QPointer<ManageConfigRenderer> self, OnChanged changed, QString itemId, Json v, bool hadLocal,
                                         Json before, quint64 gen, std::shared_ptr<bool> alive) -> Task<void> {
        try {
            co_await changed(itemId, v);
            if (*alive && self && self->generation_.value(itemId) == gen) {
                self->settled_.insert(itemId);
                // The description may already carry this value, in which case no later setConfig
                // is needed to release it.
                self->dropIfCarried(itemId);
            }
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (!*alive || !self) co_return;
            // A later change of this row wins over the failed one's undo.
            if (self->generation_.value(itemId) == gen) {
                // Restores the exact earlier state: the previous local value, or none, so that the
                // described value applies again.
                if (hadLocal) self->local_[itemId] = before;
                else self->local_.remove(itemId);
                // Text and action rows register no callback, so the lookup can give an empty
                // function.
                if (auto show = self->show_.value(itemId)) show(hadLocal ? before : self->base_.value(itemId));
            }
            // The error is shown even when a later change kept the row from being undone.
            showAppSnack(self, humanError(failure), AppSnackType::error);
        }
    }(QPointer<ManageConfigRenderer>(this), onChanged_, id, std::move(value), had, earlier, mine, alive_));
}
