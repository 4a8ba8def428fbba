#pragma once
// The About tab's list of what an administrator fixed on this workstation: one line per policy
// in force with its name, its value and where it comes from. Hidden while no policy is set.
#include <QFrame>

#include <vector>

#include "core/policy.h"

class QGridLayout;

class PolicyList : public QFrame {
    Q_OBJECT

  public:
    explicit PolicyList(QWidget* parent = nullptr);

    void show_entries(const std::vector<policy::Entry>& entries);
    int rows() const { return rows_; }

    // How a value is shown: text as it is (a proxy's password hidden), flags as true / false.
    static QString value_text(const policy::Json& value);

  private:
    QGridLayout* grid_ = nullptr;
    int rows_ = 0;
};
