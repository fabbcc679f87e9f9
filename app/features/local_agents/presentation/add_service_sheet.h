#pragma once
// Adding a capability: the sheet's first page lists the offered programs and model APIs (a
// program that allows one service shows "Added" once added), and leads to the program flow
// (probe, guidance, check rows, the tools switch, "Add") or the model API flow (name, endpoint,
// key, "Verify and add"). The program flow closes the sheet with the added host; the model
// API flow closes it without a result.

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QPointer>
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class ModelPickerField;
class QLabel;
class QLineEdit;
class QVBoxLayout;

Q_DECLARE_METATYPE(std::shared_ptr<const LocalAgentHost>)

// "Checking" followed by three dots that pulse one after another over 1200 ms on the app's
// clock while the control is shown; with reduced motion the dots stand still.
class CheckingDots : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kCycleMs = 1200;

    explicit CheckingDots(QString label, QWidget* parent = nullptr);
    QString text() const { return label_ + QStringLiteral("..."); }
    // Dot i's opacity at position t in [0, 1) of the cycle.
    static double dotOpacityAt(double t, int i);
    double dotOpacity(int i) const;
    bool animating() const { return frames_.active(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString label_;
    int64_t startMs_ = 0;
    TimerHandle frames_;
};

// The failure text in a selectable box; the proxy hint under it for a lower-case "timed out".
class ProbeFailureDetail : public QWidget {
    Q_OBJECT
public:
    ProbeFailureDetail(QString detail, bool showProxyHint, QWidget* parent = nullptr);
    bool showsProxyHint() const { return proxyHint_ != nullptr; }
    static bool isTimeout(const QString& detail) { return detail.contains(QStringLiteral("timed out")); }

private:
    QLabel* proxyHint_ = nullptr;
};

// One row per check: glyph, title, value, and under a failed check with guidance its hint bar.
class HostCheckupList : public QWidget {
    Q_OBJECT
public:
    HostCheckupList(const HostCheckup& checkup, std::optional<QString> terminalCommand,
                    std::optional<QString> loginCommand, std::function<void(QString)> copy, QWidget* parent = nullptr);
    // Per row: the title and the value as shown; hints as shown.
    const QList<QPair<QString, QString>>& rows() const { return rows_; }
    const QList<QString>& hints() const { return hints_; }

private:
    QList<QPair<QString, QString>> rows_;
    QList<QString> hints_;
};

// The subtitle of a row: kind word and credit phrase.
QString addServiceRowSubtitle(const LocalAgentHost& host, bool inModelApiGroup);
// Whether a program row shows "Added": the host allows one service and an added id's adapter is it.
bool addServiceRowAdded(const LocalAgentHost& host, const QList<QString>& addedIds);

class AddLocalAgentServiceSheet : public QWidget {
    Q_OBJECT
public:
    explicit AddLocalAgentServiceSheet(ProviderContainer& scope, QWidget* parent = nullptr);
    // Pushes the host's flow as a sub-page of the sheet.
    void open(const std::shared_ptr<const LocalAgentHost>& host);
    QWidget* rowFor(const QString& hostId) const;

private:
    void rebuild();

    ProviderContainer& scope_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    ProviderSubscription sub_;
};

class AddLocalAgentServiceFlowPage : public QWidget {
    Q_OBJECT
public:
    AddLocalAgentServiceFlowPage(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> host,
                                 QWidget* parent = nullptr);
    Task<void> runProbe();
    // Stores the tools choice and the added id once, then closes the sheet with the host.
    Task<void> add();
    // Remembers a picked executable, probes again, and forgets it when still not detected.
    Task<void> usePickedExecutable(QString path);

    bool checking() const { return checking_; }
    bool allowTools() const { return allowTools_; }
    void setAllowTools(bool allow);
    QString statusWord() const;
    std::optional<QString> guidance() const;
    QString buttonLabel() const;
    bool showsProxyHint() const;
    const std::optional<HostProbe>& probe() const { return probe_; }
    HostCheckupList* checkupList() const { return checkupList_; }
    bool showsInheritedConfigNote() const;

private:
    void refresh();
    void pickExecutable();
    std::optional<HostCheckup> checkup() const;

    ProviderContainer& scope_;
    std::shared_ptr<const LocalAgentHost> host_;
    bool checking_ = false;
    bool adding_ = false;
    bool added_ = false;
    std::optional<HostProbe> probe_;
    bool allowTools_ = false;
    // Codex only: the owner's own configuration names a model provider of its own.
    bool inheritedConfig_ = false;
    QLabel* status_;
    CheckingDots* checkingDots_;
    QLabel* guidance_;
    QVBoxLayout* detailSlot_;
    ProbeFailureDetail* failure_ = nullptr;
    HostCheckupList* checkupList_ = nullptr;
    QWidget* toolsCard_;
    QLabel* inheritedNote_;
    QWidget* installLink_;
    QWidget* pickLink_;
    AppButton* button_;
    ProviderSubscription sub_;
};

class AddApiServiceFlowPage : public QWidget {
    Q_OBJECT
public:
    AddApiServiceFlowPage(ProviderContainer& scope, std::shared_ptr<const ApiModelHost> host, QWidget* parent = nullptr);
    bool canSubmit() const;
    Task<void> verifyAndAdd();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* baseUrlField() const { return baseUrl_; }
    QLineEdit* keyField() const { return key_; }
    ModelPickerField* modelMenu() const { return models_; }
    // The model the next press verifies: the one picked, else none yet.
    const QString& model() const { return model_; }
    bool verifying() const { return verifying_; }
    const std::optional<QString>& errorDetail() const { return error_; }
    QString buttonLabel() const;
    const QStringList& knownModels() const { return known_; }

private:
    void refresh();

    ProviderContainer& scope_;
    std::shared_ptr<const ApiModelHost> host_;
    QLineEdit* name_;
    QLineEdit* baseUrl_;
    QLineEdit* key_;
    ModelPickerField* models_;
    QString model_;
    QWidget* modelsBox_;
    QWidget* keyLink_ = nullptr;
    QVBoxLayout* errorSlot_;
    QWidget* errorBox_ = nullptr;
    QWidget* checkingLabel_;
    AppButton* button_;
    bool verifying_ = false;
    std::optional<QString> error_;
    QStringList known_;
};
