#pragma once
// A local agent host that runs the agent on an OpenAI-compatible chat-completions endpoint (a
// vendor's API, a compatible gateway, a model server on this machine) with its own memory and
// project tools and the turn's channel tools, a daily token cap and the owner's stop. Three
// templates exist; each configured service is an instance named after its configuration.

#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/mcp_tool_spec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

enum class ApiServiceKind { vendor, compatible, local };

struct ApiVerifyResult {
    bool ok = false;
    std::optional<QString> error;
    bool authRejected = false;
    QStringList models;
    std::optional<bool> visionAccepted;
    std::optional<bool> toolsAccepted;
    bool operator==(const ApiVerifyResult&) const = default;
};

class ApiModelHost final : public LocalAgentHost {
public:
    static constexpr int kMaxRequests = 13;
    // How long verification waits for each answer.
    static constexpr int64_t kVerifyAnswerMs = 60'000;

    struct Template {
        QString id;
        QString displayName;
        std::optional<QString> brandAsset;
        std::optional<QString> installUrl;
        QString defaultBaseUrl;
        ApiServiceKind kind = ApiServiceKind::compatible;
    };

    ApiModelHost(Template data, ApiServiceStore store);

    static std::shared_ptr<const ApiModelHost> deepseek(ApiServiceStore store);
    static std::shared_ptr<const ApiModelHost> openAiCompatible(ApiServiceStore store);
    static std::shared_ptr<const ApiModelHost> ollama(ApiServiceStore store);

    QString id() const override { return data_.id; }
    QString displayName() const override { return data_.displayName; }
    std::optional<QString> brandAsset() const override { return data_.brandAsset; }
    std::optional<QString> installUrl() const override { return data_.installUrl; }
    LocalAgentServiceKind serviceKind() const override;
    std::optional<LocalAgentServiceCredit> serviceCredit() const override;
    bool allowsInstances() const override { return true; }
    const QString& defaultBaseUrl() const { return data_.defaultBaseUrl; }
    ApiServiceKind kind() const { return data_.kind; }

    QCoro::Task<HostProbe> probe() const override;
    QCoro::Task<HostTurn> run(HostRunRequest request) const override;
    std::shared_ptr<const LocalAgentHost> forInstance(const QString& instanceId,
                                                      const std::optional<QString>& name) const override;

    // What the endpoint can do with this key and model; never fails.
    QCoro::Task<ApiVerifyResult> verify(QString apiKey, QString baseUrl, QString model, bool probeVision = true) const;

    // Whether an answer names red, yellow and blue (in English or Chinese).
    static bool sawProbeImage(const std::optional<QString>& text);
    // The 128 x 128 PNG of three stripes (red, yellow, blue) the vision probe sends.
    static QByteArray probeImagePng();
    static const QString& probeImageDataUrl();

private:
    Template data_;
    ApiServiceStore store_;
};
