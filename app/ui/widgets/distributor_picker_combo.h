#pragma once
// The first-launch picker: its list hangs under the box, at least as wide as the box and wide
// enough for the longest name.
#include "ui/widgets/distributor_combo_box.h"

class DistributorPickerCombo : public DistributorComboBox {
    Q_OBJECT

  public:
    explicit DistributorPickerCombo(QWidget* parent = nullptr);
    void showPopup() override;
    // Makes the list as wide as the box (the box's width, 440 when not laid out yet), or wider
    // for a long name, within the screen.
    void sync_distributor_dropdown_width();
};
