#pragma once
// Pictures of windows to look at: with VELORIN2_SHOT_DIR set, save_shot writes <name>.png there.
#include <QDir>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace test {

inline void save_shot(QWidget* w, const QString& name) {
    const char* dir = std::getenv("VELORIN2_SHOT_DIR");
    if (!dir || !*dir) return;
    const QString folder = QString::fromLocal8Bit(dir);
    QDir().mkpath(folder);
    w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace test
