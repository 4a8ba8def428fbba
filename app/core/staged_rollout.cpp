/*
 * Decides whether a workstation takes a release now, from the manifest and a stored random id.
 * takes_release lets a critical release, or one without a numeric share, through at once;
 * otherwise it compares the id's bucket for that version with the share. The id has to stay the
 * same between runs, since a new id moves the workstation to other buckets.
 */
#include "core/staged_rollout.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cmath>
#include <mutex>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/log.h"

namespace staged_rollout {

int bucket(const std::string& install_id, const std::string& version) {
    const std::string joined = install_id + version;
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(joined.data(), static_cast<qsizetype>(joined.size())),
                                 QCryptographicHash::Sha256);
    // Taking the remainder after each byte avoids big-number arithmetic: the value before % is at
    // most 99 * 256 + 255 = 25599. Bytes 1, 2 give 1, then 258 % 100 = 58.
    unsigned remainder = 0;
    for (const char byte : digest)
        remainder = (remainder * 256 + static_cast<unsigned char>(byte)) % 100;
    return static_cast<int>(remainder);
}

std::optional<int> rollout_percent(const nlohmann::ordered_json& manifest) {
    const auto& value = json_fields::field(manifest, "rollout_percent");
    if (!value.is_number()) return std::nullopt;
    const double percent = value.get<double>();
    // NaN would fail both range tests below and reach the cast to int, which is undefined for it.
    if (std::isnan(percent)) return std::nullopt;
    if (percent <= 0) return 0;
    if (percent >= 100) return 100;
    return static_cast<int>(std::floor(percent));
}

bool is_critical(const nlohmann::ordered_json& manifest) {
    const auto& value = json_fields::field(manifest, "critical");
    return value.is_boolean() && value.get<bool>();
}

bool takes_release(const std::string& install_id, const nlohmann::ordered_json& manifest) {
    if (is_critical(manifest)) return true;
    const std::optional<int> percent = rollout_percent(manifest);
    if (!percent) return true;
    const std::string version = json_fields::as_text(json_fields::field(manifest, "version"));
    // Strictly below: 0 admits nobody and 100 admits everybody, as buckets end at 99.
    return bucket(install_id, version) < *percent;
}

std::string install_id(ConfigManager& config) {
    static std::mutex mutex;
    // Held from the read to the save, so two first callers cannot each make a different id.
    std::lock_guard lock(mutex);
    std::string id = config.value(settings::INSTALL_ID);
    if (!id.empty()) return id;
    const QByteArray bytes = [] {
        QByteArray raw(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), 4);
        return raw;
    }();
    id = bytes.toHex().toStdString();
    config.set(settings::INSTALL_ID, id);
    if (!config.save())
        logging::warning(logging::Area::Updater,
                         "identifiant d’installation non enregistré : il sera refait au prochain "
                         "démarrage");
    return id;
}

}  // namespace staged_rollout
