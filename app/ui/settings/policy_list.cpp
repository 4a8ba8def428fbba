#include "ui/settings/policy_list.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/qt_text.h"
#include "ui/theme.h"

PolicyList::PolicyList(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("policyList"));
    setStyleSheet(theme::card_style(QStringLiteral("QFrame#policyList"), 8));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 8, 12, 8);
    box->setSpacing(6);
    QLabel* heading = theme::make_label(QStringLiteral("Stratégies en vigueur"), 11, true,
                                        QLatin1String(theme::TEXT_MAIN), this);
    heading->setObjectName(QStringLiteral("policyHeading"));
    box->addWidget(heading);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(2);
    box->addLayout(grid_);
    hide();
}

QString PolicyList::value_text(const policy::Json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (!value.is_string()) return to_qstring(value.dump());
    std::string text = value.get<std::string>();
    // "scheme://user:password@host": the credentials stay off the screen.
    const auto scheme = text.find("://");
    const auto at = text.rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme)
        text.replace(scheme + 3, at - scheme - 3, "•••");
    return to_qstring(text);
}

void PolicyList::show_entries(const std::vector<policy::Entry>& entries) {
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_ = 0;
    for (const policy::Entry& e : entries) {
        const QString cells[] = {to_qstring(e.name), value_text(e.value),
                                 to_qstring(policy::source_label(e.source))};
        for (int col = 0; col < 3; ++col) {
            QLabel* label = theme::make_label(
                cells[col], 10, col == 0,
                QLatin1String(col == 2 ? theme::TEXT_SECONDARY : theme::TEXT_MAIN), this);
            label->setObjectName(QStringLiteral("policy_%1_%2").arg(to_qstring(e.name)).arg(col));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid_->addWidget(label, rows_, col);
        }
        ++rows_;
    }
    grid_->setColumnStretch(1, 1);
    setVisible(rows_ > 0);
}
